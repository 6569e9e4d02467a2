// A picture box on Qt: the bytes of a picture file from the model, placed by the display
// mode; an animated GIF plays. Only what the box can show is decoded and kept (see
// gif_animation.h for GIFs), and the header is checked before anything is: a picture that
// cannot be shown leaves the box's design picture in its place.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "platform/qt/gif_animation.h"
#include "platform/window_model.h"

namespace varnel::qt {

class QtWindowHost;

class PictureBoxWidget final : public QWidget {
public:
    PictureBoxWidget(QtWindowHost& host, ControlId id, QWidget* parent);
    ~PictureBoxWidget() override;

    // Brings the shown picture up to date with the model. Painting does this by itself;
    // tests call it to look without painting.
    void sync();

    bool showsPicture() const { return gif_ || !still_.isNull(); }
    bool showsDesignPicture() const { return showsPicture() && fromDesign_; }
    bool animates() const { return gif_ && gif_->animates(); }
    int displayMode() const { return mode_; }
    // The picture's size as its header gives it, and the size of what is decoded and kept
    // of it (of each frame, for a GIF).
    QSize pictureSize() const { return fullSize_; }
    QSize decodedSize() const { return gif_ ? gif_->window().size() : still_.size(); }
    // A GIF's frames decoded so far, and the bytes they take.
    int framesDecoded() const { return gif_ ? gif_->framesDecoded() : 0; }
    qsizetype cachedBytes() const { return gif_ ? gif_->cachedBytes() : still_.sizeInBytes(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void clear();
    bool load(const QByteArray& bytes);
    QByteArray designPictureBytes(const std::string& name) const;
    QPoint origin() const;      // where the whole picture's top-left corner lies in the box
    QRect visiblePart() const;  // the part of the whole picture the box shows
    void nextFrame();

    QtWindowHost& host_;
    ControlId id_;

    // What is shown, to notice when the model asks for something else.
    std::shared_ptr<const std::string> shownData_;
    std::string shownName_;
    int mode_ = 0;
    QSize shownBoxSize_;

    QByteArray bytes_;
    QBuffer buffer_;
    std::unique_ptr<GifAnimation> gif_;  // reads bytes_ while it decodes
    QTimer frameTimer_;
    QImage still_;        // the part of a still picture that the box shows
    QPoint shownOffset_;  // the place in the whole picture of the part kept (still or GIF)
    QSize fullSize_;
    bool fromDesign_ = false;
};

}  // namespace varnel::qt
