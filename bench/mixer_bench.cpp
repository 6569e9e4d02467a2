// What one pointer move of a volume knob costs the user-interface thread: opening the
// line, setting it and releasing it, for the master line (ALSA's master volume) and the
// synthesizer line. For comparison, the same through a mixer opened and closed for every
// move, as the knob's own steps read. Needs a sound server (or a sound card) behind ALSA's
// `default` device: export PULSE_SERVER=$(tools/private-pulseaudio.sh).
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "sound/devices/system_mixer.h"
#include "sound/alsa_messages.h"

namespace {

using namespace std::chrono_literals;
using varnel::bench::percentile;

// A mixer opened for one change only, then closed.
bool setOnce(long raw) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return false;
    bool ok = false;
    if (snd_mixer_attach(mixer, "default") >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_name(id, "Master");
        if (snd_mixer_elem_t* e = snd_mixer_find_selem(mixer, id))
            ok = snd_mixer_selem_set_playback_volume_all(e, raw) >= 0;
    }
    snd_mixer_close(mixer);
    return ok;
}

void report(const char* what, const std::vector<double>& us) {
    std::printf("%-52s median %8.1f us   p99 %8.1f us   max %8.1f us\n", what, percentile(us, 50), percentile(us, 99),
                percentile(us, 100));
}

}  // namespace

int main() {
    varnel::sound::silenceAlsaMessages();
    varnel::sound::SynthLevel level({65535, 65535}, [](double) {}, nullptr);
    varnel::sound::SystemMixer mixer(level, [] { return false; });
    const auto start = std::chrono::steady_clock::now();
    if (!mixer.openLine(varnel::Mixer::kMasterLine)) {
        std::fprintf(stderr, "no Master control behind ALSA's default device; start a sound server first\n");
        return 1;
    }
    std::printf("first use of the master line (connects):              %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    constexpr int kMoves = 200;
    for (int line : {varnel::Mixer::kMasterLine, varnel::Mixer::kSynthesizerLine}) {
        std::vector<double> us;
        for (int i = 0; i < kMoves; ++i) {
            const auto t = std::chrono::steady_clock::now();
            auto open = mixer.openLine(line);
            open->setVolume({(i % 44) * 1489, (i % 44) * 1489});
            open.reset();
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
            std::this_thread::sleep_for(8ms);  // a pointer's pace
        }
        report(line == varnel::Mixer::kMasterLine ? "one move, master line" : "one move, synthesizer line", us);
    }
    mixer.master().flush();
    std::vector<double> us;
    for (int i = 0; i < 50; ++i) {
        const auto t = std::chrono::steady_clock::now();
        if (!setOnce((i % 44) * 1489)) break;
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    }
    report("one move through a mixer opened for it", us);
    return 0;
}
