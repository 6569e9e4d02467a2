// Starting another program with an argument list and waiting until it ends: the registry
// tool's editor. No shell stands in between, so nothing in an argument (spaces, quotes,
// semicolons) changes what runs.
#pragma once

#include <string>
#include <vector>

namespace varnel {

struct ProcessResult {
    bool started = false;  // the program could be started
    // How it ended: its exit status, or 128 + the signal that ended it; -1 when it never
    // started or how it ended could not be learnt.
    int exitCode = -1;
    std::string error;    // why it could not be started, in words (for a line on stderr)
    int errorNumber = 0;  // and as the system's errno: ENOENT when it is not on the search path

    // It ran and said it failed (or was killed).
    bool failed() const { return started && exitCode > 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs `arguments[0]` (looked up on the search path when it holds no "/") with the
    // whole list as its arguments and waits for it. Safe to call from any thread.
    virtual ProcessResult run(const std::vector<std::string>& arguments) = 0;
    // The program is ending: every program started by run() and still running is ended
    // (with whatever it started), and run() starts nothing any more. Returns once they
    // are gone, or after a short bound. Safe to call from any thread.
    virtual void stopAll() = 0;
};

}  // namespace varnel
