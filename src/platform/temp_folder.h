// The folder for the program's scratch files: the user's own, not a place that another
// user of the machine could create first or point elsewhere.
#pragma once

#include <optional>
#include <string>

namespace varnel {

class TempFolder {
public:
    virtual ~TempFolder() = default;
    // The folder's path, ending with "/"; nothing, with `error` set, when no safe folder
    // can be had. Safe to call from any thread.
    virtual std::optional<std::string> path(std::string* error = nullptr) = 0;
};

}  // namespace varnel
