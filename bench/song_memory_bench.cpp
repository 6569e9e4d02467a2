// Peak memory of playing a big song file: the file is chosen with Open and Play is
// pressed, on the virtual-time platform, and the song clock takes a few notes. Prints the
// peak resident memory before the file is read and after the song has started. The song
// is made of notes of every duration ("60@4 62@8. ..."), or with "bars" of bar lines
// alone, the shortest tokens there are and so the most of them.
//
//   song_memory_bench [megabytes=20] [notes|bars]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "platform/files.h"
#include "platform/sim/sim_platform.h"

namespace {

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnel;
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    const bool bars = argc > 2 && std::string(argv[2]) == "bars";
    const std::string path = "/tmp/varnel-song-memory-" + std::to_string(::getpid()) + ".txt";
    // Written by a child process, so that making the song counts in nobody's peak.
    if (const pid_t child = ::fork(); child == 0) {
        static const char* kSymbols[] = {"4", "8.", "2", "16", "1.", "32", "4.", "8", "2.", "1"};
        std::string bytes = "emid\r\n4\r\n";
        bytes.reserve(size + 16);
        for (long i = 0; bytes.size() < size; ++i) {
            if (bars) {
                bytes += "| ";
                continue;
            }
            bytes += std::to_string(36 + i % 61);
            bytes += '@';
            bytes += kSymbols[i % 10];
            bytes += ' ';
        }
        bytes.pop_back();
        if (!files::writeFileAtomic(path, bytes).ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ::_exit(1);
        }
        ::_exit(0);
    } else {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }

    sim::SimPlatform sim;
    App app(sim.services());
    createMainWindowAndHandlers(app);
    runStartUpSequence(app, "/tmp");
    const long before = peakKb();

    sim.dialogs.fileAnswers.push_back(path);
    sim.ui.click(app.main("打开").id());
    sim.ui.click(app.main("播放").id());
    sim.advance(1000);
    const long after = peakKb();
    const bool playing = app.g.playbackIndex > 0;
    ::unlink(path.c_str());

    std::printf(
        "song file of %ld MB of %s: peak resident memory %ld MB before Play, %ld MB once it plays (%+ld MB)%s\n",
        megabytes, bars ? "bar lines" : "notes", before / 1024, after / 1024, (after - before) / 1024,
        playing ? "" : "  [NOT PLAYING]");
    return playing ? 0 : 1;
}
