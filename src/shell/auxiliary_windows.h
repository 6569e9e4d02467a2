// The windows around the keyboard that carry no playing function: the splash shown while
// the program starts, the about box, the text to recommend the program to friends, and
// the help message.
#pragma once

#include "app/app.h"

namespace varnel::shell {

// Start-up stage 1: splashWindow, not modal and without an owner. Its timer's first tick,
// a second after the window is on the screen, closes it, whether or not mainWindow is
// shown by then; a splash the desktop never shows goes after kSplashUnseenMs.
ControlId showSplash(App& app);
inline constexpr int kSplashUnseenMs = 3000;
// Modal: each returns once its window is closed (at once on the virtual-time platform,
// with the window still open). Every opening builds the window anew; opened again while
// it is open, the open one comes to the front and the call returns at once.
ControlId openAboutWindow(App& app);
ControlId openRecommendWindow(App& app);
// The help message box; the button pressed is not examined.
void showHelpMessage(App& app);

}  // namespace varnel::shell
