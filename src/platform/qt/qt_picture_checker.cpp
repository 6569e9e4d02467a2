#include "platform/qt/qt_picture_checker.h"

#include <QBuffer>
#include <QImageReader>

namespace varnel::qt {

PictureCheck QtPictureChecker::check(std::string_view bytes) const {
    return check(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

PictureCheck QtPictureChecker::check(const QByteArray& bytes) {
    QByteArray data = bytes;  // shares the bytes; the buffer only reads them
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    if (!reader.canRead()) return {};
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "jpg" && format != "gif" && format != "bmp" && format != "png") return {};
    const QSize size = reader.size();
    if (!size.isValid()) return {};
    return checkPictureSize(size.width(), size.height());
}

}  // namespace varnel::qt
