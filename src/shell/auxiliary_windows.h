// The windows around the keyboard that carry no playing function: the splash shown while
// the program starts, the about box, the text to recommend the program to friends, and
// the help message.
#pragma once

#include "app/app.h"

namespace varnel::shell {

// Start-up stage 1: splashWindow, not modal and without an owner. Its timer's first tick,
// a second later, closes it, whether or not mainWindow is shown by then.
ControlId showSplash(App& app);
// Modal: each returns once its window is closed (at once on the virtual-time platform,
// with the window still open). Every opening builds the window anew.
ControlId openAboutWindow(App& app);
ControlId openRecommendWindow(App& app);
// The help message box; the button pressed is not examined.
void showHelpMessage(App& app);

}  // namespace varnel::shell
