// Sounding a key's note on the MIDI output, and the output's set-up at start-up.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr int kStartInstrument = 4;  // Electric Piano 1

// Sounds `note` plus the transposition (low 8 bits of the sum) and remembers it in
// lastNote. A sum above 127 is no MIDI note: the output drops it, and its note-off too.
void soundNote(App& app, std::uint8_t note);

// Stops a note (lastNote, usually) on the MIDI output.
void stopNote(App& app, std::uint8_t note);

// Stops every note the keys sounded that is still sounding. Run once every PC key and
// the mouse button are up: with one lastNote, a PC key's note and a mouse note that
// overlap would otherwise leave one of them sounding.
void silenceLiveNotes(App& app);

// The device chosen in 设备名组合框, or device 0 when none is.
int chosenDevice(App& app);
// Opens the chosen device with the current instrument choice, if no device is open.
void reopenChosenDevice(App& app);

// Start-up: device list, device 0 opened, instrument list, instrument 4.
void setUpMidiOutput(App& app);

}  // namespace varnel::keyboard
