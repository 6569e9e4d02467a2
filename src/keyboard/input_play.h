// Playing from the MIDI inputs: a hardware keyboard's notes sound on the current output
// with the current instrument at their own velocity, untransposed, light their keys and
// are recorded as the PC keys' are. The bookkeeping is InputNotes'; this is where it meets
// the window, the output and the recording.
#pragma once

#include "app/app.h"
#include "platform/midi_input.h"

namespace varnel::keyboard {

// An event from a MIDI input, on the user-interface thread.
void inputEvent(App& app, const MidiInputEvent& event);

// Every note the inputs hold ends, their keys go up (as key-ups for the recording) and the
// controllers they changed are put back on the output, while it is open. Whoever closes
// the output and opens another calls settleInputControllers afterwards.
void releaseInputNotes(App& app);
// Puts back the controllers the inputs changed (pitch bend, volume, ...) on the output,
// once it is open.
void settleInputControllers(App& app);

// A sustain pedal other than an input's (the PC keyboard's) went down or up.
void pressPedal(App& app, Sustain::Pedal pedal);
void liftPedal(App& app, Sustain::Pedal pedal);

// A MIDI port came or went: the input window shows it, and an output port that went away
// while open gives way to device 0.
void midiDevicesChanged(App& app);

void attachInputHandlers(App& app);

}  // namespace varnel::keyboard
