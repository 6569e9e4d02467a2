// The song clock: each tick of 时钟2 ends the note before, takes the next token, sounds
// it as written, lights its key, re-arms itself with the token's length and writes the
// numbered-notation display.
#pragma once

#include <cstdint>
#include <optional>

#include "app/app.h"

namespace varnel::playback {

// startSongPlayback starts the clock at this interval: the first token comes this long
// after Play.
inline constexpr int kFirstTickMs = 50;

// What one tick does with the song, decided from the token list and the position alone:
// the one place that knows how each token sounds and how long it lasts. The live clock
// and the song's sound file both follow it.
struct SongTick {
    bool ends = false;            // past the last token: the playback ends
    std::optional<int> interval;  // the clock's next interval; none: it stays as it was
    bool sounds = false;          // a note token: it sounds `note` ...
    std::uint8_t note = 0;        // ... the low byte of the number as written
    int writtenNote = 0;          // the number as written, for the displays
};
// Takes the token after `playbackIndex` and moves the index on; `ends` leaves it alone.
SongTick nextSongTick(const songs::TokenList& tokens, int& playbackIndex);

void songClockTick(App& app);

// Appends a note to the numbered-notation rows and shows them.
void showNotation(App& app, int note);

// Stops the note the song clock sounded last, if the user's playing has not already.
void stopSongNote(App& app);

// The end of a playback: timers stopped, display hidden, key released, buttons up.
void endSongPlayback(App& app);

}  // namespace varnel::playback
