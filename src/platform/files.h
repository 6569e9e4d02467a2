// Whole-file reads and writes. A file is never half-written: it is written beside its
// target and renamed over it, so a failed write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::files {

struct WriteResult {
    bool ok = false;
    std::string error;    // why it failed, in words a user can act on (Chinese, for a message)
    int errorNumber = 0;  // the system's errno for it, for a line on stderr
};

// How large a file of each kind may be. Anything larger is refused before a byte is read:
// it is not what it claims to be, and reading it would only exhaust memory.
inline constexpr std::size_t kSongFileLimit = 32u << 20;  // song files: millions of notes
inline constexpr std::size_t kMidiFileLimit = 4u << 20;   // MIDI files: real ones are far smaller

// The whole file, or nothing with `error` set to a reason a user can read (in Chinese, without
// the file's name, which the caller shows with it). Only a regular file of at most `maxBytes`
// is read; a FIFO, a device or a folder under the name is refused at once, never waited on.
std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string* error = nullptr);

// Through a symbolic link, the link stays and its target is replaced, in the target's
// own folder.
WriteResult writeFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace varnel::files
