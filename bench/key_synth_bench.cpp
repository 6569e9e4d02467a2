// What the key synths cost: making the pool (time and resident memory), starting a key's
// note inside 50 ms of queued sound, writing the release of a note held half a second over
// that queue (the note rendered again), and rendering a 256-frame piece with 0, 1 and 4 of
// them sounding. The pool is made as the built-in synthesizer makes it, and once without
// chorus, as it was made before, to compare.
//
//   build/bench/key_synth_bench
#include <fluidsynth.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "sound/synth/builtin_synth.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/soundfont_library.h"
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

// A pool made as the built-in synthesizer makes it, from `library`; with `chorus` false,
// as it was made before its chorus was turned on, to compare their cost.
std::vector<fluid_synth_t*> makePool(SoundFontLibrary& library, fluid_settings_t* settings) {
    std::vector<fluid_synth_t*> keys;
    for (int i = 0; i < kPool; ++i) {
        keys.push_back(new_fluid_synth(settings));
        library.attach(keys.back());
    }
    return keys;
}

}  // namespace

int main() {
    silenceFluidMessages();
    std::string error;
    const auto library = SoundFontLibrary::load(bench::soundFont(), kRate, error);
    if (!library) {
        std::fprintf(stderr, "key_synth_bench: %s\n", error.c_str());
        return 1;
    }
    library->pin({0, 0});
    fluid_settings_t* mainSettings = new_fluid_settings();
    BuiltInSynth::configure(mainSettings, kRate, false);
    fluid_synth_t* mainSynth = new_fluid_synth(mainSettings);
    library->attach(mainSynth);

    // Each pool is weighed in a process of its own (a child), with every synth having
    // rendered a piece, so that no pool inherits the memory another freed.
    for (const bool chorus : {false, true}) {
        std::fflush(stdout);
        if (fork() != 0) {
            wait(nullptr);
            continue;
        }
        fluid_settings_t* settings = new_fluid_settings();
        BuiltInSynth::configure(settings, kRate, true);
        if (!chorus) fluid_settings_setint(settings, "synth.chorus.active", 0);
        const long before = residentKiB();
        const long long t0 = bench::nowNs();
        const std::vector<fluid_synth_t*> pool = makePool(*library, settings);
        const double ms = static_cast<double>(bench::nowNs() - t0) / 1e6;
        std::vector<float> l(kQueued), r(kQueued);
        float* out[2] = {l.data(), r.data()};
        float* fx[4] = {l.data(), r.data(), l.data(), r.data()};
        for (fluid_synth_t* k : pool) fluid_synth_process(k, kQueued, 4, fx, 2, out);
        std::printf("a pool of %d key synths, %s: %.1f ms to make, +%ld KiB resident\n", kPool,
                    chorus ? "as the keyboard makes it" : "without chorus", ms, residentKiB() - before);
        std::fflush(stdout);
        _exit(0);
    }
    fluid_settings_t* keySettings = new_fluid_settings();
    BuiltInSynth::configure(keySettings, kRate, true);
    std::vector<fluid_synth_t*> keys = makePool(*library, keySettings);

    SynthEngine engine(mainSynth, kRate, keys);
    engine.post({SynthEvent::Kind::Program, 0, 0});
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

    for (fluid_synth_t* k : keys) delete_fluid_synth(k);
    delete_fluid_settings(keySettings);
    delete_fluid_synth(mainSynth);
    delete_fluid_settings(mainSettings);
    return 0;
}
