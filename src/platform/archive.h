// Single-file archives that keep the file's name (the registry tool's ".rbak" files).
#pragma once

#include <string>

namespace varnel {

struct ArchiveResult {
    bool ok = false;
    std::string path;   // decompress: the file it wrote
    std::string error;  // why it failed, in words a user can act on
};

class Archive {
public:
    virtual ~Archive() = default;
    // Packs the file `source` into `archive`, storing it under the source's own name. The
    // archive is written beside its place and renamed there: whole, or not there at all.
    virtual ArchiveResult compress(const std::string& source, const std::string& archive) = 0;
    // Unpacks the one file of `archive` into the folder `folder` under the last part of
    // the name it was stored with, whatever folders that name claims.
    virtual ArchiveResult decompress(const std::string& archive, const std::string& folder) = 0;
};

}  // namespace varnel
