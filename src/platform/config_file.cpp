/*
 * Reads and writes single settings of the user's config.ini through the ini helpers. Reads fall
 * back to the copy beside the program, and that copy seeds the user's file before its first write.
 * at() decides once whether there is a fallback; read() and write() then use only the two paths it
 * stored.
 */
#include "platform/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/ini_file.h"

namespace varnel::settings {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    // Any lstat failure other than ENOENT counts as existing, and so does a dangling link. A name
    // that cannot be checked is therefore never overwritten with the copy.
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // Matching device and inode means two names for one file, such as through a link. The answer
    // is false when either stat fails.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ConfigFile ConfigFile::at(const std::string& path, const std::string& besideProgram) {
    ConfigFile file{path, {}};
    // The string comparison catches identical names, and sameFile catches different names for the
    // same file. When `path` does not exist yet, sameFile is false, so the fallback is kept.
    if (besideProgram != path && isRegularFile(besideProgram) && !sameFile(path, besideProgram))
        file.fallback = besideProgram;
    return file;
}

std::string ConfigFile::read(const std::string& section, const std::string& key) const {
    // lookup tells a key that is present but empty from one that is absent. An empty value in the
    // user's file therefore hides the copy's value.
    if (std::optional<std::string> own = ini::lookup(path, section, key)) return *own;
    if (fallback.empty()) return {};
    return ini::read(fallback, section, key);
}

files::WriteResult ConfigFile::write(const std::string& section, const std::string& key,
                                     const std::string& value) const {
    if (!fallback.empty() && !exists(path)) {
        // Byte for byte: the copy's GBK text, comments and order stay as they were.
        std::string why;
        const std::optional<std::string> bytes = files::readWholeFile(fallback, ini::kMaxFileBytes, &why);
        // When the copy cannot be read, the copy step is skipped and ini::write starts the user's
        // file afresh.
        if (bytes) {
            const files::WriteResult copied = files::writeFileAtomic(path, *bytes);
            if (!copied.ok) return copied;
        }
    }
    return ini::write(path, section, key, value);
}

}  // namespace varnel::settings
