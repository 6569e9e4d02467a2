/*
 * Loads the constant key tables into the global state and finds the row of a key code in one of
 * them.
 */
#include "keyboard/key_tables.h"

#include <algorithm>

namespace varnel::keyboard {

void setUpKeyTables(GlobalState& g) {
    g.noteNumbers.assign(kNoteNumbers.begin(), kNoteNumbers.end());
    g.pcKeyCodes.assign(kPcKeyCodes.begin(), kPcKeyCodes.end());
    g.pcKeyNotes.assign(kPcKeyNotes.begin(), kPcKeyNotes.end());
    // The rows line up, so a row found in heldKeyCodes also indexes pcKeyNotes and keyDownFlags.
    g.heldKeyCodes = g.pcKeyCodes;
    g.keyDownFlags.assign(g.pcKeyCodes.size(), 0);
}

int findKeyRow(const std::vector<int>& table, int keyCode) {
    auto it = std::find(table.begin(), table.end(), keyCode);
    return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

}  // namespace varnel::keyboard
