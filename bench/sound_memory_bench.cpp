// The sound engine's resident memory, for each SoundFont given: the built-in synthesizer
// once ready (with its key synths, through the sound server), after each of the twelve
// instrument buttons' programs has played a note, and after a song of several programs and
// drums through the media player, while it plays and once it is closed. Each SoundFont is
// measured in a process of its own. Without the Qt window: the whole program's figures are
// startup_bench's; these say what the sound adds and what playing leaves behind.
//
//   export PULSE_SERVER=$(tools/private-pulseaudio.sh)
//   build/bench/sound_memory_bench [SoundFont ...]
//
// The SoundFonts default to TimGM6mb and FluidR3_GM (fluid-soundfont-gm), where installed.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "keyboard/instruments.h"
#include "sound/sound_settings.h"
#include "sound/synth/builtin_synth.h"
#include "sound/synth/midi_file_player.h"

using namespace std::chrono_literals;
using namespace varnel::sound;

namespace {

double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

using Bytes = std::vector<std::uint8_t>;

void varLen(Bytes& out, std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n-- > 0) out.push_back(static_cast<std::uint8_t>(bytes[n] | (n ? 0x80 : 0)));
}

// Five seconds at 120 beats a minute, 96 ticks a beat: piano, strings, bass and a flute in
// eighth notes over a drum beat.
Bytes song() {
    Bytes track{0x00, 0xC0, 0, 0x00, 0xC1, 48, 0x00, 0xC2, 33, 0x00, 0xC3, 73};
    for (int step = 0; step < 40; ++step) {
        const std::uint8_t root = static_cast<std::uint8_t>(48 + (step / 8) * 2);
        const std::uint8_t on[][3] = {{0x90, static_cast<std::uint8_t>(root + 12), 90},
                                      {0x91, root, 70},
                                      {0x92, static_cast<std::uint8_t>(root - 12), 100},
                                      {0x93, static_cast<std::uint8_t>(root + 19 + step % 5), 80},
                                      {0x99, static_cast<std::uint8_t>(step % 2 ? 38 : 36), 100},
                                      {0x99, 42, 70}};
        for (const auto& e : on) {
            varLen(track, 0);
            track.insert(track.end(), e, e + 3);
        }
        varLen(track, 48);
        for (const auto& e : on) {
            track.insert(track.end(), {static_cast<std::uint8_t>(e[0] - 0x10), e[1], 0});
            varLen(track, 0);
        }
        track.pop_back();  // the last event's delta is the next step's
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void measure(const std::string& font) {
    SoundSettings settings = SoundSettings::fromEnvironment();
    settings.soundFont = font;
    const double start = residentMb();
    std::printf("%s\n", std::filesystem::path(font).filename().c_str());
    BuiltInSynth synth(settings);
    synth.programChange(0, 4);
    if (!synth.waitUntilReady(10s)) {
        std::printf("  the synthesizer did not start\n");
        return;
    }
    std::this_thread::sleep_for(1s);
    std::printf("  synthesizer ready (%s)           %6.1f MB  (+%.1f)\n", synth.audioDriverInUse().c_str(),
                residentMb(), residentMb() - start);
    for (const int program : varnel::keyboard::kInstrumentButtonPrograms) {
        synth.programChange(0, static_cast<std::uint8_t>(program));
        synth.noteOn(0, 60, 100);
        std::this_thread::sleep_for(300ms);
        synth.noteOff(0, 60);
        std::this_thread::sleep_for(200ms);
    }
    const double afterNotes = residentMb();
    std::this_thread::sleep_for(3s);  // the last note has died away; what no channel plays is let go
    std::printf("  after every button's note            %6.1f MB, %.1f MB once quiet\n", afterNotes, residentMb());

    const std::string path = "/tmp/varnel-sound-memory-bench.mid";
    const Bytes file = song();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    {
        MidiFilePlayer media(settings, MidiFilePlayer::Output::Audio, [&] { return synth.audioOutput(); });
        std::string error;
        if (!media.mediaOpen(path, error) || !media.waitUntilLoaded(10s)) {
            std::printf("  the song did not open: %s\n", error.c_str());
            return;
        }
        media.mediaPlay();
        double peak = 0;
        while (media.mediaPosition() < media.mediaLength()) {
            peak = std::max(peak, residentMb());
            std::this_thread::sleep_for(100ms);
        }
        std::printf("  while a song plays (5 programs)      %6.1f MB at most\n", peak);
        media.mediaClose();
        std::this_thread::sleep_for(5s);  // the session rings out and frees its synthesizer
        std::printf("  after the song, closed               %6.1f MB\n", residentMb());
    }
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> fonts(argv + 1, argv + argc);
    if (fonts.empty()) fonts = varnel::bench::installedSoundFonts();
    if (!std::getenv("PULSE_SERVER")) std::printf("(no PULSE_SERVER: the synthesizer finds what output it can)\n");
    for (const std::string& font : fonts) {
        std::fflush(stdout);
        if (const pid_t child = fork(); child == 0) {
            measure(font);
            std::fflush(stdout);
            _exit(0);
        } else if (child > 0) {
            waitpid(child, nullptr, 0);
        }
    }
    return 0;
}
