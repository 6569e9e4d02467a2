/*
 * Picks the folder for the settings files. The overload taking an Environment decides from the
 * given facts alone; the one-argument form reads those facts from the process and then creates the
 * chosen folder, unless it is the program's own folder.
 */
#include "platform/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace varnel::settings {

namespace {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string homeFolder() {
    std::string home = environmentValue("HOME");
    if (!home.empty()) return home;
    // Without HOME, falls back to the password database's entry for the real user id.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// mkdir -p with owner-only permissions for every folder it creates.
void createPrivateFolders(const std::string& path) {
    // Calls mkdir on every prefix that ends before a slash, then on the whole path: "/a/b" makes
    // "/a", then "/a/b". mkdir's result is not checked, so folders that already exist are passed
    // over without complaint.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        mkdir(prefix.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

}  // namespace

bool isSystemProgramFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    // realpath resolves links and dots, so a linked path that leads to /usr/bin still matches.
    // When it fails, as for a missing folder, the text itself is compared with its trailing
    // slashes cut.
    const std::string real = realpath(folder.c_str(), resolved) ? std::string(resolved) : withoutTrailingSlash(folder);
    static constexpr const char* kSystemFolders[] = {
        "/bin",
        "/sbin",
        "/usr/bin",
        "/usr/sbin",
        "/usr/games",
        "/usr/local/bin",
        "/usr/local/sbin",
        "/usr/local/games",
#ifdef VARNEL_INSTALL_BINDIR
        VARNEL_INSTALL_BINDIR,
#endif
    };
    for (const char* system : kSystemFolders)
        if (real == system) return true;
    return false;
}

std::string directory(const std::string& programDirectory, const Environment& env) {
    const std::string program = withoutTrailingSlash(programDirectory);
    if (!program.empty() && env.programDirectoryWritable && !isSystemProgramFolder(program)) return program;
    std::string base;
    // Example: XDG_CONFIG_HOME "/x/" gives "/x/varnel"; a relative value with home "/home/u" gives
    // "/home/u/.config/varnel".
    if (!env.xdgConfigHome.empty() && env.xdgConfigHome.front() == '/')
        base = withoutTrailingSlash(env.xdgConfigHome);  // a relative value is to be ignored
    else if (!env.home.empty())
        base = withoutTrailingSlash(env.home) + "/.config";
    else
        return program;  // no home at all: writes beside the program, or fail and say so
    return base + "/varnel";
}

std::string directory(const std::string& programDirectory) {
    Environment env;
    env.xdgConfigHome = environmentValue("XDG_CONFIG_HOME");
    env.home = homeFolder();
    env.programDirectoryWritable = !programDirectory.empty() && access(programDirectory.c_str(), W_OK) == 0;
    const std::string folder = directory(programDirectory, env);
    // Comparing with the trimmed program folder keeps mkdir off the program's own folder,
    // including the fallback used when there is no home.
    if (folder != withoutTrailingSlash(programDirectory)) createPrivateFolders(folder);
    return folder;
}

}  // namespace varnel::settings
