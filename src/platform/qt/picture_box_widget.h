// A picture box on Qt: the bytes of a picture file from the model, placed by the display
// mode; a GIF plays as a movie. Only what the box can show is decoded, and the header is
// checked before anything is: a picture that cannot be shown leaves the box's design
// picture in its place.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMovie>
#include <QWidget>

#include <memory>
#include <string>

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

    bool showsPicture() const { return movie_ || !still_.isNull(); }
    bool showsDesignPicture() const { return showsPicture() && fromDesign_; }
    bool animates() const { return movie_ && movie_->frameCount() != 1; }
    int displayMode() const { return mode_; }
    QSize pictureSize() const { return fullSize_; }
    QSize decodedSize() const { return movie_ ? movie_->currentImage().size() : still_.size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void clear();
    bool load(const QByteArray& bytes);
    QByteArray designPictureBytes(const std::string& name) const;
    QPoint origin() const;  // where the whole picture's top-left corner lies in the box

    QtWindowHost& host_;
    ControlId id_;

    // What is shown, to notice when the model asks for something else.
    std::shared_ptr<const std::string> shownData_;
    std::string shownName_;
    int mode_ = 0;
    QSize shownBoxSize_;

    QByteArray bytes_;
    QBuffer buffer_;
    std::unique_ptr<QMovie> movie_;
    QImage still_;        // the part of a still picture that the box shows
    QPoint stillOffset_;  // that part's place in the whole picture
    QSize fullSize_;
    bool fromDesign_ = false;
};

}  // namespace varnel::qt
