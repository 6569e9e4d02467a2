// Start-up of the real program against a bare Qt window of the same size (bare_window),
// spawned in turn in one run so that the machine's load weighs on both alike. For each
// start: exec to the 786 x 325 window mapped on the X display (MapNotify) and to the first
// top-level window mapped (the keyboard's splash; on a desktop with a tray it is the only
// window a start shows, the main window waiting behind the tray icon), and for the
// keyboard, from its VARNEL_STARTUP_TRACE marks, exec to its window painted and from the
// map to the synthesizer ready; resident memory 3 s after the map; with --buttons, also
// after each of the twelve instrument buttons clicked with a note played on it. Needs an X
// display (a private Xvfb) and a sound server (export PULSE_SERVER=$(tools/private-pulseaudio.sh)).
//
//   startup_bench [--runs N] [--buttons] [--program PATH ...] [--untraced-program PATH ...]
//                 [SoundFont ...]
//
// --program may be given more than once (a build before and after a change, compared in
// one run); it defaults to the build's own. A build from before the start-up trace is
// given with --untraced-program: its synthesizer's ready time is then read from the line
// VARNEL_STARTUP_REPORT makes it print (which waits for the synthesizer on the window's
// thread once the window is shown, so its window painted is not known).
//
// The SoundFonts default to TimGM6mb and FluidR3_GM (fluid-soundfont-gm), where installed;
// each keyboard start is given its SoundFont through VARNEL_SOUNDFONT.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {

constexpr int kWidth = 786, kHeight = 325;
constexpr int kSettleMs = 3000;

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double residentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1;
}

// The main thread's time on a processor so far, from the scheduler's own count.
double mainThreadCpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    stat >> ns;
    return ns < 0 ? -1 : ns / 1e6;
}

struct Start {
    double mappedMs = -1;     // exec to the window mapped
    double firstMappedMs = -1;  // exec to the first window mapped
    double cpuAtMapMs = -1;   // the main thread's processor time when it mapped
    double paintedMs = -1;    // exec to its first paint done (trace)
    double readyMs = -1;      // exec to the synthesizer ready (trace)
    double residentMb = -1;   // kSettleMs after the map
    double afterButtonsMb = -1;
};

// The trace mark `what`, in ms after `start`; -1 when absent.
double markAt(const std::string& trace, const char* what, double start) {
    std::size_t at = 0;
    while ((at = trace.find("varnel-trace ", at)) != std::string::npos) {
        const std::size_t end = trace.find('\n', at);
        const std::string line = trace.substr(at, end - at);
        if (line.size() >= std::strlen(what) && line.compare(line.size() - std::strlen(what), std::string::npos, what) == 0)
            return std::strtod(line.c_str() + 13, nullptr) - start;
        at = end;
    }
    return -1;
}

class Display_ {
public:
    Display_() : d_(XOpenDisplay(nullptr)) {
        if (d_) {
            XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
            XSync(d_, False);
        }
    }
    ~Display_() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void drain() {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }
    // Waits for a window of the keyboard's size to map; returns it (0 on timeout or exit).
    // `firstMapAt` gets the time the first top-level window mapped.
    Window waitForMap(pid_t pid, double limitMs, double& firstMapAt) {
        const double until = nowMs() + limitMs;
        while (nowMs() < until) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type != MapNotify) continue;
                if (firstMapAt < 0) firstMapAt = nowMs();
                XWindowAttributes a;
                if (XGetWindowAttributes(d_, e.xmap.window, &a) && a.width == kWidth && a.height == kHeight)
                    return e.xmap.window;
            }
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(d_), &fds);
            timeval tv{0, 5000};
            select(ConnectionNumber(d_) + 1, &fds, nullptr, nullptr, &tv);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return 0;
        }
        return 0;
    }

private:
    Display* d_;
};

class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& env) {
        std::vector<std::string> all;
        for (char** e = environ; *e; ++e) all.emplace_back(*e);
        for (const std::string& add : env) all.push_back(add);
        std::vector<char*> envp;
        for (std::string& s : all) envp.push_back(s.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        started = nowMs();
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
            close(fd);
        });
    }
    ~Child() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (reader_.joinable()) reader_.join();
    }
    pid_t pid = -1;
    double started = 0;
    std::string err;

private:
    std::thread reader_;
};

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Clicks each instrument button (three columns, four rows) and plays a note on it with Q.
void playEveryButton(Window window) {
    const std::string wid = std::to_string(window);
    run("xdotool windowfocus " + wid + " 2>/dev/null");
    for (int top : {73, 91, 109, 128}) {
        for (int left : {485, 523, 561}) {
            run("xdotool mousemove --window " + wid + " " + std::to_string(left + 16) + " " + std::to_string(top + 8) +
                " click 1 sleep 0.3 keydown q sleep 0.4 keyup q sleep 0.3");
        }
    }
}

Start measure(Display_& x, const std::string& program, const std::vector<std::string>& env, bool buttons) {
    Start s;
    x.drain();
    Child child(program, env);
    if (child.pid <= 0) return s;
    double firstMapAt = -1;
    const Window window = x.waitForMap(child.pid, 20000, firstMapAt);
    if (!window) return s;
    s.mappedMs = nowMs() - child.started;
    s.firstMappedMs = firstMapAt - child.started;
    s.cpuAtMapMs = mainThreadCpuMs(child.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    s.residentMb = residentMb(child.pid);
    if (buttons) {
        playEveryButton(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the last note fades
        s.afterButtonsMb = residentMb(child.pid);
    }
    child.stop();
    s.paintedMs = markAt(child.err, "main window painted", child.started);
    s.readyMs = markAt(child.err, "synth: ready", child.started);
    if (const std::size_t at = child.err.find("varnel-startup ready_us="); s.readyMs < 0 && at != std::string::npos &&
                                                                          child.err.find("synth_ready=1", at) != std::string::npos)
        s.readyMs = std::strtod(child.err.c_str() + at + 24, nullptr) / 1000.0 - child.started;
    return s;
}

struct Series {
    std::string name;
    std::string program;
    std::vector<std::string> env;
    std::vector<Start> starts;
    std::vector<double> of(double Start::* field) const {
        std::vector<double> v;
        for (const Start& s : starts)
            if (s.*field >= 0) v.push_back(s.*field);
        return v;
    }
};

std::string range(const std::vector<double>& v, const char* unit) {
    if (v.empty()) return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%7.1f %s (%.1f to %.1f)", varnel::bench::percentile(v, 50), unit,
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    bool buttons = false;
    std::vector<std::string> programs, untraced;
    std::vector<std::string> fonts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--buttons")
            buttons = true;
        else if (a == "--program" && i + 1 < argc)
            programs.emplace_back(argv[++i]);
        else if (a == "--untraced-program" && i + 1 < argc)
            untraced.emplace_back(argv[++i]);
        else
            fonts.push_back(a);
    }
    if (programs.empty() && untraced.empty()) programs.emplace_back(VARNEL_KEYBOARD_EXE);
    if (fonts.empty()) fonts = varnel::bench::installedSoundFonts();
    Display_ x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display: run it under a private Xvfb (DISPLAY=:N)\n");
        return 1;
    }
    if (!std::getenv("PULSE_SERVER")) std::printf("(no PULSE_SERVER: the keyboard finds what sound it can)\n");

    Series bare{"bare Qt window 786 x 325", VARNEL_BARE_WINDOW_EXE, {}, {}};
    std::vector<Series> keyboard;
    for (const std::string& program : untraced)
        for (const std::string& f : fonts)
            keyboard.push_back({"keyboard " + program + ", " + std::filesystem::path(f).filename().string(), program,
                                {"VARNEL_STARTUP_REPORT=1", "VARNEL_SOUNDFONT=" + f}, {}});
    for (const std::string& program : programs)
        for (const std::string& f : fonts)
            keyboard.push_back({"keyboard " + program + ", " + std::filesystem::path(f).filename().string(), program,
                                {"VARNEL_STARTUP_TRACE=1", "VARNEL_SOUNDFONT=" + f}, {}});
    // Warm the file cache: the first start of each reads everything from disk.
    measure(x, bare.program, {}, false);
    for (Series& k : keyboard) measure(x, k.program, k.env, false);
    for (int r = 0; r < runs; ++r) {
        bare.starts.push_back(measure(x, bare.program, {}, false));
        for (Series& k : keyboard) k.starts.push_back(measure(x, k.program, k.env, buttons));
    }

    std::printf("%d starts each, interleaved; medians (min to max)\n", runs);
    const double floor = varnel::bench::percentile(bare.of(&Start::mappedMs), 50);
    const double floorCpu = varnel::bench::percentile(bare.of(&Start::cpuAtMapMs), 50);
    std::printf("%s\n", bare.name.c_str());
    std::printf("  exec -> window mapped          %s\n", range(bare.of(&Start::mappedMs), "ms").c_str());
    std::printf("  main thread's processor time   %s  until the map\n", range(bare.of(&Start::cpuAtMapMs), "ms").c_str());
    std::printf("  resident, %d s after the map    %s\n", kSettleMs / 1000, range(bare.of(&Start::residentMb), "MB").c_str());
    for (const Series& k : keyboard) {
        const std::vector<double> mapped = k.of(&Start::mappedMs);
        std::vector<double> readyAfterMap;
        for (const Start& s : k.starts)
            if (s.readyMs >= 0 && s.mappedMs >= 0) readyAfterMap.push_back(s.readyMs - s.mappedMs);
        std::printf("%s\n", k.name.c_str());
        std::printf("  exec -> window mapped          %s  = %.2f x the bare window\n", range(mapped, "ms").c_str(),
                    floor > 0 ? varnel::bench::percentile(mapped, 50) / floor : 0.0);
        const std::vector<double> cpu = k.of(&Start::cpuAtMapMs);
        const std::vector<double> first = k.of(&Start::firstMappedMs);
        std::printf("  exec -> first window mapped    %s  = %.2f x the bare window (the splash)\n",
                    range(first, "ms").c_str(), floor > 0 ? varnel::bench::percentile(first, 50) / floor : 0.0);
        std::printf("  main thread's processor time   %s  until the map = %.2f x the bare window's\n",
                    range(cpu, "ms").c_str(), floorCpu > 0 ? varnel::bench::percentile(cpu, 50) / floorCpu : 0.0);
        std::printf("  exec -> window painted         %s\n", range(k.of(&Start::paintedMs), "ms").c_str());
        std::printf("  window mapped -> synth ready   %s  (negative: ready before the map)\n",
                    range(readyAfterMap, "ms").c_str());
        std::printf("  resident, %d s after the map    %s\n", kSettleMs / 1000,
                    range(k.of(&Start::residentMb), "MB").c_str());
        if (buttons)
            std::printf("  resident after every button    %s\n", range(k.of(&Start::afterButtonsMb), "MB").c_str());
    }
    return 0;
}
