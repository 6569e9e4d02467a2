// A GIF89a writer: Qt reads GIF but cannot write it, and the keys must be GIF.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

namespace varnel::picgen {

// An image as palette indices, the form a GIF stores.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<QRgb> palette;          // opaque colours, 1 to 256 of them
    std::vector<std::uint8_t> pixels;   // row by row, indices into the palette

    QRgb at(int x, int y) const { return palette[pixels[std::size_t(y) * width + x]]; }
};

// Builds the palette from the image's own colours. With more than 256 colours they are
// reduced by median cut, and each palette entry is a colour the image really has (the one
// nearest its group's mean), so a colour the image avoids never appears after reduction.
IndexedImage toIndexed(const QImage& image);

// A complete GIF89a file: one frame, a global palette, LZW-compressed.
QByteArray encodeGif(const IndexedImage& image);

// Frames of one size sharing one palette, built from all their colours together.
struct IndexedAnimation {
    int width = 0;
    int height = 0;
    std::vector<QRgb> palette;
    std::vector<std::vector<std::uint8_t>> frames;  // each row by row, indices into the palette

    IndexedImage frame(std::size_t i) const { return {width, height, palette, frames[i]}; }
};
IndexedAnimation toIndexedAnimation(const std::vector<QImage>& frames);

// A complete animated GIF89a file: every frame whole, shown for `delayCentiseconds`, the
// whole looping for ever.
QByteArray encodeAnimatedGif(const IndexedAnimation& animation, int delayCentiseconds);

}  // namespace varnel::picgen
