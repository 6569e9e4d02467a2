/*
 * Turns Qt images into GIF89a bytes. toIndexed reduces a picture to at most 256 colours by median
 * cut and maps every pixel to a palette index; encodeGif then writes the header, the global colour
 * table and one LZW-compressed image. For animations, toIndexedAnimation quantises all frames
 * together so they share one palette, and encodeAnimatedGif adds the looping extension and a
 * graphic control block before each frame. CodeWriter sits under appendImage, packing the
 * variable-width codes into the byte sub-blocks GIF expects.
 */
#include "gif_writer.h"

#include <algorithm>
#include <array>
#include <map>

#include <QPainter>

namespace varnel::picgen {

namespace {

// One distinct colour in the image and how many pixels have it.
struct Entry {
    QRgb colour;
    int count;
};

// ch 0 is red and 1 is green; any other value gives blue.
int channel(QRgb c, int ch) { return ch == 0 ? qRed(c) : ch == 1 ? qGreen(c) : qBlue(c); }

// One median-cut box: a slice of the colour list.
struct Box {
    // A half-open range [begin, end) of entries; measure fills in widestChannel and range.
    std::size_t begin, end;
    int widestChannel = 0;
    int range = 0;
};

void measure(Box& box, const std::vector<Entry>& entries) {
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            lo[ch] = std::min(lo[ch], channel(entries[i].colour, ch));
            hi[ch] = std::max(hi[ch], channel(entries[i].colour, ch));
        }
    // Starting at -1 lets the first channel always win; on a tie the lower channel keeps it. For
    // example, spreads of 10, 40 and 40 choose green.
    box.range = -1;
    for (int ch = 0; ch < 3; ++ch)
        if (hi[ch] - lo[ch] > box.range) box.range = hi[ch] - lo[ch], box.widestChannel = ch;
}

// The box's colour: the member nearest the count-weighted mean.
QRgb representative(const Box& box, const std::vector<Entry>& entries) {
    double sum[3] = {0, 0, 0}, total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        for (int ch = 0; ch < 3; ++ch) sum[ch] += double(channel(entries[i].colour, ch)) * entries[i].count;
        total += entries[i].count;
    }
    // Returns an existing member, not the mean itself, so the palette holds only colours that
    // occur in the image.
    QRgb best = entries[box.begin].colour;
    double bestDistance = 1e18;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        double d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const double diff = channel(entries[i].colour, ch) - sum[ch] / total;
            d += diff * diff;
        }
        if (d < bestDistance) bestDistance = d, best = entries[i].colour;
    }
    return best;
}

// Packs LZW codes least significant bit first into 255-byte sub-blocks.
class CodeWriter {
public:
    // Keeps a reference to out, so the array must outlive the writer.
    explicit CodeWriter(QByteArray& out) : out_(out) {}
    void put(int code, int bits) {
        // Bits queue low-first in acc_. count_ stays below 8 between calls and codes are at most
        // 12 bits, so the sum fits in 32 bits. For example, put(4, 3) from empty leaves 0b100 with
        // count 3 and writes no byte yet.
        acc_ |= std::uint32_t(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            byte(char(acc_ & 0xff));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    // Call finish once, after the last put. It writes the partial last byte, the last block, and
    // then a zero-length block that ends the data.
    void finish() {
        if (count_ > 0) byte(char(acc_ & 0xff));
        flushBlock();
        out_.append('\0');  // block terminator
    }

private:
    void byte(char b) {
        block_.append(b);
        // GIF sub-blocks carry one length byte, so a block is written out as soon as it reaches
        // 255 bytes.
        if (block_.size() == 255) flushBlock();
    }
    void flushBlock() {
        if (block_.isEmpty()) return;
        out_.append(char(block_.size()));
        out_.append(block_);
        block_.clear();
    }
    QByteArray& out_;
    QByteArray block_;
    std::uint32_t acc_ = 0;
    int count_ = 0;
};

// Little-endian, as every GIF 16-bit field is.
void put16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

}  // namespace

IndexedImage toIndexed(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    IndexedImage result;
    result.width = image.width();
    result.height = image.height();

    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Alpha is forced to full, so the map key matches the lookup done below.
        for (int x = 0; x < image.width(); ++x) ++counts[line[x] | 0xff000000u];
    }
    std::vector<Entry> entries;
    for (const auto& [colour, count] : counts) entries.push_back({colour, count});

    // Median cut: keep splitting the box with the widest spread at its pixel median until
    // there are 256 boxes or nothing is left to split.
    std::vector<Box> boxes;
    // With 256 colours or fewer, each colour gets its own box and the palette is exact; the loop
    // below is then skipped.
    if (entries.size() <= 256) {
        for (std::size_t i = 0; i < entries.size(); ++i) boxes.push_back({i, i + 1});
    } else {
        boxes.push_back({0, entries.size()});
        measure(boxes[0], entries);
    }
    while (entries.size() > 256 && boxes.size() < 256) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            // Boxes of one colour rank at -1, so they are chosen only when no box can split, and
            // the check below then stops the loop.
            return (a.end - a.begin > 1 ? a.range : -1) < (b.end - b.begin > 1 ? b.range : -1);
        });
        if (widest->end - widest->begin < 2) break;
        Box box = *widest;
        const int ch = box.widestChannel;
        std::sort(entries.begin() + long(box.begin), entries.begin() + long(box.end),
                  [ch](const Entry& a, const Entry& b) { return channel(a.colour, ch) < channel(b.colour, ch); });
        long total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += entries[i].count;
        long seen = 0;
        // The cut is the first index where half the pixel weight is reached. It lies between
        // begin+1 and end-1, so both halves are non-empty. For example, counts 5,1,1,1 give a
        // total of 8, and 5*2 >= 8 cuts after the first entry.
        std::size_t cut = box.begin + 1;
        for (std::size_t i = box.begin; i < box.end - 1; ++i) {
            seen += entries[i].count;
            cut = i + 1;
            if (seen * 2 >= total) break;
        }
        Box a{box.begin, cut}, b{cut, box.end};
        measure(a, entries);
        measure(b, entries);
        *widest = a;
        boxes.push_back(b);
    }

    std::map<QRgb, std::uint8_t> indexOf;
    for (const Box& box : boxes) {
        const QRgb colour = representative(box, entries);
        auto found = std::find(result.palette.begin(), result.palette.end(), colour);
        // index is the colour's position in the palette; a new colour is appended at exactly that
        // position.
        const auto index = std::uint8_t(found - result.palette.begin());
        if (found == result.palette.end()) result.palette.push_back(colour);
        for (std::size_t i = box.begin; i < box.end; ++i) indexOf[entries[i].colour] = index;
    }

    // Row-major, one index byte per pixel.
    result.pixels.resize(std::size_t(result.width) * result.height);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            result.pixels[std::size_t(y) * result.width + x] = indexOf[line[x] | 0xff000000u];
    }
    return result;
}

namespace {

// Gives the smallest bits of at least 1 with 2^bits >= colours: 2 gives 1, 3 gives 2, 200 gives 8.
int paletteBits(std::size_t colours) {
    int bits = 1;  // the colour table holds 2^bits entries
    while ((1u << bits) < colours) ++bits;
    return bits;
}

// Header, screen descriptor and the global colour table.
QByteArray gifHeader(int width, int height, const std::vector<QRgb>& palette) {
    const int bits = paletteBits(palette.size());
    QByteArray out("GIF89a");
    put16(out, width);
    put16(out, height);
    // 0x80 flags a global table; bits-1 fills both the colour resolution and the table size
    // fields. For example, 8 bits gives 0xF7.
    out.append(char(0x80 | ((bits - 1) << 4) | (bits - 1)));  // global table, its size
    out.append('\0');                                          // background colour index
    out.append('\0');                                          // square pixels
    for (int i = 0; i < (1 << bits); ++i) {
        // Unused slots repeat the first colour rather than adding black to the file.
        const QRgb c = palette[std::size_t(i) < palette.size() ? std::size_t(i) : 0];
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    return out;
}

// One whole-screen image: its descriptor and its LZW-compressed pixels.
void appendImage(QByteArray& out, int width, int height, const std::vector<std::uint8_t>& pixels, int paletteSize) {
    out.append(',');  // image descriptor
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.append('\0');  // no local table, not interlaced

    // GIF needs a minimum code size of at least 2. Clear is 2^min and end is clear+1, so the first
    // free code is end+1.
    const int minCodeSize = std::max(2, paletteBits(std::size_t(paletteSize)));
    out.append(char(minCodeSize));
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;

    // The dictionary as a trie: next[code * 256 + pixel] is the code for code + pixel, 0 if none.
    std::vector<std::uint16_t> next(4096 * 256, 0);
    CodeWriter writer(out);
    // Codes start one bit wider than the minimum size, so they can hold clear and end.
    int codeSize = minCodeSize + 1;
    int lastCode = endCode;  // the highest code in use
    writer.put(clearCode, codeSize);

    if (!pixels.empty()) {
        int current = pixels[0];
        for (std::size_t i = 1; i < pixels.size(); ++i) {
            const int pixel = pixels[i];
            // current is the code of the longest string seen so far that the table knows.
            const std::uint16_t known = next[std::size_t(current) * 256 + pixel];
            if (known != 0) {
                current = known;
                continue;
            }
            // Emit the known prefix, then record prefix + pixel as the next code.
            writer.put(current, codeSize);
            if (lastCode < 4095) {
                next[std::size_t(current) * 256 + pixel] = std::uint16_t(++lastCode);
                // The width grows once the newest code needs another bit. For example, with
                // minimum size 8 and 9-bit codes, code 512 switches to 10 bits.
                if (lastCode >= (1 << codeSize)) ++codeSize;
            } else {
                // The table is full: start over, as the reader will.
                writer.put(clearCode, codeSize);
                std::fill(next.begin(), next.end(), std::uint16_t(0));
                codeSize = minCodeSize + 1;
                lastCode = endCode;
            }
            current = pixel;
        }
        // Flushes the string still pending after the last pixel.
        writer.put(current, codeSize);
    }
    // The end code is written at the current width, and finish then pads the last byte and closes
    // the blocks.
    writer.put(endCode, codeSize);
    writer.finish();
}

}  // namespace

QByteArray encodeGif(const IndexedImage& image) {
    QByteArray out = gifHeader(image.width, image.height, image.palette);
    appendImage(out, image.width, image.height, image.pixels, int(image.palette.size()));
    out.append(';');  // trailer
    return out;
}

IndexedAnimation toIndexedAnimation(const std::vector<QImage>& frames) {
    IndexedAnimation result;
    // No frames gives a result with zero size and no palette.
    if (frames.empty()) return result;
    result.width = frames.front().width();
    result.height = frames.front().height();
    // The frames stacked into one tall image share one palette.
    QImage strip(result.width, result.height * int(frames.size()), QImage::Format_RGB32);
    {
        QPainter p(&strip);
        for (std::size_t i = 0; i < frames.size(); ++i) p.drawImage(0, result.height * int(i), frames[i]);
    }
    const IndexedImage all = toIndexed(strip);
    result.palette = all.palette;
    const std::size_t frameSize = std::size_t(result.width) * result.height;
    // Each frame is the band of width*height indices it occupies in the strip.
    for (std::size_t i = 0; i < frames.size(); ++i)
        result.frames.emplace_back(all.pixels.begin() + long(i * frameSize),
                                   all.pixels.begin() + long((i + 1) * frameSize));
    return result;
}

QByteArray encodeAnimatedGif(const IndexedAnimation& animation, int delayCentiseconds) {
    QByteArray out = gifHeader(animation.width, animation.height, animation.palette);
    // The application extension that makes readers loop: 0 repetitions means for ever.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    put16(out, 0);
    // Ends the looping extension's sub-blocks.
    out.append('\0');
    for (const auto& pixels : animation.frames) {
        // Graphic control: each frame replaces the last whole, after the delay.
        out.append("\x21\xf9\x04", 3);
        out.append(char(1 << 2));  // disposal: leave in place (the next frame covers it)
        // The delay is counted in hundredths of a second.
        put16(out, delayCentiseconds);
        out.append('\0');  // no transparent colour
        // Transparent index (unused), then the extension's terminator.
        out.append('\0');
        appendImage(out, animation.width, animation.height, pixels, int(animation.palette.size()));
    }
    out.append(';');
    return out;
}

}  // namespace varnel::picgen
