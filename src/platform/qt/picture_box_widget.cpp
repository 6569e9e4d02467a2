#include "platform/qt/picture_box_widget.h"

#include <algorithm>

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "platform/qt/qt_picture_checker.h"
#include "platform/qt/qt_window_host.h"

namespace varnel::qt {

PictureBoxWidget::PictureBoxWidget(QtWindowHost& host, ControlId id, QWidget* parent)
    : QWidget(parent), host_(host), id_(id) {
    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { nextFrame(); });
}

PictureBoxWidget::~PictureBoxWidget() { clear(); }

void PictureBoxWidget::clear() {
    frameTimer_.stop();
    gif_.reset();  // it reads the bytes, so it goes first
    buffer_.close();
    bytes_ = QByteArray();
    still_ = QImage();
    shownOffset_ = QPoint();
    fullSize_ = QSize();
    fromDesign_ = false;
}

void PictureBoxWidget::sync() {
    const Control* c = host_.model().find(id_);
    if (!c) {
        clear();
        shownData_.reset();
        return;
    }
    if (c->pictureData() == shownData_ && c->picture() == shownName_ && c->displayMode() == mode_ &&
        size() == shownBoxSize_)
        return;
    clear();
    shownData_ = c->pictureData();
    shownName_ = c->picture();
    mode_ = c->displayMode();
    shownBoxSize_ = size();
    // The model's bytes are used where they lie; shownData_ keeps them alive meanwhile.
    if (shownData_ && load(QByteArray::fromRawData(shownData_->data(), qsizetype(shownData_->size())))) return;
    if (!shownName_.empty() && load(designPictureBytes(shownName_))) fromDesign_ = true;
}

QByteArray PictureBoxWidget::designPictureBytes(const std::string& name) const {
    for (const char* ext : {".gif", ".png"}) {
        QFile file(host_.pictures().directory() + '/' + QString::fromStdString(name) + QLatin1String(ext));
        // QIODevice::read(n) reserves all n bytes before it reads: asked for no more than
        // the file holds, it does not reserve the whole limit for a picture of a few kB.
        if (file.open(QIODevice::ReadOnly))
            return file.read(std::min(file.size(), qint64(kMaxPictureFileBytes)));
    }
    return {};
}

QPoint PictureBoxWidget::origin() const {
    if (mode_ == 2) return {(width() - fullSize_.width()) / 2, (height() - fullSize_.height()) / 2};
    return {0, 0};
}

QRect PictureBoxWidget::visiblePart() const {
    // Tiled (mode 1), a picture smaller than the box repeats whole; a larger one is cut
    // at the box's size from its top-left corner, as mode 0 shows it.
    return QRect(-origin(), size()).intersected(QRect(QPoint(), fullSize_));
}

void PictureBoxWidget::nextFrame() {
    if (!gif_ || !gif_->advance()) return;
    update();
    frameTimer_.start(gif_->delayMs());
}

bool PictureBoxWidget::load(const QByteArray& bytes) {
    // The header's size is checked before anything is decoded.
    const PictureCheck check = QtPictureChecker::check(bytes);
    if (!check.ok()) return false;
    fullSize_ = QSize(check.width, check.height);
    bytes_ = bytes;
    buffer_.setBuffer(&bytes_);
    if (!buffer_.open(QIODevice::ReadOnly)) {
        clear();
        return false;
    }
    QImageReader reader(&buffer_);
    const QRect visible = visiblePart();
    if (reader.format() == "gif") {
        // Every GIF is played by frames composed only where the box shows it.
        gif_ = GifAnimation::open(bytes_, visible);
        if (!gif_) {
            clear();
            return false;
        }
        shownOffset_ = visible.topLeft();
        if (gif_->animates()) frameTimer_.start(gif_->delayMs());
        return true;
    }

    // A still picture: only the part the box shows is kept, and for a picture larger than
    // the box, decoded when the format can (a large photo then costs little memory).
    const bool part = fullSize_.width() >= width() && fullSize_.height() >= height() && !visible.isEmpty();
    buffer_.seek(0);
    QImageReader stillReader(&buffer_);
    QImage image;
    if (part && stillReader.supportsOption(QImageIOHandler::ClipRect)) {
        stillReader.setClipRect(visible);
        image = stillReader.read();
    } else {
        image = stillReader.read();
        if (part && !image.isNull()) image = image.copy(visible);
    }
    const QSize full = fullSize_;
    clear();  // the bytes are no longer needed
    if (image.isNull()) return false;
    fullSize_ = full;
    still_ = image;
    shownOffset_ = part ? visible.topLeft() : QPoint();
    return true;
}

void PictureBoxWidget::paintEvent(QPaintEvent*) {
    sync();
    if (!showsPicture()) return;
    const QImage& frame = gif_ ? gif_->frame() : still_;
    if (frame.isNull()) return;
    QPainter p(this);
    if (mode_ == 1) {
        // Tiled from the top-left corner; a part cut from a picture larger than the box
        // already covers it.
        p.drawTiledPixmap(rect(), QPixmap::fromImage(frame));
    } else {
        // Centred for 2, at the top-left corner for 0 and every other value.
        p.drawImage(origin() + shownOffset_, frame);
    }
}

}  // namespace varnel::qt
