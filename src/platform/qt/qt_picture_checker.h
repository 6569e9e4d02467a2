// The picture check on Qt: the image reader's own idea of the format and size, read from
// the header alone.
#pragma once

#include <QByteArray>

#include "platform/picture_check.h"

namespace varnel::qt {

class QtPictureChecker final : public PictureChecker {
public:
    PictureCheck check(std::string_view bytes) const override;
    static PictureCheck check(const QByteArray& bytes);
};

}  // namespace varnel::qt
