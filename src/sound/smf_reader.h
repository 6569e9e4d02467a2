// Reading and checking a Standard MIDI file on bytes, for the media player: FluidSynth
// only ever reads the clean single-track copy written here, so a damaged or hostile file
// is refused with a short reason (shown to the user) and never reaches its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnel::sound::smf {

// The largest MIDI files in circulation are a few hundred kilobytes and some tens of
// thousands of events. Millions of events take FluidSynth's reader seconds and hundreds of
// megabytes, and thousands of notes in one instant keep its audio thread busy for seconds,
// during which nothing sounds and the output cannot even be closed: such files are refused.
inline constexpr std::uint32_t kMaxEvents = 200'000;
// At most this many events in any stretch of kDenseWindowUs of playing time: 16 channels
// of full chords with their controllers fit, a wall of notes does not.
inline constexpr std::size_t kMaxDenseEvents = 4096;
inline constexpr std::int64_t kDenseWindowUs = 100'000;
// A delta time holds 28 bits, and the clean copy merges all tracks, so a gap between two
// events may not exceed that either; it is more than three days at any usual tempo, so a
// longer file is damaged rather than long.
inline constexpr std::uint64_t kMaxTicks = 0x0FFFFFFF;

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// One event kept for playing. Channel messages keep their status even where the file used
// running status; the data bytes stay in the file's buffer.
struct Event {
    std::uint32_t tick;
    std::uint8_t status;  // a channel status, 0xF0 (system exclusive) or 0xFF (tempo)
    std::uint32_t offset;
    std::uint32_t size;
};

struct Song {
    int division = 0;           // ticks per quarter note
    int fixedTempo = 0;         // for time-code files: the tempo that makes a tick its fraction of a second
    std::uint64_t length = 0;   // in ticks: the longest track, up to its end-of-track event
    std::vector<Event> events;  // in the order of playing
};

// Checks the whole file (a Standard MIDI file, or one inside a RIFF MIDI file); on success
// `song` holds every event to play, merged in playing order, and the length. Otherwise
// `error` says why in the user's words.
bool read(Span file, Song& song, std::string& error);

// Whether more than kMaxDenseEvents events fall into some stretch of kDenseWindowUs of
// playing time, the tempo changes taken into account. read() refuses such a file.
bool tooDense(Span file, const Song& song);

// The song read from `file` as a format-0 file with one track, no running status and
// nothing but what is played. A time-code file becomes one with a fixed tempo.
Bytes writeClean(Span file, const Song& song);

}  // namespace varnel::sound::smf
