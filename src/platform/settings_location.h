// Where the keyboard keeps its settings files (config.ini, sound.ini).
#pragma once

#include <string>

namespace varnel::settings {

// The program's own folder when the user can write to it and it is not a system folder of
// programs (a portable copy, or the build folder): the settings then travel with it.
// Otherwise $XDG_CONFIG_HOME/varnel, or ~/.config/varnel, created owner-only when missing.
// With no home folder at all, the program's folder after all. When the folder cannot be
// created, writes there fail with a clear error.
std::string directory(const std::string& programDirectory);

// The same, with the environment and the writability check supplied by the caller, so a
// test can try every case without touching the real home folder.
struct Environment {
    std::string xdgConfigHome;  // empty when unset
    std::string home;           // empty when unset
    bool programDirectoryWritable = false;
};
std::string directory(const std::string& programDirectory, const Environment& env);

// True for the folders a package manager installs programs into (/usr/bin, /usr/local/bin,
// ...), where settings must never be written even by root.
bool isSystemProgramFolder(const std::string& folder);

}  // namespace varnel::settings
