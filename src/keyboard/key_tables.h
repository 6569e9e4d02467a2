// The constant tables that tie PC keys and white keys to note numbers.
#pragma once

#include <array>
#include <vector>

#include "app/global_state.h"

namespace varnel::keyboard {

// The 35 white-key notes from 36 to 95 (the top C, 96, is not among them).
// clang-format off
inline constexpr std::array<int, 35> kNoteNumbers = {
    36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65,
    67, 69, 71, 72, 74, 76, 77, 79, 81, 83, 84, 86, 88, 89, 91, 93, 95};

// Windows virtual-key codes of the playable PC keys (US key caps) and their notes.
inline constexpr std::array<int, 53> kPcKeyCodes = {
    90, 88, 67, 86, 66, 78, 77,                 // Z X C V B N M
    65, 83, 68, 70, 71, 72, 74,                 // A S D F G H J
    81, 87, 69, 82, 84, 89, 85,                 // Q W E R T Y U
    49, 50, 51, 52, 53, 54, 55, 56, 57, 48,     // 1 to 0
    189, 187, 220, 8,                           // - = \ Backspace
    46, 35, 34, 45, 36, 33,                     // Delete End PageDown Insert Home PageUp
    73, 79, 80, 219, 221,                       // I O P [ ]
    188, 190, 191,                              // , . /
    75, 76, 186, 222};                          // K L ; '
inline constexpr std::array<int, 53> kPcKeyNotes = {
    36, 38, 40, 41, 43, 45, 47,
    48, 50, 52, 53, 55, 57, 59,
    60, 62, 64, 65, 67, 69, 71,
    72, 74, 76, 77, 79, 81, 83, 84, 86, 88,
    89, 91, 93, 95,
    84, 86, 88, 89, 91, 93,
    72, 74, 76, 77, 79,
    48, 50, 52,
    60, 62, 64, 65};
// clang-format on

// Start-up: loads the tables into the global state and clears the held-key arrays.
void setUpKeyTables(GlobalState& g);

// The row of `table` that holds `keyCode`, or -1.
int findKeyRow(const std::vector<int>& table, int keyCode);

}  // namespace varnel::keyboard
