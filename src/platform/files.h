// Whole-file reads and writes. A file is never half-written: it is written beside its
// target and renamed over it, so a failed write leaves the old file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::files {

struct WriteResult {
    bool ok = false;
    std::string error;  // why it failed, in words a user can act on
};

// The whole file, or nothing with `error` set.
std::optional<std::string> readWholeFile(const std::string& path, std::string* error = nullptr);

// Through a symbolic link, the link stays and its target is replaced, in the target's
// own folder.
WriteResult writeFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace varnel::files
