// Whether the front end can show the bytes of a picture file in a picture box. The
// subsystems ask before the bytes go into the window model, so that a file that is no
// picture, or whose header claims a size that would take the machine's memory, is turned
// down with a reason the user can act on, and is never decoded.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnel {

enum class PictureProblem {
    None,
    NotAPicture,  // not a JPG, GIF, BMP or PNG file, or its header is broken
    TooLarge,     // the header claims more pixels than a picture box decodes
};

struct PictureCheck {
    PictureProblem problem = PictureProblem::NotAPicture;
    int width = 0, height = 0;  // as the header gives them, when it could be read
    bool ok() const { return problem == PictureProblem::None; }
};

// A picture is decoded whole, one 32-bit pixel each (and an animated GIF keeps a frame or
// two besides), so its size is bounded before anything is decoded: 4096 x 4096 is 64 MiB.
// A phone photo of 12 million pixels fits; a header claiming 20000 x 20000 does not.
inline constexpr long long kMaxPicturePixels = 4096LL * 4096;
inline constexpr int kMaxPictureSide = 16384;
// Files are read whole into memory: a 4096 x 4096 JPG or GIF is far below this.
inline constexpr std::size_t kMaxPictureFileBytes = std::size_t(64) << 20;

// The verdict for a picture of the size its header gives.
PictureCheck checkPictureSize(int width, int height);

class PictureChecker {
public:
    virtual ~PictureChecker() = default;
    // Reads only the header: the format and the size.
    virtual PictureCheck check(std::string_view bytes) const = 0;
};

}  // namespace varnel
