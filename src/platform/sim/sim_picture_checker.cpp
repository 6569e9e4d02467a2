/*
 * Reads the width and height from the header bytes of a GIF, PNG, BMP or JPEG, told apart by their
 * leading bytes, and passes them to checkPictureSize. Anything else, or anything cut short, is no
 * picture.
 */
#include "platform/sim/sim_picture_checker.h"

#include <cstdint>
#include <cstdlib>

#include "platform/byte_order.h"

namespace varnel::sim {

namespace {

std::uint32_t byteAt(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
using bytes::bigEndian16, bytes::bigEndian32, bytes::littleEndian16, bytes::littleEndian32;

PictureCheck notAPicture() { return {}; }

PictureCheck size(long long w, long long h) {
    // A zero or negative size is no picture.
    if (w <= 0 || h <= 0) return notAPicture();
    // Keep absurd header values from wrapping round into small ones.
    if (w > 1'000'000) w = 1'000'000;
    if (h > 1'000'000) h = 1'000'000;
    return checkPictureSize(static_cast<int>(w), static_cast<int>(h));
}

PictureCheck jpeg(std::string_view b) {
    // Each segment after the two start bytes must begin with 0xFF; the first frame header found
    // gives the size.
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (byteAt(b, pos) != 0xFF) return notAPicture();
        while (pos < b.size() && byteAt(b, pos) == 0xFF) ++pos;  // fill bytes
        if (pos >= b.size()) break;
        const std::uint32_t marker = byteAt(b, pos++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xDA || marker == 0xD9 || pos + 2 > b.size()) break;   // scan before any frame
        const std::uint32_t length = bigEndian16(b, pos);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (pos + 7 > b.size()) break;
            // The frame header holds the height two bytes before the width, at pos + 3 and pos +
            // 5, counting from the length field.
            return size(bigEndian16(b, pos + 5), bigEndian16(b, pos + 3));
        }
        if (length < 2) break;
        // The length counts its own two bytes, so this lands on the next marker. A length below 2
        // would point back into the segment, so it ends the walk.
        pos += length;
    }
    return notAPicture();
}

}  // namespace

PictureCheck SimPictureChecker::check(std::string_view b) const {
    if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return size(littleEndian16(b, 6), littleEndian16(b, 8));
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
        return size(bigEndian32(b, 16), bigEndian32(b, 20));
    if (b.size() >= 26 && b.substr(0, 2) == "BM") {
        // A header size of 12 means 16-bit dimensions. Otherwise they are signed 32-bit, and a
        // negative height counts by its absolute value.
        if (littleEndian32(b, 14) == 12) return size(littleEndian16(b, 18), littleEndian16(b, 20));
        return size(static_cast<std::int32_t>(littleEndian32(b, 18)),
                    std::llabs(static_cast<std::int32_t>(littleEndian32(b, 22))));
    }
    if (b.size() >= 4 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8) return jpeg(b);
    return notAPicture();
}

}  // namespace varnel::sim
