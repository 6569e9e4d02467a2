// Reading and writing the fixed-size numbers of binary formats (MIDI files, pictures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnel::bytes {

inline std::uint16_t bigEndian16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t littleEndian16(const std::uint8_t* p) { return std::uint16_t(p[1] << 8 | p[0]); }
inline std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The same at offset `at` of the bytes of a string (the caller checks that they are there).
inline const std::uint8_t* unsignedAt(std::string_view s, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
}
inline std::uint16_t bigEndian16(std::string_view s, std::size_t at) { return bigEndian16(unsignedAt(s, at)); }
inline std::uint32_t bigEndian32(std::string_view s, std::size_t at) { return bigEndian32(unsignedAt(s, at)); }
inline std::uint16_t littleEndian16(std::string_view s, std::size_t at) { return littleEndian16(unsignedAt(s, at)); }
inline std::uint32_t littleEndian32(std::string_view s, std::size_t at) { return littleEndian32(unsignedAt(s, at)); }

// Appends `value` as four bytes, most significant first, to a container of bytes or chars.
template <class Bytes>
void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<typename Bytes::value_type>(value >> shift));
}

// Overwrites the four bytes at `p` with `value`, most significant first.
template <class Byte>
void putBigEndian32(Byte* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<Byte>(value >> (24 - 8 * i));
}

}  // namespace varnel::bytes
