// The media player on the user-interface thread's side: how long mediaOpen, mediaPlay and
// mediaClose keep their caller, for ordinary and hostile MIDI files. Each file is opened,
// played for a moment (so that the synthesizer is as busy as the file makes it) and
// closed, a few times; the worst time of each call is printed. The keyboard's limit for
// any of them is 100 ms.
//
// The sound goes where the environment says (VARNEL_AUDIO_DRIVER and friends, as in the
// program); without a sound server or card the file plays into nothing, in real time.
//
//   media_player_bench [rounds=3] [play-ms=300]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/byte_order.h"
#include "sound/synth/midi_file_player.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(int format, int tracks, int division) {
    Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(format), 0, std::uint8_t(tracks),
            std::uint8_t(division >> 8), std::uint8_t(division)};
    return b;
}

void track(Bytes& file, const Bytes& events) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    varnel::bytes::appendBigEndian32(file, std::uint32_t(events.size() + 4));
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), {0x00, 0xFF, 0x2F, 0x00});
}

// Note events with running status: `count` of them, `delta` ticks apart.
Bytes notes(std::size_t count, std::uint8_t delta) {
    Bytes e{0x00, 0x90, 60, 100};
    e.reserve(3 * count + 4);
    for (std::size_t i = 1; i < count; ++i)
        e.insert(e.end(), {delta, std::uint8_t(36 + i % 61), std::uint8_t(i & 1 ? 0 : 100)});
    return e;
}

struct Case {
    const char* name;
    Bytes file;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    {
        Bytes f = header(1, 2, 480);
        track(f, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        Bytes e;
        for (int bar = 0; bar < 64; ++bar)
            for (int n : {60, 64, 67, 72})
                e.insert(e.end(), {0x00, 0x90, std::uint8_t(n), 90, 0x83, 0x60, 0x80, std::uint8_t(n), 0});
        track(f, e);
        all.push_back({"an ordinary song (256 notes)", f});
    }
    {
        // The 8 MB file of the fault report: 2.8 million note events on one tick, in a file
        // that says it has 2 tracks; and the same just under the 4 MB a MIDI file may have.
        for (std::size_t n : {std::size_t{2'800'000}, std::size_t{1'390'000}}) {
            Bytes f = header(1, 2, 96);
            track(f, notes(n, 0));
            all.push_back({n > 2'000'000 ? "2.8 million notes on one tick" : "1.39 million notes on one tick", f});
        }
    }
    {
        Bytes f = header(0, 1, 96);
        track(f, notes(200'000, 4));
        all.push_back({"200 000 notes 20 ms apart (most events taken)", f});
    }
    {
        // 4096 note events every 100 ms: as dense as a file may be.
        Bytes f = header(0, 1, 96), e;
        for (int chord = 0; chord < 48; ++chord) {
            Bytes c = notes(4096, 0);
            c[0] = chord ? 20 : 0;  // 20 ticks (104 ms) after the chord before
            e.insert(e.end(), c.begin(), c.end());
        }
        track(f, e);
        all.push_back({"chords of 4096 notes every 104 ms", f});
    }
    {
        // One system exclusive message of almost 4 MB.
        Bytes f = header(0, 1, 96), e{0x00, 0xF0, 0x81, 0xFF, 0xFF, 0x70};
        e.resize(e.size() + 0x3FFFF0 - 64, 0x01);
        e.push_back(0xF7);
        track(f, e);
        all.push_back({"a 4 MB system exclusive message", f});
    }
    return all;
}

double ms(long long ns) { return double(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    using namespace varnel;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int playMs = argc > 2 ? std::atoi(argv[2]) : 300;
    const std::string path = "/tmp/varnel-media-bench-" + std::to_string(::getpid()) + ".mid";
    sound::SoundSettings settings = sound::SoundSettings::fromEnvironment();
    settings.soundFont = bench::soundFont();
    sound::MidiFilePlayer player(settings);
    std::printf("%-48s %9s %9s %9s %9s  %s\n", "file", "size", "open", "play", "close", "(worst of each, ms)");
    double worst = 0;
    for (const Case& c : cases()) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
        double open = 0, play = 0, close = 0;
        std::string outcome = "plays";
        for (int r = 0; r < rounds; ++r) {
            std::string error;
            long long t = bench::nowNs();
            const bool opened = player.mediaOpen(path, error);
            open = std::max(open, ms(bench::nowNs() - t));
            if (!opened) outcome = "refused: " + error;
            t = bench::nowNs();
            player.mediaPlay();
            play = std::max(play, ms(bench::nowNs() - t));
            std::this_thread::sleep_for(std::chrono::milliseconds(playMs));
            t = bench::nowNs();
            player.mediaClose();
            close = std::max(close, ms(bench::nowNs() - t));
            if (std::getenv("BENCH_SETTLE")) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        worst = std::max({worst, open, play, close});
        std::printf("%-48s %7.1fMB %9.1f %9.1f %9.1f  %s\n", c.name, double(c.file.size()) / (1 << 20), open, play,
                    close, outcome.c_str());
    }
    ::unlink(path.c_str());
    std::printf("worst call: %.1f ms (limit 100 ms)\n", worst);
    return worst <= 100 ? 0 : 1;
}
