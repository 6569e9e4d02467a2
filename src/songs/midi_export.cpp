#include "songs/midi_export.h"

#include "platform/byte_order.h"
#include "songs/notation.h"

namespace varnel::songs {

namespace {
constexpr unsigned char kHeader[18] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x30, 'M', 'T', 'r', 'k'};
}

std::string midiFileBytes(std::string_view songText) {
    // Two passes over the text, as the file wants its length before its records: the
    // memory needed is the file's, whatever the length of the song.
    std::size_t n = 0;
    forEachToken(songText, [&](std::string_view text) {
        if (parseToken(text).kind == TokenKind::Note) ++n;
    });
    std::string file;
    file.reserve(27 + 6 * n);
    file.append(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
    if (n == 0) {
        // Without a note the note-on status byte would stand without its data, which no
        // MIDI reader accepts: the track is the end-of-track event alone.
        file.append("\x00\x00\x00\x04\x00\xFF\x2F\x00", 8);
        return file;
    }
    const std::uint64_t length = 6 * static_cast<std::uint64_t>(n) + 5;
    bytes::appendBigEndian32(file, static_cast<std::uint32_t>(length));
    file.push_back('\x00');
    file.push_back('\x90');
    int ticks = 0;  // a symbol outside the table keeps the previous record's value
    forEachToken(songText, [&](std::string_view text) {
        const Token t = parseToken(text);
        if (t.kind != TokenKind::Note) return;
        if (auto known = midiTicks(t.duration)) ticks = *known;
        const char note = static_cast<char>(t.note & 0xFF);
        file.push_back(note);
        file.push_back('\x40');
        file.push_back(static_cast<char>(ticks));
        file.push_back(note);
        file.push_back('\x00');
        file.push_back('\x00');
    });
    file.append("\xFF\x2F\x00", 3);
    return file;
}

files::WriteResult exportMidiFile(std::string_view songText, const std::string& path) {
    return files::writeFileAtomic(path, midiFileBytes(songText));
}

}  // namespace varnel::songs
