#include "platform/posix/private_temp_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system_error_text.h"

namespace varnel::posix {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool isAbsolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

// A folder of ours that nobody else may enter: the user's runtime folder qualifies only so.
bool isOwnPrivateFolder(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Creates the folders of `p` that are missing, owner-only; the ones there stay as they are.
bool makeFolders(const std::string& p, std::string& error) {
    for (std::size_t slash = p.find('/', 1);; slash = p.find('/', slash + 1)) {
        const std::string part = p.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "无法创建文件夹 " + part + "：" + systemErrorText(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// `p` must be a folder (not a link to one), belong to us and be open to nobody else. One
// of ours that others may enter is closed; it is checked again through the opened folder,
// so that a swap between the look and the change cannot fool us.
bool checkPrivate(const std::string& p, std::string& error) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) {
        error = "无法使用文件夹 " + p + "：" + systemErrorText(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = p + " 不是文件夹，而是一个链接或文件；请删除它后再试";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "文件夹 " + p + " 属于另一个用户";
        return false;
    }
    if ((st.st_mode & 07777) == 0700) return true;
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    const bool ok = fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                    opened.st_uid == geteuid() && fchmod(fd, 0700) == 0;
    if (fd >= 0) close(fd);
    if (!ok) error = "无法把文件夹 " + p + " 设为只有您自己能进入";
    return ok;
}

}  // namespace

PrivateTempFolder PrivateTempFolder::fromEnvironment() {
    std::string cache = env("XDG_CACHE_HOME");
    if (!isAbsolute(cache)) {
        std::string home = env("HOME");
        if (!isAbsolute(home)) {
            if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
        }
        cache = isAbsolute(home) ? home + "/.cache" : "";
    }
    return PrivateTempFolder(env("XDG_RUNTIME_DIR"), cache);
}

std::optional<std::string> PrivateTempFolder::path(std::string* error) {
    std::string why;
    std::string folder;
    if (isAbsolute(runtimeDir_) && isOwnPrivateFolder(runtimeDir_)) {
        folder = runtimeDir_ + "/varnel";
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder.clear();
    }
    if (folder.empty()) {
        if (!isAbsolute(cacheDir_)) {
            if (error) *error = "没有存放临时文件的个人文件夹（没有设置 HOME）";
            return std::nullopt;
        }
        folder = cacheDir_ + "/varnel/temp";
        if (!makeFolders(folder, why)) {
            if (error) *error = why;
            return std::nullopt;
        }
    }
    if (!checkPrivate(folder, why)) {
        if (error) *error = why;
        return std::nullopt;
    }
    return folder + "/";
}

}  // namespace varnel::posix
