// Programs started with posix_spawn: found on a search path the way a shell would find
// them, but with no shell in between.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/process_runner.h"

namespace varnel::posix {

class PosixProcessRunner final : public ProcessRunner {
public:
    // `searchPath`: folders separated by ":", as in $PATH.
    explicit PosixProcessRunner(std::string searchPath) : searchPath_(std::move(searchPath)) {}
    // With the search path of the environment ($PATH, or the system's default).
    static PosixProcessRunner fromEnvironment();

    ProcessResult run(const std::vector<std::string>& arguments) override;
    // Each program runs in a process group of its own, so that what it starts in turn (a
    // wrapper script's real editor) ends with it: TERM to the groups, KILL after a second.
    void stopAll() override;

private:
    std::string searchPath_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::set<pid_t> running_;  // started, not yet reaped: their group ids cannot be reused
    bool stopped_ = false;
};

}  // namespace varnel::posix
