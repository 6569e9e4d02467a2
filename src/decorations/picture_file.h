// Reading a picture file the user chose, whole, for a picture frame: only a regular file
// no larger than a picture box ever decodes, and never by blocking on a pipe or device.
#pragma once

#include <memory>
#include <string>

namespace varnel::decorations {

struct PictureFile {
    std::shared_ptr<const std::string> bytes;  // nullptr when the file gave none
    std::string problem;                       // why not, as the user reads it
};

PictureFile readPictureFile(const std::string& path);

}  // namespace varnel::decorations
