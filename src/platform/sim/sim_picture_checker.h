// The picture check of the virtual-time platform: reads the size from the header of a
// JPG, GIF, BMP or PNG file by itself, so tests use tiny files that only have a header.
#pragma once

#include "platform/picture_check.h"

namespace varnel::sim {

class SimPictureChecker final : public PictureChecker {
public:
    PictureCheck check(std::string_view bytes) const override;
};

}  // namespace varnel::sim
