/*
 * Turns PC key presses and mouse clicks on the on-screen keys into sounded notes, lit keys and
 * recording events. A PC key is matched by its row in heldKeyCodes, and keyDownFlags marks the
 * rows held; each new key-down stops lastNote first, so the PC keys sound one note at a time.
 * mouseKeyHeld and the held flags together decide when silenceLiveNotes runs.
 */
#include "keyboard/playing.h"

#include <algorithm>

#include "keyboard/key_tables.h"
#include "keyboard/on_screen_keyboard.h"
#include "keyboard/sound.h"
#include "songs/notation.h"
#include "songs/recording.h"

namespace varnel::keyboard {

namespace {

bool anyPcKeyHeld(const GlobalState& g) {
    return std::any_of(g.keyDownFlags.begin(), g.keyDownFlags.end(), [](int f) { return f == 1; });
}

}  // namespace

void keyDown(App& app, int keyCode, int) {
    GlobalState& g = app.g;
    const int row = findKeyRow(g.heldKeyCodes, keyCode);
    // A key already held repeats by itself: that changes nothing, its note sounds on and
    // the other keys keep playing.
    if (row >= 0 && g.keyDownFlags[static_cast<std::size_t>(row)] == 1) return;

    // keyFound records whether the last key-down was a playable key; a key not in the table resets
    // it to 0 and plays nothing.
    g.keyFound = 0;
    if (row < 0) return;
    g.keyFound = 1;
    stopNote(app, g.lastNote);
    g.keyDownFlags[static_cast<std::size_t>(row)] = 1;

    g.currentNote = g.pcKeyNotes[static_cast<std::size_t>(row)];
    lightKey(app, static_cast<std::uint8_t>(g.currentNote), 0);
    soundNote(app, static_cast<std::uint8_t>(g.currentNote));
    songs::recordKeyDown(app, g.currentNote);
}

void keyUp(App& app, int keyCode, int) {
    GlobalState& g = app.g;
    g.keyFound = 0;
    const int row = findKeyRow(g.heldKeyCodes, keyCode);
    if (row >= 0 && g.keyDownFlags[static_cast<std::size_t>(row)] == 1) {
        g.keyAlreadyDown = 0;
        g.keyFound = 1;
        g.keyDownFlags[static_cast<std::size_t>(row)] = 0;
    }
    // lastNote is stopped on every key-up, even for a key that is not in the table or not held.
    stopNote(app, g.lastNote);
    // Live notes are silenced only once no PC key and no mouse press is holding one.
    if (!anyPcKeyHeld(g) && g.mouseKeyHeld == 0) silenceLiveNotes(app);
    showLitKeyReleased(app);
    songs::recordKeyUp(app);
}

void mouseDownOnKey(App& app, Control& key) {
    GlobalState& g = app.g;
    g.mouseKeyHeld = 1;
    reopenChosenDevice(app);
    const int note = songs::numericValue(key.tag());
    // Unlike keyDown, a mouse press neither lights the key nor stops lastNote first.
    soundNote(app, static_cast<std::uint8_t>(note));
    songs::recordMouseDown(app, note);
}

void mouseUpOnKey(App& app, Control&) {
    GlobalState& g = app.g;
    g.mouseKeyHeld = 0;
    stopNote(app, g.lastNote);
    if (!anyPcKeyHeld(g)) silenceLiveNotes(app);
    songs::recordMouseUp(app);
}

void windowDeactivated(App& app) {
    GlobalState& g = app.g;
    // keyUp clears each row's flag as it goes, so the loop releases each held key once.
    for (std::size_t row = 0; row < g.keyDownFlags.size(); ++row)
        if (g.keyDownFlags[row] == 1) keyUp(app, g.heldKeyCodes[row], 0);
}

void attachPlayingHandlers(App& app) {
    Control& w = *app.ui().find(app.mainWindow);
    w.onKeyDown = [&app](int code, int shift) { keyDown(app, code, shift); };
    w.onKeyUp = [&app](int code, int shift) { keyUp(app, code, shift); };
    w.onDeactivate = [&app] { windowDeactivated(app); };
    // The key copies take these handlers with them when the keyboard is built.
    Control& keyTemplate = app.main("琴键1");
    keyTemplate.onMouseDown = [&app](Control& key) { mouseDownOnKey(app, key); };
    keyTemplate.onMouseUp = [&app](Control& key) { mouseUpOnKey(app, key); };
}

}  // namespace varnel::keyboard
