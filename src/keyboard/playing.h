// Playing: the PC keyboard (key-down and key-up of the main window) and the mouse on
// the on-screen keys.
#pragma once

#include "app/app.h"

namespace varnel::keyboard {

void keyDown(App& app, int keyCode, int shift);
void keyUp(App& app, int keyCode, int shift);
void mouseDownOnKey(App& app, Control& key);
void mouseUpOnKey(App& app, Control& key);
// The main window stopped being the active window: the key-ups of the keys still held
// will go elsewhere, so they are released now.
void windowDeactivated(App& app);

void attachPlayingHandlers(App& app);

}  // namespace varnel::keyboard
