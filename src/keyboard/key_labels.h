// Key labels: each on-screen key can show the PC key that plays it and the name of the
// note it sounds, so a newcomer sees at once what to press. Off unless the user turns them
// on in the settings window; the choice is kept in keyboard.ini in the settings folder.
//
// A label is the key control's caption, one line per part, drawn near the key's front
// edge: a white key shows its PC key over the note's name ("Q" over "C4"); a black key,
// which no PC key plays, its note's name in two lines ("C#" over "4"). The note is the one
// the key sounds, the transposition added, so the names follow the settings slider; a key
// whose sum lies above 127 sounds nothing and shows no name.
#pragma once

#include <string>

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr const char* kKeyLabelsFile = "keyboard.ini";
inline constexpr const char* kKeyLabelsSection = "key labels";
inline constexpr const char* kKeyLabelsKey = "shown";
// The settings window's check box that turns them on and off.
inline constexpr const char* kKeyLabelsBox = "键名选择框";
inline constexpr const char* kKeyLabelsCaption = "键名";

// "C4" for 60, "C#4" for 61, "G9" for 127; empty above 127 (no MIDI note).
std::string noteName(int note);
// The cap of the first PC key of the table that plays `note` ("Z", "1", "\\", "⌫"), or
// empty when no PC key plays it.
std::string pcKeyCap(const GlobalState& g, int note);
// The caption a key of `note` carries while labels are shown, with `transpose` in force.
std::string keyLabel(const GlobalState& g, int note, std::uint8_t transpose);

// Start-up, once the keys are built and the settings folder is known: shows the labels
// when keyboard.ini says so.
void loadKeyLabels(App& app);
// Shows or hides the labels on every key (nothing is written).
void showKeyLabels(App& app, bool shown);
// The transposition changed: the names follow it.
void transpositionChanged(App& app);
// The user's choice: shown at once and kept for the next start; a choice that cannot be
// written is still shown, and a message says why it will not last.
void keyLabelsChosen(App& app, bool shown);

// Where the choice is kept: keyboard.ini beside config.ini.
std::string keyLabelsFile(const App& app);

}  // namespace varnel::keyboard
