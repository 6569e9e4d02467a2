/*
 * Answers whether a JACK server runs without opening a JACK client in this process. findJackProbe
 * finds the helper executable, jackServerMayRun offers a quick look for the server's socket, and
 * askJackServer spawns the helper and polls until it exits. The helper's exit status is the
 * answer: zero gives Runs and any other exit gives NoServer. A helper that cannot start, is killed
 * on timeout or stop, or dies by a signal gives NoAnswer.
 */
#include "sound/devices/jack_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace varnel::sound {

namespace {

#ifndef VARNEL_JACK_PROBE_FROM_PROGRAM
#define VARNEL_JACK_PROBE_FROM_PROGRAM "../libexec/varnel-keyboard"
#endif
constexpr const char* kHelperName = "varnel-jack-probe";

std::int64_t steadyMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string findJackProbe() {
    char self[PATH_MAX];
    // readlink does not end the string with a null, so only the n bytes it returns are used. One
    // byte of the buffer is kept spare.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const std::string program(self, static_cast<std::size_t>(n));
    // Keeps everything up to and including the last slash, so "/opt/v/bin/varnel" gives
    // "/opt/v/bin/". With no slash, npos + 1 wraps to 0 and the folder is empty.
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + kHelperName, folder + VARNEL_JACK_PROBE_FROM_PROGRAM + "/" + kHelperName})
        if (executable(candidate)) return candidate;
    return {};
}

bool jackServerMayRun() {
    // The library in use: JACK's own keeps its sockets in /dev/shm (its tmp folder on Linux),
    // one per server, named after the server and the user.
    Dl_info library{};
    // When the library's file is unknown, is PipeWire's, or JACK_PROMISCUOUS_SERVER is set, the
    // socket test is not relied on. True is returned so that the helper is still asked.
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &library) == 0 || !library.dli_fname ||
        std::strstr(library.dli_fname, "pipewire") || std::getenv("JACK_PROMISCUOUS_SERVER"))
        return true;
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // An empty JACK_DEFAULT_SERVER counts as unset. For example, no server name and uid 1000 give
    // "/dev/shm/jack_default_1000_0".
    const std::string socket = std::string("/dev/shm/jack_") + (server && *server ? server : "default") + "_" +
                               std::to_string(::getuid()) + "_0";
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

JackAnswer askJackServer(const std::string& helper, int timeoutMs, const std::atomic<bool>& stop) {
    posix_spawn_file_actions_t files;
    if (posix_spawn_file_actions_init(&files) != 0) return JackAnswer::NoAnswer;
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours (sound devices, the display's connection) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, helper.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return JackAnswer::NoAnswer;

    const std::int64_t end = steadyMs() + timeoutMs;
    int status = 0;
    for (;;) {
        // Polled with WNOHANG every 2 ms, so that the stop flag and the deadline are noticed while
        // the helper runs.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return JackAnswer::NoAnswer;  // reaped by someone else
        if (stop.load() || steadyMs() > end) {
            ::kill(pid, SIGKILL);
            // The killed helper is reaped with a blocking wait, retried on EINTR, so it is not
            // left behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return JackAnswer::NoAnswer;
        }
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    // A helper that ended by a signal gives NoAnswer rather than NoServer.
    if (!WIFEXITED(status)) return JackAnswer::NoAnswer;
    return WEXITSTATUS(status) == 0 ? JackAnswer::Runs : JackAnswer::NoServer;
}

}  // namespace varnel::sound
