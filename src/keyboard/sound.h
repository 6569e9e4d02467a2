// Sounding a key's note on the MIDI output, and the output's set-up at start-up.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr int kStartInstrument = 4;  // Electric Piano 1

// Sounds `note` plus the transposition (low 8 bits of the sum) and remembers it in
// lastNote. A sum above 127 is no MIDI note: the output drops it, and its note-off too.
void soundNote(App& app, std::uint8_t note);

// Start-up: device list, device 0 opened, instrument list, instrument 4.
void setUpMidiOutput(App& app);

}  // namespace varnel::keyboard
