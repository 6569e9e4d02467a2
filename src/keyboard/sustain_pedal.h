// The space bar as a piano's sustain pedal: while it is held, the notes the keys let go
// keep sounding until it goes up. Only the sound changes: Space still reaches the key
// handlers as every key outside the key table does, so the recording, the lit keys and
// the rule that any key-up ends the sounding note stay as they are.
//
// The pedal never outlives the window's focus. Losing it and closing the window let it up
// here; Stop, 退出 and a change of device close the output, which lets it up first
// (MidiOutput::midiClose).
#pragma once

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr int kSustainPedalKey = 32;  // Space

// The main window's key-down and key-up, before the key handlers see them.
void sustainPedalKeyDown(App& app, int keyCode);
void sustainPedalKeyUp(App& app, int keyCode);
// Lets the pedal up, if it is down.
void releaseSustainPedal(App& app);

// Wraps the main window's key, deactivation and close handlers; run after the other
// subsystems attached theirs.
void attachSustainPedal(App& app);

}  // namespace varnel::keyboard
