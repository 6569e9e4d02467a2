// config.ini as the keyboard reads and writes it: the user's own file, and beside the
// program a copy it may have come with (a gift prepared with pictures and a greeting)
// whose folder is read-only, so that the user's file lives elsewhere.
//
// A value comes from the user's file when the key is there (even empty), otherwise from
// the copy beside the program. Writes go to the user's file only; the first one, while
// the user has no file yet, starts it as a copy of the one beside the program, so that
// nothing the copy came with is lost.
#pragma once

#include <string>

#include "platform/files.h"

namespace varnel::settings {

struct ConfigFile {
    std::string path;      // the user's config.ini
    std::string fallback;  // the one beside the program, or empty when there is none other

    // `fallback` when it is a regular file other than `path`, else empty.
    static ConfigFile at(const std::string& path, const std::string& besideProgram);

    std::string read(const std::string& section, const std::string& key) const;
    files::WriteResult write(const std::string& section, const std::string& key, const std::string& value) const;
};

}  // namespace varnel::settings
