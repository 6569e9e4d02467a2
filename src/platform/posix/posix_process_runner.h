// Programs started with posix_spawn: found on a search path the way a shell would find
// them, but with no shell in between.
#pragma once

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

private:
    std::string searchPath_;
};

}  // namespace varnel::posix
