#include "platform/posix/posix_process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace varnel::posix {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's file: a name with a "/" as it is, otherwise the first executable file of
// that name along the search path (an empty entry is the current folder, as in a shell).
std::string locate(const std::string& name, const std::string& searchPath) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

}  // namespace

PosixProcessRunner PosixProcessRunner::fromEnvironment() {
    const char* path = std::getenv("PATH");
    return PosixProcessRunner(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
}

ProcessResult PosixProcessRunner::run(const std::vector<std::string>& arguments) {
    ProcessResult result;
    if (arguments.empty() || arguments.front().empty()) {
        result.error = "no program named";
        return result;
    }
    const std::string file = locate(arguments.front(), searchPath_);
    if (file.empty()) {
        result.error = "\"" + arguments.front() + "\" was not found on the search path";
        result.errorNumber = ENOENT;
        return result;
    }

    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child reads nothing from our terminal; its output still reaches it. It leads a
    // process group of its own, which stopAll() ends as a whole.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int rc = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            rc = ECANCELED;
        } else {
            rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
            if (rc == 0) running_.insert(pid);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = "\"" + file + "\" could not be started: " + std::strerror(rc);
        result.errorNumber = rc;
        return result;
    }
    result.started = true;

    // Waited for without reaping first: until it leaves running_, its pid (and group id)
    // stays taken, so stopAll() can never signal somebody else's group.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
    {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
    }
    ended_.notify_all();
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        // Someone else reaped it (a SIGCHLD handler that takes every child): it ran, but
        // how it ended is unknown.
        result.exitCode = -1;
        return result;
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

void PosixProcessRunner::stopAll() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    for (pid_t pid : running_) ::kill(-pid, SIGTERM);
    if (ended_.wait_for(lock, std::chrono::seconds(1), [this] { return running_.empty(); })) return;
    for (pid_t pid : running_) ::kill(-pid, SIGKILL);
    ended_.wait_for(lock, std::chrono::seconds(1), [this] { return running_.empty(); });
}

}  // namespace varnel::posix
