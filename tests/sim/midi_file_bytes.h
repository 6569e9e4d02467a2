// Standard MIDI files written byte by byte for the tests of the reader and the media player.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace varnel::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes chunk(const char* tag, const Bytes& body, std::uint32_t declaredSize) {
    Bytes out(tag, tag + 4);
    bytes::appendBigEndian32(out, declaredSize);
    return out + body;
}
inline Bytes chunk(const char* tag, const Bytes& body) { return chunk(tag, body, std::uint32_t(body.size())); }

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return chunk("MThd", {0, std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks),
                          std::uint8_t(division >> 8), std::uint8_t(division)});
}

inline const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// A format-1 file with a conductor track (a quarter note lasts 250 ms) and a track of
// three notes of 192 ticks, 300 ms in all. The notes use running status and end with
// note-ons of velocity 0, as most files do.
inline const Bytes kSong =
    header(1, 2, 480) +
    chunk("MTrk", Bytes{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // tempo 250000 us
                        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08} + kEndOfTrack) +
    chunk("MTrk", Bytes{0x00, 0xC0, 0x00,                          // piano
                        0x00, 0x90, 60, 100, 0x81, 0x40, 60, 0,     // 192 ticks
                        0x00, 64, 100, 0x81, 0x40, 64, 0,
                        0x00, 67, 100, 0x81, 0x40, 67, 0} + kEndOfTrack);
inline constexpr long kSongLength = 3 * 192;

// A format-0 file of `notes` note-ons (velocity 1), `delta` ticks apart, at the default
// tempo (at 96 ticks a quarter note, a tick lasts 5.2 ms).
inline Bytes manyNotes(std::size_t notes, std::uint8_t delta, std::uint16_t division = 96) {
    Bytes track{0x00, 0x90, 60, 1};
    track.reserve(4 + 3 * notes + 4);
    for (std::size_t i = 1; i < notes; ++i) track.insert(track.end(), {delta, std::uint8_t(36 + i % 61), 1});
    return header(0, 1, division) + chunk("MTrk", track + kEndOfTrack);
}

}  // namespace varnel::test
