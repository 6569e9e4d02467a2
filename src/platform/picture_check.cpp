/*
 * Sorts a header's claimed size into None, NotAPicture or TooLarge, checking each side before the
 * pixel count.
 */
#include "platform/picture_check.h"

namespace varnel {

PictureCheck checkPictureSize(int width, int height) {
    PictureCheck result;
    result.width = width;
    result.height = height;
    if (width <= 0 || height <= 0) {
        result.problem = PictureProblem::NotAPicture;
    } else if (width > kMaxPictureSide || height > kMaxPictureSide ||
               static_cast<long long>(width) * height > kMaxPicturePixels) {
        result.problem = PictureProblem::TooLarge;
    } else {
        result.problem = PictureProblem::None;
    }
    return result;
}

}  // namespace varnel
