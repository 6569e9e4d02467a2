// An animated GIF as a picture box shows it: each frame decoded at its own rectangle and
// composed only inside the part of the picture the box shows (the window), and kept. The
// first pass decodes a frame when it is due; after it the animation plays from the frames
// kept, decoding nothing. A 4096 x 4096 GIF in an 81 x 81 box thus costs what 81 x 81
// frames do once its frames are decoded, never a canvas of the whole picture.
//
// Time and memory are bounded by what is shown: at most kMaxDecodedPixels are decoded per
// GIF (frame sizes added up) and kMaxCachedBytes kept; beyond either, the animation loops
// over the frames it has.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <gif_lib.h>

#include <memory>
#include <vector>

#include "platform/picture_check.h"

namespace varnel::qt {

class GifAnimation {
public:
    static constexpr long long kMaxDecodedPixels = 8 * kMaxPicturePixels;
    static constexpr qsizetype kMaxCachedBytes = qsizetype(16) << 20;
    // Browsers give a frame that asks for less than this the usual 100 ms.
    static constexpr int kMinDelayMs = 20;
    static constexpr int kShortDelayMs = 100;

    // `bytes` must stay alive and unchanged while the animation lives. `window`: the part
    // of the picture (in its logical screen's coordinates) to compose. Nothing when the
    // bytes are no GIF or not even the first frame can be decoded.
    static std::unique_ptr<GifAnimation> open(const QByteArray& bytes, QRect window);
    ~GifAnimation();
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;

    // The frame to show now (window-sized, with transparency), and how long it stays.
    const QImage& frame() const { return frames_[current_].image; }
    int delayMs() const { return frames_[current_].delayMs; }
    // Moves on to the next frame; false when the animation has played its loops and stays
    // on its last frame.
    bool advance();
    // More than one frame, or more to come.
    bool animates() const { return frames_.size() > 1 || decoder_; }
    // Frames are still decoded from the file (the first pass is under way).
    bool decoding() const { return decoder_ != nullptr; }

    QRect window() const { return window_; }
    int framesDecoded() const { return int(frames_.size()); }
    qsizetype cachedBytes() const;

private:
    struct Frame {
        QImage image;
        int delayMs = kShortDelayMs;
    };

    GifAnimation(const QByteArray& bytes, QRect window);
    // Decodes the next frame of the file into frames_; false at the end of the file, at an
    // error, or at a bound (the decoder is then closed).
    bool decodeNext();
    void closeDecoder();
    static int read(GifFileType* gif, GifByteType* into, int length);

    const QByteArray& bytes_;
    qsizetype readAt_ = 0;
    GifFileType* decoder_ = nullptr;
    QRect window_;
    QImage canvas_;      // the window as composed so far
    QImage beforeLast_;  // the canvas before the last frame, for "restore to previous"
    QRect lastRect_;     // the last frame's rectangle in the window, for its disposal
    int lastDisposal_ = 0;
    long long decodedPixels_ = 0;
    int repeats_ = 0;  // plays after the first: the NETSCAPE loop count, -1 for ever
    int played_ = 0;   // plays finished
    std::vector<Frame> frames_;
    std::size_t current_ = 0;
    std::vector<GifByteType> line_;
};

}  // namespace varnel::qt
