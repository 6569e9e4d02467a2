/*
 * Compresses one regular file into a single-member gzip archive and extracts such an archive back
 * to a file. pack and unpack only stream bytes through Reader and Writer callables, while
 * GzipArchive::compress and decompress open the descriptors and wrap them with readerOf and
 * writerOf. Output always goes to a hidden temporary file in the target's folder, which is renamed
 * onto the final path only after the whole stream succeeds. On any earlier return, the temporary
 * file's destructor deletes it. unpack takes the output file name from the archive's gzip header
 * and caps the total decompressed size.
 */
#include "platform/zlib/gzip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/system_error_text.h"

namespace varnel::gzip {

namespace {

// Size of both the input and the output buffer used on each deflate or inflate round.
constexpr std::size_t kChunk = 64 * 1024;
// A stored name longer than this is no path a file system would take, and a last part
// longer than kMaxFileName no file name.
constexpr std::size_t kMaxStoredName = 4096;
constexpr std::size_t kMaxFileName = 255;

std::string osError(int err) { return systemErrorText(err); }

// Uses the largest unit that divides the size exactly. For example, 2 << 30 gives "2 GB", 1536 <<
// 20 gives "1536 MB" because that is not a whole number of GB, and 1000 gives "1000 字节".
std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t(1) << 30) && bytes % (std::uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GB";
    if (bytes >= (std::uint64_t(1) << 20) && bytes % (std::uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " 字节";
}

// A file descriptor that closes itself.
struct Fd {
    // A value of -1 means no descriptor, so the destructor closes nothing.
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor out and leaves -1 behind, so this object no longer closes it.
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// The reader does not own fd. It retries reads interrupted by a signal and otherwise returns
// read's result: a byte count, 0 at end of file, or -1 with errno set.
Reader readerOf(int fd) {
    return [fd](char* buffer, std::size_t size) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
}

// write may take only part of the data, so the writer loops until every byte is written. For
// example, if 10 bytes are asked and 4 are written, it writes the remaining 6 next. On failure,
// errno is stored in `error`, which must outlive the writer.
Writer writerOf(int fd, int& error) {
    return [fd, &error](const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
}

// Opens a file to read only when it is a regular file: a pipe or a device named like an
// archive would block the job or never end.
int openRegularFile(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer. It is cleared again
    // below once the file is known to be regular.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) {
        error = (errno == ENOENT ? std::string("找不到这个文件") : "无法打开这个文件（" + osError(errno) + "）");
        return -1;
    }
    struct stat st {};
    // On either failure, the Fd destructor closes the descriptor before -1 is returned.
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "这不是一个普通文件";
        return -1;
    }
    const int flags = fcntl(fd.fd, F_GETFL);
    // Restores blocking reads. If F_GETFL fails, the flags are left as they are.
    if (flags >= 0) fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

// For example, "a.gz" gives ".", "/a.gz" gives "/", and "x/y/a.gz" gives "x/y".
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside `target`, only ours, that becomes `target` by a rename at the end.
struct FileBeside {
    std::string temp;
    Fd fd;

    // The file is hidden, named "." + stem + "." plus six characters. mkostemp fills in the X's in
    // place, so the template goes into a writable buffer, and it creates the file for its owner
    // only.
    bool create(const std::string& folder, const std::string& stem, std::string& error) {
        std::string pattern = folder + "/." + stem + ".XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd.fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd.fd < 0) {
            error = "无法在文件夹 " + folder + " 里写文件（" + osError(errno) + "）";
            return false;
        }
        temp.assign(buf.data());
        return true;
    }
    // The steps run in order: fsync when durable, then close, then rename. If any step fails, temp
    // is left set, so the destructor deletes the partial file. Clearing temp on success keeps the
    // destructor from deleting the renamed file.
    bool commit(const std::string& target, bool durable, std::string& error) {
        if ((durable && fsync(fd.fd) != 0) || ::close(fd.release()) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
            error = "无法写入 " + target + "（" + osError(errno) + "）";
            return false;
        }
        temp.clear();
        return true;
    }
    ~FileBeside() {
        if (!temp.empty()) unlink(temp.c_str());
    }
};

}  // namespace

// Keeps the part after the last '/' or '\\'. For example, "dir\\reg.dat" gives "reg.dat", while
// "a/", "." and ".." give an empty string, which callers treat as no usable name.
std::string fileNameOf(std::string_view storedName) {
    const auto slash = storedName.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? storedName : storedName.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return {};
    return std::string(last);
}

Packed pack(const Reader& read, const Writer& write, const std::string& storedName, std::uint32_t modified) {
    Packed result;
    z_stream strm{};
    // Window bits of 15 + 16 make deflate write a gzip header and trailer instead of a zlib
    // wrapper.
    if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        result.error = "内存不足，无法压缩";
        return result;
    }
    // Runs deflateEnd on every return path.
    std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&strm, deflateEnd);
    gz_header head{};
    // zlib reads head.name while writing the header during deflate, so this buffer must live until
    // the loop is done.
    std::vector<Bytef> name(storedName.begin(), storedName.end());
    name.push_back(0);
    head.name = name.data();
    head.time = modified;
    head.os = 3;  // Unix
    if (deflateSetHeader(&strm, &head) != Z_OK) {
        result.error = "无法压缩";
        return result;
    }
    std::vector<char> in(kChunk), out(kChunk);
    int flush = Z_NO_FLUSH;
    do {
        const std::ptrdiff_t n = read(in.data(), in.size());
        if (n < 0) {
            result.error = "读取要压缩的文件时出错";
            return result;
        }
        // A read of 0 bytes marks the end of the input. Z_FINISH then flushes what remains and
        // writes the gzip trailer, after which the outer loop stops.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        strm.next_in = reinterpret_cast<Bytef*>(in.data());
        strm.avail_in = static_cast<uInt>(n);
        // A full output buffer means deflate may have more to give, so the loop repeats until it
        // leaves space.
        do {
            strm.next_out = reinterpret_cast<Bytef*>(out.data());
            strm.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&strm, flush);
            if (rc == Z_STREAM_ERROR) {
                result.error = "无法压缩";
                return result;
            }
            const std::size_t have = out.size() - strm.avail_out;
            if (have > 0 && !write(out.data(), have)) {
                result.error = "写入压缩文件时出错";
                return result;
            }
        } while (strm.avail_out == 0);
    } while (flush != Z_FINISH);
    result.ok = true;
    return result;
}

// `limit` caps the total number of decompressed bytes written, and result.size never exceeds it.
Unpacked unpack(const Reader& read, const Writer& write, std::uint64_t limit) {
    Unpacked result;
    // Returns a copy of result carrying the error, so each failure is a single return statement.
    auto refuse = [&](std::string why) {
        result.ok = false;
        result.error = std::move(why);
        return result;
    };
    z_stream strm{};
    // Gzip only: no raw deflate, no zlib wrapper.
    if (inflateInit2(&strm, 15 + 16) != Z_OK) return refuse("内存不足，无法解压缩");
    std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&strm, inflateEnd);
    gz_header head{};
    // One byte more than the longest name taken: a name that fills it has no end in sight.
    std::vector<Bytef> name(kMaxStoredName + 1, 0);
    head.name = name.data();
    // The name buffer starts zeroed, so a name shorter than the buffer stays terminated.
    head.name_max = static_cast<uInt>(name.size());
    if (inflateGetHeader(&strm, &head) != Z_OK) return refuse("无法解压缩");

    std::vector<char> in(kChunk), out(kChunk);
    bool nameChecked = false;
    bool sawInput = false;
    bool outputFull = false;  // inflate may hold more output from input it already took
    for (;;) {
        // After a full output buffer, inflate is called again on the input it already holds to
        // drain its pending output before any more is read.
        if (strm.avail_in == 0 && !outputFull) {
            const std::ptrdiff_t n = read(in.data(), in.size());
            if (n < 0) return refuse("读取压缩文件时出错");
            // End of file came before the stream end. A header already parsed means the archive
            // was cut short; otherwise the input was never gzip.
            if (n == 0) {
                if (!sawInput) return refuse("文件是空的");
                return refuse(head.done == 1 ? "压缩文件不完整（末尾缺了一段）" : "这不是压缩的注册表备份文件");
            }
            sawInput = true;
            strm.next_in = reinterpret_cast<Bytef*>(in.data());
            strm.avail_in = static_cast<uInt>(n);
        }
        strm.next_out = reinterpret_cast<Bytef*>(out.data());
        strm.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&strm, Z_NO_FLUSH);
        // The same zlib errors are reported as damage once a header was parsed, and as not an
        // archive before that.
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
            return refuse(head.done == 1 ? "压缩文件已损坏" : "这不是压缩的注册表备份文件");
        if (rc == Z_MEM_ERROR) return refuse("内存不足，无法解压缩");

        // head.done becomes 1 once zlib has parsed the whole gzip header.
        if (head.done == 1 && !nameChecked) {
            // Checked before any contents are written: a nameless member is refused at once.
            if (std::find(name.begin(), name.end(), Bytef(0)) == name.end())
                return refuse("压缩文件里记下的文件名太长");
            const std::string stored(reinterpret_cast<const char*>(name.data()));
            result.fileName = fileNameOf(stored);
            if (result.fileName.empty()) return refuse("压缩文件没有记下可用的文件名");
            if (result.fileName.size() > kMaxFileName) return refuse("压缩文件里记下的文件名太长");
            nameChecked = true;
        }
        const std::size_t have = out.size() - strm.avail_out;
        outputFull = strm.avail_out == 0;
        if (have > 0) {
            // Because size never exceeds limit, limit - size cannot wrap around. For example, with
            // limit 100, size 90 and have 20, the check 20 > 10 refuses before anything is
            // written.
            if (have > limit - result.size)
                return refuse("解压后的内容超过 " + sizeText(limit) + "，不是本程序能恢复的注册表备份");
            if (!write(out.data(), have)) return refuse("写入解压缩的文件时出错");
            result.size += have;
        }
        if (rc == Z_STREAM_END) break;
    }

    // Exactly one member and nothing after it.
    if (strm.avail_in == 0) {
        // inflate used up the buffered input at the stream end, so one more read shows whether the
        // file goes on.
        const std::ptrdiff_t n = read(in.data(), in.size());
        if (n < 0) return refuse("读取压缩文件时出错");
        strm.next_in = reinterpret_cast<Bytef*>(in.data());
        strm.avail_in = static_cast<uInt>(n);
    }
    if (strm.avail_in > 0) {
        // 0x1f 0x8b is the gzip magic, which tells a second member apart from other trailing
        // bytes.
        const bool anotherMember = strm.avail_in >= 2 && strm.next_in[0] == 0x1f && strm.next_in[1] == 0x8b;
        return refuse(anotherMember ? "压缩文件里不止一个文件" : "压缩文件末尾有多余的数据");
    }
    result.ok = true;
    return result;
}

ArchiveResult GzipArchive::compress(const std::string& source, const std::string& archive) {
    ArchiveResult result;
    std::string error;
    Fd in(openRegularFile(source, error));
    if (in.fd < 0) {
        result.error = source + "：" + error;
        return result;
    }
    struct stat st {};
    // The source's modification time goes into the gzip header's 32-bit time field.
    fstat(in.fd, &st);
    const auto slash = archive.find_last_of('/');
    // An archive path ending in '/' has an empty last part, so it is refused.
    const std::string stem = slash == std::string::npos ? archive : archive.substr(slash + 1);
    if (stem.empty()) {
        result.error = archive + "：这是一个文件夹";
        return result;
    }
    FileBeside out;
    if (!out.create(folderOf(archive), stem, error)) {
        result.error = error;
        return result;
    }
    // The archive stays owner-only, as mkostemp made it: a registry holds private settings.
    // (Reading the umask would mean setting it, for a moment, for every thread.)
    int writeError = 0;
    // The header stores only the source's last path component as its name.
    const Packed packed = pack(readerOf(in.fd), writerOf(out.fd.fd, writeError), fileNameOf(source),
                               static_cast<std::uint32_t>(st.st_mtime));
    if (!packed.ok) {
        // The OS error text is added only when the failure came from the writer.
        result.error = packed.error + (writeError ? "（" + osError(writeError) + "）" : std::string());
        return result;
    }
    if (!out.commit(archive, true, error)) {
        result.error = error;
        return result;
    }
    result.ok = true;
    result.path = archive;
    return result;
}

ArchiveResult GzipArchive::decompress(const std::string& archive, const std::string& folder) {
    ArchiveResult result;
    std::string error;
    Fd in(openRegularFile(archive, error));
    if (in.fd < 0) {
        result.error = error;
        return result;
    }
    FileBeside out;
    // The temporary file is named after "unpacked" until the stored name is known.
    if (!out.create(folder, "unpacked", error)) {
        result.error = error;
        return result;
    }
    int writeError = 0;
    const Unpacked unpacked = unpack(readerOf(in.fd), writerOf(out.fd.fd, writeError), limit_);
    if (!unpacked.ok) {
        result.error = unpacked.error + (writeError ? "（" + osError(writeError) + "）" : std::string());
        return result;
    }
    // Joins the folder and the stored name with one slash. For example, "/tmp" and "/tmp/" with
    // "reg" both give "/tmp/reg". rename replaces any existing file at that path.
    const std::string target = (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + unpacked.fileName;
    // A scratch copy: no need to wait for the disk.
    if (!out.commit(target, false, error)) {
        result.error = error;
        return result;
    }
    result.ok = true;
    result.path = target;
    return result;
}

}  // namespace varnel::gzip
