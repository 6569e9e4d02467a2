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

// A file written piece by piece that appears whole or not at all, for what is too large to
// hold in memory first: the pieces go to a hidden file beside the target (through a link,
// beside the link's target), and commit() puts it in the target's place. Until then the
// old file stays as it was; a file never committed is removed. Errors are in Chinese, in
// words a user can act on.
class AtomicFile {
public:
    // Creates the hidden file; when that fails, fd() is -1 and error() says why.
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    WriteResult write(std::string_view bytes);
    // Flushes the bytes to the disk and renames the file over the target.
    WriteResult commit();

private:
    void setError(int err);
    WriteResult failed(int err);
    std::string target_, temp_, error_;
    int errorNumber_ = 0;
    int fd_ = -1;
};

// Why a write failed, from the system's error number, as a user reads it.
std::string writeProblem(int err);

}  // namespace varnel::files
