// The MIDI输入 window, opened from the settings window: which MIDI inputs play into the
// keyboard, each ticked or not, and the names other programs find the keyboard by.
#pragma once

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr const char* kMidiInputsWindowTitle = "MIDI输入";
inline constexpr int kMidiInputBoxes = 10;

// Creates the window and shows it modally; returns its id (already gone again when the
// modal run closed it).
ControlId openMidiInputWindow(App& app);
// Shows the inputs as they are now, if the window is open.
void refreshMidiInputWindow(App& app);

}  // namespace varnel::keyboard
