/*
 * Reads a user-chosen picture file whole into shared bytes, or returns only a problem text the
 * user can read. The file is opened without blocking, then fstat on that same descriptor decides
 * whether it is a regular file within kMaxPictureFileBytes, and at most the size seen then is
 * read. Each failure closes the descriptor first and goes through failed(), which leaves bytes
 * null.
 */
#include "decorations/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/picture_check.h"
#include "platform/system_error_text.h"

namespace varnel::decorations {

namespace {

std::string openProblem(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return "找不到这个文件";
        case EACCES:
        case EPERM: return "没有读取这个文件的权限";
        case EISDIR: return "这是一个文件夹，不是图片文件";
        default: return "无法读取这个文件（" + systemErrorText(err) + "）";
    }
}

PictureFile failed(std::string problem) {
    PictureFile f;
    f.problem = std::move(problem);
    return f;
}

}  // namespace

PictureFile readPictureFile(const std::string& path) {
    // An empty path is reported as a missing file rather than passed to open.
    if (path.empty()) return failed(openProblem(ENOENT));
    // Non-blocking, so that a named pipe put where the picture was cannot hang the window.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(openProblem(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return failed(openProblem(err));
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return failed(openProblem(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return failed("这不是一个普通文件");
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxPictureFileBytes) {
        close(fd);
        // The cap is shown in whole MiB: a cap of 8388608 bytes reads as 8.
        return failed("文件太大（超过 " + std::to_string(kMaxPictureFileBytes >> 20) + " MB）");
    }
    auto bytes = std::make_shared<std::string>();
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // A file that grows while it is read is cut at the size it had: the cap holds.
    while (done < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            // An interrupted read is retried; any other error ends the read with the open-style
            // message.
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return failed(openProblem(err));
        }
        // End of file before the size fstat gave means the file shrank; the resize below keeps
        // only what was read.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes->resize(done);
    if (bytes->empty()) return failed("文件是空的");
    PictureFile f;
    f.bytes = std::move(bytes);
    return f;
}

}  // namespace varnel::decorations
