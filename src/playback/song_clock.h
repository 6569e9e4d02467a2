// The song clock: each tick of 时钟2 ends the note before, takes the next token, sounds
// it as written, lights its key, re-arms itself with the token's length and writes the
// numbered-notation display.
#pragma once

#include "app/app.h"

namespace varnel::playback {

void songClockTick(App& app);

// Appends a note to the numbered-notation rows and shows them.
void showNotation(App& app, int note);

// Stops the note the song clock sounded last, if the user's playing has not already.
void stopSongNote(App& app);

// The end of a playback: timers stopped, display hidden, key released, buttons up.
void endSongPlayback(App& app);

}  // namespace varnel::playback
