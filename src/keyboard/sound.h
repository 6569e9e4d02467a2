// Sounding a key's note on the MIDI output, and the output's set-up at start-up.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr int kStartInstrument = 4;  // Electric Piano 1

// Sounds `note` plus the transposition (low 8 bits of the sum) and remembers it in
// lastNote. A sum above 127 is no MIDI note: the output drops it, and its note-off too.
void soundNote(App& app, std::uint8_t note);

// Stops a note (lastNote, usually) on the MIDI output, unless a MIDI input holds it too:
// then it sounds on until the input lets go.
void stopNote(App& app, std::uint8_t note);

// A song's note, as written (no transposition); one a MIDI input sounds is struck again.
void soundSongNote(App& app, std::uint8_t note);

// Stops every note the keys sounded that is still sounding. Run once every PC key and
// the mouse button are up: with one lastNote, a PC key's note and a mouse note that
// overlap would otherwise leave one of them sounding.
void silenceLiveNotes(App& app);

// Opens the device chosen in 设备名组合框 (device 0 when none is), found by its identity.
// When it has gone, device 0 opens instead, becomes the choice, and the user is told.
void openChosenDevice(App& app);
// Opens the chosen device with the current instrument choice, if no device is open.
void reopenChosenDevice(App& app);
// Lists the devices afresh into 设备名组合框, keeping the chosen one chosen where it is
// now; when it has gone, device 0 becomes the choice and the user is told.
void refreshDeviceList(App& app);

// Start-up: device list, device 0 opened, instrument list, instrument 4.
void setUpMidiOutput(App& app);

}  // namespace varnel::keyboard
