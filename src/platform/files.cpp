#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnel::files {

std::optional<std::string> readWholeFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "read error";
        return std::nullopt;
    }
    return std::move(out).str();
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

WriteResult writeFileAtomic(const std::string& linkOrPath, std::string_view bytes) {
    WriteResult result;
    int linkError = 0;
    const std::optional<std::string> target = finalTarget(linkOrPath, linkError);
    if (!target) {
        result.error = std::strerror(linkError);
        return result;
    }
    const std::string& path = *target;
    if (path.empty() || nameOf(path).empty()) {
        result.error = std::strerror(EISDIR);
        return result;
    }
    std::string temp = directoryOf(path) + "/." + nameOf(path) + ".XXXXXX";
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    const int fd = mkstemp(templ.data());
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    temp.assign(templ.data());
    auto fail = [&](int err) {
        result.error = std::strerror(err);
        close(fd);
        unlink(temp.c_str());
        return result;
    };
    // The new file gets the permissions of the one it replaces, or the usual ones.
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return fail(errno);
    if (close(fd) != 0) {
        result.error = std::strerror(errno);
        unlink(temp.c_str());
        return result;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        result.error = std::strerror(errno);
        unlink(temp.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace varnel::files
