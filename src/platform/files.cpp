#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/system_error_text.h"

namespace varnel::files {

namespace {

std::string openProblem(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return "文件不存在";
        case EACCES:
        case EPERM: return "没有读取文件的权限";
        default: return "文件无法打开（" + systemErrorText(err) + "）";
    }
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (path.empty()) return fail("文件不存在");
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer, and
    // reading it or a device would wait for data, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(openProblem(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(openProblem(errno));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? "这是一个文件夹，不是文件" : "不是普通文件（设备或管道）");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) {
        char megabytes[32];
        std::snprintf(megabytes, sizeof megabytes, "%.1f", double(size) / (1 << 20));
        return fail(std::string("文件太大（") + megabytes + " MB，最多 " + std::to_string(maxBytes >> 20) + " MB）");
    }

    // One buffer of the size the file has now; a file that grows meanwhile is read as it
    // was, one that shrinks as it is.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("文件无法读取（" + systemErrorText(errno) + "）");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a write to `path` replaces: through a symbolic link (or a chain of them)
// it is the link's target, so that the link stays and what it points to gets the bytes.
// A link to a file that does not exist yet creates that file.
std::optional<std::string> finalTarget(const std::string& path, int& err) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(p.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<std::size_t>(n) >= to.size()) {
            err = n < 0 ? errno : ENAMETOOLONG;
            return std::nullopt;
        }
        const std::string target(to.data(), static_cast<std::size_t>(n));
        p = target.starts_with('/') ? target : directoryOf(p) + "/" + target;
    }
    err = ELOOP;
    return std::nullopt;
}

}  // namespace

std::string writeProblem(int err) { return systemErrorText(err); }

AtomicFile::AtomicFile(const std::string& linkOrPath) {
    int linkError = 0;
    const std::optional<std::string> target = finalTarget(linkOrPath, linkError);
    if (!target) {
        setError(linkError);
        return;
    }
    target_ = *target;
    if (target_.empty() || nameOf(target_).empty()) {
        setError(EISDIR);
        return;
    }
    std::string temp = directoryOf(target_) + "/." + nameOf(target_) + ".XXXXXX";
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    fd_ = mkstemp(templ.data());
    if (fd_ < 0) {
        setError(errno);
        return;
    }
    temp_.assign(templ.data());
    // The new file gets the permissions of the one it replaces, or the usual ones.
    struct stat old {};
    if (stat(target_.c_str(), &old) == 0) {
        fchmod(fd_, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

void AtomicFile::setError(int err) {
    error_ = writeProblem(err);
    errorNumber_ = err;
}

WriteResult AtomicFile::failed(int err) {
    if (error_.empty()) setError(err);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    return {false, error_, errorNumber_};
}

WriteResult AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) return {false, error_, errorNumber_};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {true, {}};
}

WriteResult AtomicFile::commit() {
    if (fd_ < 0) return {false, error_, errorNumber_};
    if (fsync(fd_) != 0) return failed(errno);
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) return failed(errno);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return failed(errno);
    temp_.clear();
    return {true, {}};
}

WriteResult writeFileAtomic(const std::string& linkOrPath, std::string_view bytes) {
    AtomicFile file(linkOrPath);
    if (const WriteResult written = file.write(bytes); !written.ok) return written;
    return file.commit();
}

}  // namespace varnel::files
