// The ".rbak" archive: one gzip member (RFC 1952) holding one file under its name, so that
// `gunzip -N` gives the file back too.
//
// Unpacking is careful with archives from elsewhere: only the last part of the stored
// name is used, so a name such as "../x" or "/etc/x" stays inside the target folder; one
// regular member and nothing after it; at most kMaxUnpackedBytes of contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/archive.h"

namespace varnel::gzip {

inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t(1) << 30;  // 1 GiB

// Bytes in: how many were read into the buffer, 0 at the end, -1 on a read error.
using Reader = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
// Bytes out: false when they could not be written.
using Writer = std::function<bool(const char* data, std::size_t size)>;

struct Packed {
    bool ok = false;
    std::string error;
};

// Compresses everything `read` gives into one gzip member that stores `storedName` and
// `modified` (seconds since 1970) in its header.
Packed pack(const Reader& read, const Writer& write, const std::string& storedName, std::uint32_t modified = 0);

struct Unpacked {
    bool ok = false;
    std::string fileName;    // the last part of the stored name
    std::uint64_t size = 0;  // bytes written
    std::string error;       // in words for the user (Chinese, as the program's messages)
};

// Inflates exactly one gzip member from `read` into `write`. Refused, with `error` set:
// no gzip data, a broken or cut-off member, a member whose name gives no file name, more
// than `limit` bytes of contents, and anything after the member (a second one included).
Unpacked unpack(const Reader& read, const Writer& write, std::uint64_t limit = kMaxUnpackedBytes);

// The last part of a stored name, after any "/" or "\"; empty when that part names no
// file ("", "." or "..").
std::string fileNameOf(std::string_view storedName);

class GzipArchive final : public Archive {
public:
    explicit GzipArchive(std::uint64_t limit = kMaxUnpackedBytes) : limit_(limit) {}
    ArchiveResult compress(const std::string& source, const std::string& archive) override;
    ArchiveResult decompress(const std::string& archive, const std::string& folder) override;

private:
    std::uint64_t limit_;
};

}  // namespace varnel::gzip
