// config.ini and its kind: settings files with the semantics of the Windows profile
// functions the keyboard's settings were designed around.
//
// - Text is UTF-8 in the program and GBK on disk. A character that GBK cannot hold (an
//   emoji in a path, a non-Chinese script) is written as its GB18030 sequence, which GBK
//   leaves alone for every character GBK has, so the text reads back as it was written
//   instead of turning into question marks.
// - Sections and keys match without regard to ASCII case; spaces around them and around a
//   value do not count. A value with spaces at either end is written in double quotes,
//   which the reader strips again, so it survives the round trip.
// - A missing file, section or key reads as empty text. The first of two sections or keys
//   of the same name is the one that counts.
// - A write changes one line (or adds one); every other byte of the file stays as it was,
//   comments, blank lines and line endings included. The file is written beside itself and
//   renamed over the old one, so a crash or a full disk never leaves half a file.
// - Hostile files read as empty: anything but a regular file, a file above kMaxFileBytes,
//   a file with NUL bytes in it. An invalid byte sequence reads as U+FFFD. A write refuses
//   to replace such a file rather than lose it.
//
// Every call may come from any thread: writes to the same file never interleave.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/files.h"

namespace varnel::ini {

inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// The value of `key` in `section`, or empty text. When the file exists but cannot be used
// (too large, not a text file, unreadable) and `error` is given, it says why.
std::string read(const std::string& path, const std::string& section, const std::string& key,
                 std::string* error = nullptr);
// The same, telling a key that is there with an empty value from one that is not there
// (nothing: no file, no such section or key, or a file that cannot be used).
std::optional<std::string> lookup(const std::string& path, const std::string& section, const std::string& key,
                                  std::string* error = nullptr);

// Sets `key` in `section` to `value`, creating the file, the section or the key as needed.
// Refuses names or values with line breaks or NUL bytes, section names with "]", key names
// with "=" or an empty name, and files it cannot read back whole; the error says why.
files::WriteResult write(const std::string& path, const std::string& section, const std::string& key,
                         const std::string& value);

}  // namespace varnel::ini
