// Start-up of the real program: from the moment the process is spawned until its window
// is shown and the event loop runs, and the resident memory once the synthesizer has
// loaded its SoundFont. The program reports both on stderr when VARNEL_STARTUP_REPORT
// is set; this harness spawns it repeatedly and summarises.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {

long long monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Run {
    double shownMs = -1;
    double rssMb = -1;
    bool synthReady = false;
};

Run runOnce(const char* exe) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    char* argv[] = {const_cast<char*>(exe), nullptr};
    const long long start = monotonicUs();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) return {};
    close(pipeFd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);

    Run r;
    if (const char* p = std::strstr(out.c_str(), "shown_us=")) r.shownMs = (std::atoll(p + 9) - start) / 1000.0;
    if (const char* p = std::strstr(out.c_str(), "rss_kb=")) r.rssMb = std::atol(p + 7) / 1024.0;
    if (const char* p = std::strstr(out.c_str(), "synth_ready=")) r.synthReady = p[12] == '1';
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const char* exe = argc > 1 ? argv[1] : VARNEL_KEYBOARD_EXE;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    setenv("VARNEL_STARTUP_REPORT", "exit", 1);
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::printf("program: %s (%s)\n", exe, std::getenv("DISPLAY") ? "X display" : "offscreen");
    runOnce(exe);  // warm the file cache
    std::vector<double> shown, rss;
    int ready = 0;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(exe);
        if (r.shownMs < 0) {
            std::fprintf(stderr, "run %d: the program did not report\n", i);
            return 1;
        }
        shown.push_back(r.shownMs);
        rss.push_back(r.rssMb);
        ready += r.synthReady ? 1 : 0;
    }
    varnel::bench::report("process start -> window shown, loop running", shown, "ms");
    varnel::bench::report("resident memory, SoundFont loaded", rss, "MB");
    std::printf("synthesizer ready in %d of %d runs\n", ready, runs);
    return 0;
}
