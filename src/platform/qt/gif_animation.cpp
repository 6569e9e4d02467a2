/*
 * Decodes a GIF through giflib one frame at a time, feeding it the held bytes through the read
 * callback with readAt_ as the shared cursor, and composes each frame onto a window-sized canvas
 * whose copy is stored in frames_. open creates the decoder and must decode the first frame. After
 * that, advance serves stored frames and calls decodeNext only when they run out. decodeNext
 * applies the previous frame's disposal before drawing the next frame. It closes the decoder at
 * the end, on an error or at a bound, after which playback loops over the frames already stored.
 */
#include "platform/qt/gif_animation.h"

#include <algorithm>
#include <cstring>

namespace varnel::qt {

namespace {

constexpr int kGraphicControl = 0xF9;
constexpr int kApplication = 0xFF;

// Rows in the order an interlaced image stores them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(std::size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // For height 10, interlaced, this yields 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = first; y < height; y += step) rows.push_back(y);
    return rows;
}

}  // namespace

// giflib's input callback: copies at most length bytes from readAt_ and returns fewer when the
// bytes run short, 0 at the end. For example, with 100 bytes, readAt_ 95 and length 10, it copies
// 5.
int GifAnimation::read(GifFileType* gif, GifByteType* into, int length) {
    // UserData is the GifAnimation that open passed to DGifOpen.
    auto* self = static_cast<GifAnimation*>(gif->UserData);
    const qsizetype n = std::min<qsizetype>(length, self->bytes_.size() - self->readAt_);
    if (n <= 0) return 0;
    std::memcpy(into, self->bytes_.constData() + self->readAt_, std::size_t(n));
    self->readAt_ += n;
    return int(n);
}

GifAnimation::GifAnimation(const QByteArray& bytes, QRect window) : bytes_(bytes), window_(window) {}

GifAnimation::~GifAnimation() { closeDecoder(); }

void GifAnimation::closeDecoder() {
    if (!decoder_) return;
    int error = 0;
    DGifCloseFile(decoder_, &error);
    decoder_ = nullptr;
    // Only the composing state goes; frames_ stays so the animation can keep playing.
    line_ = {};
    canvas_ = QImage();
    beforeLast_ = QImage();
}

std::unique_ptr<GifAnimation> GifAnimation::open(const QByteArray& bytes, QRect window) {
    if (window.isEmpty()) return nullptr;
    std::unique_ptr<GifAnimation> gif(new GifAnimation(bytes, window));
    int error = 0;
    // DGifOpen already reads the header through read, advancing readAt_.
    gif->decoder_ = DGifOpen(gif.get(), &GifAnimation::read, &error);
    if (!gif->decoder_) return nullptr;
    gif->canvas_ = QImage(window.size(), QImage::Format_ARGB32_Premultiplied);
    if (gif->canvas_.isNull()) return nullptr;
    gif->canvas_.fill(Qt::transparent);
    // Returning null here destroys gif, whose destructor closes the decoder.
    if (!gif->decodeNext()) return nullptr;
    return gif;
}

qsizetype GifAnimation::cachedBytes() const {
    qsizetype total = 0;
    for (const Frame& f : frames_) total += f.image.sizeInBytes();
    return total;
}

bool GifAnimation::decodeNext() {
    if (!decoder_) return false;
    GifFileType* gif = decoder_;
    // Reset on every call, so a graphic control extension applies only to the image that follows
    // it; without one, nothing is transparent and the delay is zero.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            bool netscape = false;
            // block[0] is the sub-block's length; its data starts at block + 1.
            if (block && code == kGraphicControl) DGifExtensionToGCB(block[0], block + 1, &control);
            if (block && code == kApplication && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
                netscape = true;
            bool failed = false;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    failed = true;
                    break;
                }
                // NETSCAPE sub-block 1 holds a little-endian loop count, where 0 means for ever.
                // For example, bytes 1, 5, 0 give repeats_ 5.
                if (netscape && block && block[0] >= 3 && block[1] == 1) {
                    const int count = block[2] | (block[3] << 8);
                    repeats_ = count == 0 ? -1 : count;
                    netscape = false;
                }
            }
            if (failed) break;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;

        const GifImageDesc& desc = gif->Image;
        const long long pixels = static_cast<long long>(desc.Width) * desc.Height;
        // The canvas size counts the copy this frame will add to frames_.
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > kMaxPictureSide || desc.Height > kMaxPictureSide ||
            decodedPixels_ + pixels > kMaxDecodedPixels || cachedBytes() + canvas_.sizeInBytes() > kMaxCachedBytes)
            break;
        decodedPixels_ += pixels;
        const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;

        // The last frame's disposal, before this one is drawn over it.
        if (lastDisposal_ == DISPOSE_BACKGROUND) {
            // As browsers do: the frame's rectangle becomes transparent, not the background colour.
            for (int y = lastRect_.top(); y <= lastRect_.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(canvas_.scanLine(y)) + lastRect_.left(), lastRect_.width(), 0u);
        } else if (lastDisposal_ == DISPOSE_PREVIOUS && !beforeLast_.isNull()) {
            canvas_ = beforeLast_;
        }
        // Taken before drawing, so this frame's "restore to previous" returns the canvas to how it
        // was beneath it.
        beforeLast_ = control.DisposalMode == DISPOSE_PREVIOUS ? canvas_.copy() : QImage();

        // The frame's rows, in the order stored, each drawn where it meets the window.
        const QRect frameRect(desc.Left, desc.Top, desc.Width, desc.Height);
        // For a window at (100,100) of size 81x81 and a frame at (90,120) of size 50x10, drawn is
        // (0,20) of size 40x10.
        const QRect drawn = frameRect.intersected(window_).translated(-window_.topLeft());
        line_.resize(std::size_t(desc.Width));
        bool failed = false;
        int rows = 0;
        for (int y : rowOrder(desc.Height, desc.Interlace)) {
            if (DGifGetLine(gif, line_.data(), desc.Width) == GIF_ERROR) {
                failed = true;
                break;
            }
            ++rows;
            const int canvasY = desc.Top + y - window_.top();
            if (canvasY < drawn.top() || canvasY > drawn.bottom()) continue;
            auto* row = reinterpret_cast<QRgb*>(canvas_.scanLine(canvasY));
            for (int x = drawn.left(); x <= drawn.right(); ++x) {
                // Maps the canvas column back to the frame's column: here x 0 reads line_[10].
                const int index = line_[std::size_t(x + window_.left() - desc.Left)];
                if (index == control.TransparentColor) continue;
                // An index outside the palette, or with no palette at all, is drawn transparent.
                if (!colours || index >= colours->ColorCount) {
                    row[x] = 0;
                    continue;
                }
                const GifColorType& c = colours->Colors[index];
                row[x] = qRgb(c.Red, c.Green, c.Blue);
            }
        }
        if (failed && rows == 0 && frames_.empty()) break;  // not a row of the first frame: no picture
        // Rows are drawn before this check, so a frame that broke partway is still stored.
        lastRect_ = drawn.isEmpty() ? QRect() : drawn;
        lastDisposal_ = control.DisposalMode;
        // DelayTime is in hundredths of a second. For example, 2 gives 20 ms, which is kept, while
        // 1 gives 10 ms, which becomes 100.
        const int delay = control.DelayTime * 10;
        frames_.push_back({canvas_.copy(), delay < kMinDelayMs ? kShortDelayMs : delay});
        if (failed) closeDecoder();  // a broken frame ends what can be read, but shows as far as it went
        return true;
    }
    closeDecoder();
    return false;
}

bool GifAnimation::advance() {
    if (current_ + 1 < frames_.size()) {
        ++current_;
        return true;
    }
    // During the first pass, frames are decoded only when they are due.
    if (decoder_ && decodeNext()) {
        ++current_;
        return true;
    }
    // The end of a play: again from the first frame, as often as the file says.
    ++played_;
    // With repeats_ 2, plays 1 and 2 restart, and played_ 3 stops the animation with current_
    // still on the last frame; a single frame never restarts.
    if (frames_.size() < 2 || (repeats_ >= 0 && played_ > repeats_)) return false;
    current_ = 0;
    return true;
}

}  // namespace varnel::qt
