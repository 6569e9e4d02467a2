/*
 * Reads a MIDI file's track count, checks whether its bytes have the export's exact layout, drops
 * bytes 0x81 to 0x83 from the track while keeping the length field in step, and turns the six-byte
 * records into song tokens. playMidiFile calls hasExportLayout first, then filterMidiBytes, then
 * importMidiSong, which builds the text through songTextOfRecords and writes the song file.
 */
#include "playback/midi_import.h"

#include "platform/byte_order.h"
#include "platform/files.h"
#include "songs/notation.h"

namespace varnel::playback {

std::optional<int> readMidiTrackCount(const std::string& path, std::string* error) {
    const auto file = files::readWholeFile(path, files::kMidiFileLimit, error);
    if (!file) return std::nullopt;
    if (file->size() < 12) {
        if (error) *error = "文件太短，不是MIDI文件";
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(file->data());
    // The count is the big-endian 16-bit value at bytes 10 and 11: 0x00 0x02 gives 2.
    return b[10] * 256 + b[11];
}

bool hasExportLayout(std::string_view file) {
    // The MThd chunk (format 1, one track, a division of 0x30) followed by the "MTrk" tag; the
    // 4-byte track length after it is checked separately.
    static constexpr std::string_view kHeader("MThd\0\0\0\6\0\1\0\1\0\x30MTrk", 18);
    static constexpr std::string_view kEnd("\xFF\x2F\0", 3);
    if (file.size() < 26 || file.substr(0, 18) != kHeader) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    const std::uint64_t trackLength = bytes::bigEndian32(file, 18);
    // The length must count every byte after offset 22, where the track data starts; the
    // subtraction cannot wrap, as the size is at least 26.
    if (trackLength != file.size() - 22) return false;
    // A song without notes: the end of track alone, or after the note-on status.
    if (file.substr(22) == std::string_view("\0\xFF\x2F\0", 4)) return true;
    // A track with notes is delta 0, status 0x90, the records and then FF 2F 00, so 27 bytes is
    // that frame with no record.
    if (file.size() < 27 || b[22] != 0x00 || b[23] != 0x90 || file.substr(file.size() - 3) != kEnd) return false;
    const std::size_t records = file.size() - 27;
    if (records % 6 != 0) return false;
    bool durationSeen = false;
    // Records use running status: note, velocity 0x40, delta, the same note with velocity 0, delta
    // 0.
    for (std::size_t at = 24; at < file.size() - 3; at += 6) {
        // The note byte is the song's note as written (a song text may hold any number).
        // The delta is a duration of the table, or 0 for notes without a known duration
        // before the first one with it.
        const int delta = b[at + 2];
        if (b[at + 1] != 0x40 || b[at + 3] != b[at] || b[at + 4] != 0 || b[at + 5] != 0) return false;
        // Zero deltas may only come first: once a nonzero duration has been seen, a later 0
        // rejects the file.
        if (delta == 0 ? durationSeen : !songs::isDurationTicks(delta)) return false;
        durationSeen = durationSeen || delta != 0;
    }
    return true;
}

std::optional<std::string> filterMidiBytes(std::string_view file) {
    if (file.size() < 24) return std::nullopt;
    // The header is copied with its old length, which is patched once the count of dropped bytes
    // is known.
    std::string out(file.substr(0, 24));
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    std::uint32_t length = bytes::bigEndian32(file, 18);
    out.reserve(file.size());
    for (std::size_t i = 24; i < file.size(); ++i) {
        const unsigned char c = b[i];
        if (c == 0x81 || c == 0x82 || c == 0x83) {
            // Three dropped bytes lower the length by 3.
            --length;  // wraps like the 32-bit field it is
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    bytes::putBigEndian32(out.data() + 18, length);
    return out;
}

std::optional<std::string> filterMidiTrack(const std::string& path) {
    const auto file = files::readWholeFile(path, files::kMidiFileLimit);
    if (!file) return std::nullopt;
    return filterMidiBytes(*file);
}

std::string songTextOfRecords(std::string_view filtered) {
    std::string text;
    const auto* b = reinterpret_cast<const unsigned char*>(filtered.data());
    std::size_t i = 24;
    while (i < filtered.size()) {
        // Six or more bytes left make a token of the note number, "@" and the duration for the
        // delta byte; a shorter rest, such as the 3-byte end of track, becomes one rest and ends
        // the text.
        if (filtered.size() - i >= 6) {
            text += std::to_string(b[i]);
            text += '@';
            text += songs::durationForTicks(b[i + 2]);
            text += ' ';
            i += 6;
        } else {
            text += "p@2";
            break;
        }
    }
    return text;
}

bool importMidiSong(App& app, const std::string& path, std::string_view filtered) {
    app.g.loadedSongText = songTextOfRecords(filtered);
    // The song file stores the output's current instrument.
    return files::writeFileAtomic(path + ".txt",
                                  songs::songFileBytes(app.midi().midiGetInstrument(), app.g.loadedSongText))
        .ok;
}

}  // namespace varnel::playback
