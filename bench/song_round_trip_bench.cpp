// A long song text through the readers and the MIDI export and back, with no recording:
// song file written and read, tokens parsed, MIDI file made, filtered and read back.
// Each size runs in a child process of its own, so that its peak memory is its own.
//
//   song_round_trip_bench [max-tokens=1000000]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "playback/midi_import.h"
#include "songs/midi_export.h"
#include "songs/notation.h"

namespace {

std::string makeSong(long tokens) {
    static const char* kSymbols[] = {"4", "8.", "2", "16", "1.", "32", "4.", "8", "2.", "1"};
    std::string text;
    text.reserve(static_cast<std::size_t>(tokens) * 6);
    for (long i = 0; i < tokens; ++i) {
        text += std::to_string(36 + i % 61);
        text += '@';
        text += kSymbols[i % 10];
        text += ' ';
    }
    return text;
}

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void run(long tokens, int out) {
    const long baseKb = peakKb();
    const std::string song = makeSong(tokens);
    const long long t0 = varnel::bench::nowNs();
    // The song file and its reader.
    const std::string file = varnel::songs::songFileBytes(4, song);
    const auto read = varnel::songs::readSongFile(file);
    long notes = 0;
    varnel::songs::forEachToken(read.song->songText, [&](std::string_view t) {
        if (varnel::songs::parseToken(t).kind == varnel::songs::TokenKind::Note) ++notes;
    });
    // The export and the import of what it wrote.
    const std::string midi = varnel::songs::midiFileBytes(std::string(read.song->songText) + " p@2");
    const auto filtered = varnel::playback::filterMidiBytes(midi);
    const std::string back = varnel::playback::songTextOfRecords(*filtered);
    const long long t1 = varnel::bench::nowNs();
    const bool same = back == varnel::songs::trimTrailingSpaces(song) + " p@2" && notes == tokens;
    char line[256];
    const int n = std::snprintf(
        line, sizeof line, "%9ld tokens  %8.1f ms  %7.1f ns/token  peak +%7.1f MB  %6.1f B/token  %s\n", tokens,
        (t1 - t0) / 1e6, static_cast<double>(t1 - t0) / static_cast<double>(tokens), (peakKb() - baseKb) / 1024.0,
        (peakKb() - baseKb) * 1024.0 / static_cast<double>(tokens), same ? "round trip exact" : "ROUND TRIP DIFFERS");
    (void)!write(out, line, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    const long max = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::printf("song text -> song file -> reader -> MIDI export -> import, each size in its own process\n");
    std::fflush(stdout);
    for (long tokens = max / 8; tokens <= max; tokens *= 2) {
        const pid_t pid = fork();
        if (pid == 0) {
            run(tokens, 1);
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
    }
    return 0;
}
