// A song text as a Standard MIDI file: one track, one 6-byte record per note token at a
// known place (the import reads them back by position), no tempo, no instrument.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace varnel::songs {

// The bytes of the file: 27 + 6 × (number of note tokens); 26 for a song without notes.
std::string midiFileBytes(std::string_view songText);

// Writes the song text as a MIDI file at `path` (atomically).
files::WriteResult exportMidiFile(std::string_view songText, const std::string& path);

}  // namespace varnel::songs
