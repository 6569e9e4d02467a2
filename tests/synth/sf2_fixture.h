// A SoundFont of one preset written here byte by byte (the SoundFont 2.01 layout), for
// cases the installed General MIDI SoundFonts do not all show: program 0 in bank 0, one
// instrument zone over every key, a looped 480 Hz wave at its root key 71 (B4, 494 Hz,
// near enough), with the zone's own chorus and reverb sends.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace varnel::sound::testing {

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Sf2Writer {
public:
    // Sends in tenths of a percent (0 to 1000), as the file's generators hold them.
    static std::vector<std::uint8_t> oneWave(int chorusSend, int reverbSend) {
        constexpr int kFrames = 4800, kPeriod = 100;  // 480 Hz at 48 kHz
        Bytes smpl;
        for (int i = 0; i < kFrames; ++i)
            put16(smpl, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                            std::lround(12000 * std::sin(2 * M_PI * (i % kPeriod) / kPeriod)))));
        for (int i = 0; i < 46; ++i) put16(smpl, 0);  // the zeros every sample is followed by

        Bytes phdr = name("wave") + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + u32(0);
        phdr = phdr + name("EOP") + u16(0) + u16(0) + u16(1) + u32(0) + u32(0) + u32(0);
        const Bytes pbag = u16(0) + u16(0) + u16(1) + u16(0);
        const Bytes pmod(10, 0);
        const Bytes pgen = gen(41, 0) + gen(0, 0);  // the instrument
        const Bytes inst = name("wave") + u16(0) + name("EOI") + u16(1);
        const Bytes ibag = u16(0) + u16(0) + u16(4) + u16(0);
        const Bytes imod(10, 0);
        const Bytes igen = gen(15, chorusSend) + gen(16, reverbSend) + gen(54, 1) + gen(53, 0) + gen(0, 0);
        Bytes shdr = name("wave") + u32(0) + u32(kFrames) + u32(1000) + u32(1000 + 36 * kPeriod) + u32(48000);
        shdr = shdr + Bytes{71, 0} + u16(0) + u16(1);
        shdr = shdr + name("EOS") + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + Bytes{0, 0} + u16(0) + u16(0);

        const Bytes info = Bytes{'I', 'N', 'F', 'O'} + chunk("ifil", u16(2) + u16(1)) +
                           chunk("isng", text("EMU8000", 8)) + chunk("INAM", text("test", 6));
        const Bytes sdta = Bytes{'s', 'd', 't', 'a'} + chunk("smpl", smpl);
        const Bytes pdta = Bytes{'p', 'd', 't', 'a'} + chunk("phdr", phdr) + chunk("pbag", pbag) +
                           chunk("pmod", pmod) + chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                           chunk("imod", imod) + chunk("igen", igen) + chunk("shdr", shdr);
        return chunk("RIFF", Bytes{'s', 'f', 'b', 'k'} + chunk("LIST", info) + chunk("LIST", sdta) +
                                 chunk("LIST", pdta));
    }

    static void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    using Bytes = std::vector<std::uint8_t>;
    static void put16(Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static Bytes u16(std::uint16_t v) {
        Bytes b;
        put16(b, v);
        return b;
    }
    static Bytes u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16)); }
    static Bytes gen(std::uint16_t oper, int amount) { return u16(oper) + u16(static_cast<std::uint16_t>(amount)); }
    static Bytes text(const char* s, std::size_t size) {
        Bytes b(size, 0);
        for (std::size_t i = 0; s[i] && i + 1 < size; ++i) b[i] = static_cast<std::uint8_t>(s[i]);
        return b;
    }
    static Bytes name(const char* s) { return text(s, 20); }
    static Bytes chunk(const char* tag, const Bytes& body) {
        Bytes b(tag, tag + 4);
        b = b + u32(static_cast<std::uint32_t>(body.size())) + body;
        if (body.size() % 2) b.push_back(0);
        return b;
    }
};

}  // namespace varnel::sound::testing
