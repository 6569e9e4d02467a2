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
    QSize size = reader.size();
    if (!size.isValid()) return {};
    if (format == "gif" && bytes.size() >= 10) {
        // The reader gives the first frame's size, but a GIF is decoded onto its whole
        // screen, which the header gives: a tiny frame on a huge screen is a huge picture.
        const auto le16 = [&](int i) { return int(uchar(bytes[i])) | int(uchar(bytes[i + 1])) << 8; };
        size = size.expandedTo(QSize(le16(6), le16(8)));
    }
    return checkPictureSize(size.width(), size.height());
}

}  // namespace varnel::qt
