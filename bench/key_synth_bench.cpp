// What the key synths cost: making the pool (time and resident memory), starting a key's
// note inside 50 ms of queued sound, writing the release of a note held half a second over
// that queue (the note rendered again), and rendering a 256-frame piece with 0, 1 and 4 of
// them sounding. The pool is made as the built-in synthesizer makes it.
//
//   build/bench/key_synth_bench
#include <fluidsynth.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "sound/synth/fluid_messages.h"
#include "sound/sound_settings.h"
#include "sound/synth/synth_engine.h"

using namespace varnel;
using namespace varnel::sound;

namespace {

constexpr int kRate = 48000;
constexpr int kPool = 16;
constexpr int kPiece = 256;
constexpr int kQueued = 2400;

long residentKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

fluid_settings_t* settingsFor(int polyphony, bool chorus) {
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", kRate);
    fluid_settings_setint(s, "synth.polyphony", polyphony);
    fluid_settings_setnum(s, "synth.gain", 0.3);
    if (!chorus) fluid_settings_setint(s, "synth.chorus.active", 0);
    return s;
}

}  // namespace

int main() {
    silenceFluidMessages();
    fluid_settings_t* mainSettings = settingsFor(64, true);
    fluid_synth_t* mainSynth = new_fluid_synth(mainSettings);
    if (fluid_synth_sfload(mainSynth, bench::soundFont(), 1) == FLUID_FAILED) {
        std::fprintf(stderr, "key_synth_bench: no SoundFont at %s\n", bench::soundFont());
        return 1;
    }
    fluid_sfont_t* sfont = fluid_synth_get_sfont(mainSynth, 0);

    const long before = residentKiB();
    const long long t0 = bench::nowNs();
    fluid_settings_t* keySettings = settingsFor(8, false);
    std::vector<fluid_synth_t*> keys;
    for (int i = 0; i < kPool; ++i) {
        keys.push_back(new_fluid_synth(keySettings));
        fluid_synth_add_sfont(keys.back(), sfont);
    }
    std::printf("a pool of %d key synths: %.1f ms to make, +%ld KiB resident\n", kPool,
                static_cast<double>(bench::nowNs() - t0) / 1e6, residentKiB() - before);

    SynthEngine engine(mainSynth, kRate, keys);
    std::vector<float> left(kQueued + kPiece), right(left.size());
    std::int64_t now = 1'000'000;
    const auto piece = [&] {
        engine.addTo(left.data(), right.data(), kPiece, now);
        now += 1'000'000LL * kPiece / kRate;
    };
    for (int i = 0; i < 100; ++i) piece();

    std::vector<double> starts, pieces[3];
    for (int round = 0; round < 200; ++round) {
        // One note started in the queue, then pieces with it sounding; then three more.
        engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
        long long t = bench::nowNs();
        engine.addLate(left.data(), right.data(), kQueued, now);
        starts.push_back(static_cast<double>(bench::nowNs() - t) / 1e3);
        for (int i = 0; i < 4; ++i) {
            t = bench::nowNs();
            piece();
            pieces[1].push_back(static_cast<double>(bench::nowNs() - t) / 1e3);
        }
        for (std::uint8_t key : {64, 67, 72}) {
            engine.post({SynthEvent::Kind::NoteOn, 0, key, 100});
            engine.addLate(left.data(), right.data(), kQueued, now);
        }
        for (int i = 0; i < 4; ++i) {
            t = bench::nowNs();
            piece();
            pieces[2].push_back(static_cast<double>(bench::nowNs() - t) / 1e3);
        }
        engine.post({SynthEvent::Kind::AllSoundsOff});
        while (engine.keySynthsInUse() > 0) piece();
        for (int i = 0; i < 4; ++i) {
            t = bench::nowNs();
            piece();
            pieces[0].push_back(static_cast<double>(bench::nowNs() - t) / 1e3);
        }
    }
    std::vector<double> releases;
    for (int round = 0; round < 50; ++round) {
        engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
        engine.addLate(left.data(), right.data(), kQueued, now);
        for (int i = 0; i < kRate / 2 / kPiece; ++i) piece();
        engine.post({SynthEvent::Kind::NoteOff, 0, 60, 0});
        const long long t = bench::nowNs();
        engine.addLate(left.data(), right.data(), kQueued, now);
        releases.push_back(static_cast<double>(bench::nowNs() - t) / 1e3);
        engine.post({SynthEvent::Kind::AllSoundsOff});
        while (engine.keySynthsInUse() > 0) piece();
    }
    bench::report("a key's note started in 50 ms of queued sound", starts, "us");
    bench::report("a key's release written over 50 ms of queued sound, its note held 0.5 s", releases, "us");
    bench::report("a 256-frame piece, no key synth sounding", pieces[0], "us");
    bench::report("a 256-frame piece, one key synth sounding", pieces[1], "us");
    bench::report("a 256-frame piece, four key synths sounding", pieces[2], "us");

    for (fluid_synth_t* k : keys) {
        fluid_synth_remove_sfont(k, sfont);
        delete_fluid_synth(k);
    }
    delete_fluid_settings(keySettings);
    delete_fluid_synth(mainSynth);
    delete_fluid_settings(mainSettings);
    return 0;
}
