// The 61 on-screen keys, built at start-up as copies of the template key, and the
// drawing of one key as pressed.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace varnel::keyboard {

inline constexpr int kFirstKeyNote = 36;
inline constexpr int kLastKeyNote = 96;

// True for the ten positions of an octave's layout that hold no key.
bool isEmptyPosition(int position);

// Start-up: builds the keys into the keyboard bed and fills keyControls and blackKeyNotes.
void buildKeyboard(App& app);

// Draws the key of `note` pressed and the key lit before released; with releaseOnly 1
// only releases the lit key. A key that a MIDI input holds down stays drawn pressed.
void lightKey(App& app, std::uint8_t note, int releaseOnly);

// Shows the lit key released without forgetting which key it is.
void showLitKeyReleased(App& app);

// Draws the key of `note` (if there is one) as it is now: pressed while it is the lit key
// or a MIDI input holds it down, released otherwise.
void redrawKey(App& app, std::uint8_t note);

}  // namespace varnel::keyboard
