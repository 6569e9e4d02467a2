// A long song through the real Qt event loop (offscreen) with a MIDI output that notes
// when each note-on arrives: how late each note starts against the song's own time, and
// how far the end has drifted, with the song clock counting from each tick's due time;
// beside it, in the same run, a plain Qt timer re-armed from "now" with the same note
// lengths, as a naive song clock would be. Idle, then with both cores kept busy.
//
//   song_clock_drift_bench [minutes=10] [idle|busy|both]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "bench_keyboard.h"
#include "bench_util.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/sim_platform.h"
#include "playback/playback_control.h"

namespace {

using varnel::bench::StampingBackend;

struct Song {
    std::string text;
    std::vector<long long> startsMs;  // when each note should start, from the first tick
    long long totalMs = 0;
};

// Notes of every length the notation has, the short ones most, until `minutes` are full.
Song makeSong(int minutes) {
    static const struct { const char* symbol; int ms; } kLengths[] = {
        {"32", 30}, {"16", 60}, {"32", 30}, {"8", 120}, {"32", 30}, {"16", 60}, {"4", 240},
        {"8.", 360}, {"32", 30}, {"2", 480}, {"16", 60}, {"4.", 720}, {"32", 30}, {"8", 120}};
    Song song;
    long long t = 0;
    int i = 0;
    while (t < minutes * 60'000LL) {
        const auto& l = kLengths[i % 14];
        const int note = 48 + (i * 7) % 36;
        song.text += std::to_string(note) + "@" + l.symbol + " ";
        song.startsMs.push_back(t);
        t += l.ms;
        ++i;
    }
    song.text += "p@2";
    song.totalMs = t + 480;
    return song;
}

struct Result {
    double p50 = 0, p99 = 0, driftMs = 0, endDriftMs = 0;
};

Result lateness(const Song& song, const std::vector<long long>& onsUs, long long firstTickUs, long long endUs) {
    Result r;
    std::vector<double> lateMs;
    for (std::size_t i = 0; i < onsUs.size() && i < song.startsMs.size(); ++i)
        lateMs.push_back(static_cast<double>(onsUs[i] - (firstTickUs + song.startsMs[i] * 1000)) / 1000.0);
    r.p50 = varnel::bench::percentile(lateMs, 50);
    r.p99 = varnel::bench::percentile(lateMs, 99);
    r.driftMs = lateMs.empty() ? 0 : lateMs.back();
    // The end is seen by a 5 ms watch, so it says little more than the last note.
    r.endDriftMs = static_cast<double>(endUs - (firstTickUs + song.totalMs * 1000)) / 1000.0;
    return r;
}

// The song played by the program's own clock.
Result playOnce(const Song& song) {
    varnel::bench::QtBenchKeyboard kb;
    varnel::App& app = kb.app;
    const StampingBackend& stamp = kb.stamp;
    QApplication::processEvents();

    app.main("播放").setChecked(true);
    const long long startUs = varnel::bench::nowNs() / 1000;
    varnel::playback::startSongPlayback(app, song.text);
    long long endUs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!app.main("播放").checked()) {
            endUs = varnel::bench::nowNs() / 1000;
            QCoreApplication::quit();
        }
    });
    watch.start(5);
    QCoreApplication::exec();

    std::vector<long long> onsUs;
    for (long long ns : stamp.onsNs) onsUs.push_back(ns / 1000);
    return lateness(song, onsUs, startUs + 50'000, endUs);
}

// The same note lengths on a plain precise QTimer, re-armed from "now" at every note.
Result playNaively(const Song& song) {
    std::vector<long long> onsUs;
    std::size_t next = 0;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    const long long startUs = varnel::bench::nowNs() / 1000;
    long long endUs = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const long long now = varnel::bench::nowNs() / 1000;
        if (next == song.startsMs.size()) {
            endUs = now;
            QCoreApplication::quit();
            return;
        }
        onsUs.push_back(now);
        ++next;
        const long long ms = next < song.startsMs.size() ? song.startsMs[next] - song.startsMs[next - 1]
                                                         : song.totalMs - song.startsMs[next - 1];
        timer.start(static_cast<int>(ms));
    });
    timer.start(50);
    QCoreApplication::exec();
    return lateness(song, onsUs, startUs + 50'000, endUs);
}

std::vector<pid_t> busyBoth() {
    std::vector<pid_t> pids;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        pids.push_back(pid);
    }
    return pids;
}

void stop(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string which = argc > 2 ? argv[2] : "both";
    QApplication qapp(argc, argv);
    const Song song = makeSong(minutes);
    std::printf("song: %zu notes, %.1f min, shortest 30 ms\n", song.startsMs.size(), song.totalMs / 60000.0);
    std::printf("%-6s %-22s %12s %12s %14s\n", "load", "clock", "p50 late", "p99 late", "drift at end");
    for (const char* load : {"idle", "busy"}) {
        if (which != "both" && which != load) continue;
        std::vector<pid_t> busy;
        if (std::string(load) == "busy") busy = busyBoth();
        for (bool naive : {false, true}) {
            const Result r = naive ? playNaively(song) : playOnce(song);
            std::printf("%-6s %-22s %9.2f ms %9.2f ms %11.2f ms\n", load,
                        naive ? "plain timer (from now)" : "from the due time", r.p50, r.p99, r.driftMs);
            std::fflush(stdout);
        }
        stop(busy);
    }
    return 0;
}
