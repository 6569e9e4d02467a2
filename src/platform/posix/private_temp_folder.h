// The scratch folder of the real program: "varnel" in the user's runtime folder
// ($XDG_RUNTIME_DIR, which only the user can enter), otherwise "varnel/temp" in the
// user's cache folder. It is created owner-only, and before each use it must be a real
// folder (not a link), belong to the user and be closed to everybody else.
#pragma once

#include <string>

#include "platform/temp_folder.h"

namespace varnel::posix {

class PrivateTempFolder final : public TempFolder {
public:
    // `runtimeDir`: $XDG_RUNTIME_DIR (may be empty); `cacheDir`: $XDG_CACHE_HOME or ~/.cache.
    PrivateTempFolder(std::string runtimeDir, std::string cacheDir)
        : runtimeDir_(std::move(runtimeDir)), cacheDir_(std::move(cacheDir)) {}
    static PrivateTempFolder fromEnvironment();

    std::optional<std::string> path(std::string* error = nullptr) override;

private:
    std::string runtimeDir_, cacheDir_;
};

}  // namespace varnel::posix
