/*
 * Builds the on-screen keys as copies of the template key and draws each one pressed or released.
 * A key's tag holds its note, and lightKey and redrawKey find the key by that tag in the 外形框1 bed;
 * keyControls maps layout positions to the copies. At most one key is lit, tracked by litKey,
 * litKeyIsBlack and litKeyDown, and drawKey also draws pressed any key whose note a MIDI input
 * holds.
 */
#include "keyboard/on_screen_keyboard.h"

#include <algorithm>
#include <string>

#include "app/picture_catalog.h"
#include "songs/notation.h"

namespace varnel::keyboard {

namespace {
constexpr Rgb kWhite{255, 255, 255};

bool isBlackNote(const GlobalState& g, int note) {
    return std::find(g.blackKeyNotes.begin(), g.blackKeyNotes.end(), note) != g.blackKeyNotes.end();
}

// A key is drawn pressed while it is the lit key, or while a MIDI input holds its note.
void drawKey(App& app, Control& key) {
    const GlobalState& g = app.g;
    const int note = songs::numericValue(key.tag());
    // A note outside 0..127 is never passed to inputNotes.lit, which takes an 8-bit note.
    const bool down = (key.id() == g.litKey && g.litKeyDown) ||
                      (note >= 0 && note < 128 && g.inputNotes.lit(static_cast<std::uint8_t>(note)));
    const bool black = key.id() == g.litKey ? g.litKeyIsBlack == 1 : isBlackNote(g, note);
    if (down)
        key.setPicture(std::string(black ? pictures::blackKeyDown : pictures::whiteKeyDown));
    else
        key.setPicture(std::string(black ? pictures::blackKeyUp : pictures::whiteKeyUp));
}
}  // namespace

bool isEmptyPosition(int p) {
    switch (p) {
        case 6:
        case 14:
        case 20:
        case 28:
        case 34:
        case 42:
        case 48:
        case 56:
        case 62:
        case 70: return true;
        default: return false;
    }
}

void buildKeyboard(App& app) {
    GlobalState& g = app.g;
    WindowModel& ui = app.ui();
    const Control& whiteTemplate = app.main("琴键1");
    const Control& blackTemplate = app.main("琴键2");
    // The lefts follow the templates as they stand now.
    const int whiteLeft = whiteTemplate.geometry().left;
    const int whiteWidth = whiteTemplate.geometry().width;
    const int blackLeft = blackTemplate.geometry().left;
    const std::string blackUp = blackTemplate.picture();
    const std::string blackDown = blackTemplate.pressedPicture();
    const ControlId templateId = whiteTemplate.id();

    g.keyControls.assign(GlobalState::kKeyPositions + 1, kNoControl);
    int k = 0;
    // Each octave spans 14 positions, odd ones white and even ones black, and the E–F and B–C gaps
    // are empty positions; skipping them numbers the notes one after another from 36. Example:
    // position 7 is the sixth key because position 6 is skipped, so its note is 41.
    for (int p = 1; p <= GlobalState::kKeyPositions; ++p) {
        if (isEmptyPosition(p)) continue;
        ++k;
        const int note = k + 35;
        Control& key = ui.copy(templateId);
        g.keyControls[p] = key.id();
        if (p % 2 == 1) {
            key.setVisible(true);
            key.setTag(std::to_string(note));
            // White keys step one width for every two positions: position 3 (note 38) sits at
            // whiteLeft + whiteWidth.
            key.setLeft(whiteLeft + whiteWidth * (p / 2));
        } else {
            key.setSize(12, 70);
            key.setTop(0);
            key.setPicture(blackUp);
            key.setPressedPicture(blackDown);
            key.setTransparentColour(kWhite);
            key.bringToFront();
            key.setVisible(true);
            key.setTag(std::to_string(note));
            g.blackKeyNotes.push_back(note);
            // Position 2 gives p/2 - 1 = 0, so the first black key sits at blackLeft itself, and
            // each later one sits one white width further per pair of positions.
            key.setLeft(blackLeft + whiteWidth * (p / 2 - 1));
        }
    }
}

void lightKey(App& app, std::uint8_t note, int releaseOnly) {
    GlobalState& g = app.g;
    WindowModel& ui = app.ui();
    const bool isBlack = isBlackNote(g, note);

    // The previous lit key is released first, so a call with releaseOnly 1 only undoes it, and
    // lighting a new note leaves a single lit key.
    showLitKeyReleased(app);

    Control* key = nullptr;
    if (note != 0 && note != 255) key = ui.findByTag(app.main("外形框1").id(), std::to_string(note));
    if (releaseOnly == 1) return;

    g.litKey = key ? key->id() : kNoControl;
    g.litKeyIsBlack = isBlack ? 1 : 0;
    g.litKeyDown = key != nullptr;
    if (key) drawKey(app, *key);
}

void showLitKeyReleased(App& app) {
    GlobalState& g = app.g;
    g.litKeyDown = false;
    if (Control* lit = app.ui().find(g.litKey)) drawKey(app, *lit);
}

void redrawKey(App& app, std::uint8_t note) {
    if (note < kFirstKeyNote || note > kLastKeyNote) return;
    if (Control* key = app.ui().findByTag(app.main("外形框1").id(), std::to_string(note))) drawKey(app, *key);
}

}  // namespace varnel::keyboard
