// Turning a single-track MIDI file, as the export writes it, back into a song text.
//
// The file is read at fixed positions: the track count at offset 10, the note records of
// six bytes from offset 24. The filtered copy (bytes 0x81 to 0x83 dropped from the track,
// the track length adjusted) is kept in memory: nothing is written beside the user's
// file but the song file, and the user's file is never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace varnel::playback {

// The track count of a MIDI file; nothing when it cannot be read (not a regular file,
// larger than a MIDI file may be) or is shorter than the 12 bytes that hold the count, with
// the reason in `error`.
std::optional<int> readMidiTrackCount(const std::string& path, std::string* error = nullptr);

// Whether a file has the layout our MIDI export writes: its constant header, one record of
// six bytes per note (note, velocity 64, a delta from the duration table, the same note
// again with velocity 0, delta 0) for the whole track, the end-of-track event, and a track
// length that counts exactly that. A song without notes (the track being the end-of-track
// event alone, with or without the note-on status before it) has it too. Only such a file
// is turned back into a song text: the records of any other file, read at their positions,
// are noise.
bool hasExportLayout(std::string_view file);

// The filtered copy of a single-track file's bytes; nothing when the file cannot be read
// or is shorter than the 24 bytes of the header.
std::optional<std::string> filterMidiTrack(const std::string& path);
// The same on bytes already read.
std::optional<std::string> filterMidiBytes(std::string_view file);

// The song text of the filtered copy's note records: a token and a space for every six
// bytes after the header, and "p@2" for a shorter rest (the end-of-track event).
std::string songTextOfRecords(std::string_view filtered);

// Fills loadedSongText from the filtered copy and writes the song file `path` + ".txt"
// (atomically; the result says whether that worked).
bool importMidiSong(App& app, const std::string& path, std::string_view filtered);

}  // namespace varnel::playback
