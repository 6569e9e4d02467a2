#include "keyboard/sustain_pedal.h"

namespace varnel::keyboard {

void sustainPedalKeyDown(App& app, int keyCode) {
    // The keyboard repeats a held Space: only its first key-down presses the pedal.
    if (keyCode != kSustainPedalKey || app.g.sustainPedalDown) return;
    app.g.sustainPedalDown = true;
    app.midi().midiControl(MidiOutput::kSustainPedal, 127);
}

void sustainPedalKeyUp(App& app, int keyCode) {
    if (keyCode == kSustainPedalKey) releaseSustainPedal(app);
}

void releaseSustainPedal(App& app) {
    if (!app.g.sustainPedalDown) return;
    app.g.sustainPedalDown = false;
    app.midi().midiControl(MidiOutput::kSustainPedal, 0);
}

void attachSustainPedal(App& app) {
    Control& w = *app.ui().find(app.mainWindow);
    auto keyDown = w.onKeyDown;
    auto keyUp = w.onKeyUp;
    auto deactivated = w.onDeactivate;
    auto closing = w.onClose;
    w.onKeyDown = [&app, keyDown](int code, int shift) {
        sustainPedalKeyDown(app, code);
        if (keyDown) keyDown(code, shift);
    };
    // The key handlers first: Space's key-up ends the sounding note as any key's does, and
    // the pedal lets go of the rest after it.
    w.onKeyUp = [&app, keyUp](int code, int shift) {
        if (keyUp) keyUp(code, shift);
        sustainPedalKeyUp(app, code);
    };
    // Space's key-up will go to another window now.
    w.onDeactivate = [&app, deactivated] {
        if (deactivated) deactivated();
        releaseSustainPedal(app);
    };
    w.onClose = [&app, closing] {
        releaseSustainPedal(app);
        if (closing) closing();
    };
}

}  // namespace varnel::keyboard
