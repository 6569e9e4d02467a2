// Start-up: mainWindow is created from its layout and its "created" event runs the
// start-up sequence, stage by stage, in a fixed order.
#pragma once

#include <string>

#include "app/app.h"

namespace varnel {

// Creates mainWindow (hidden) and wires the subsystems' handlers to its controls.
void createMainWindowAndHandlers(App& app);

// The start-up sequence. `programDirectory` is the folder that holds the program file.
void runStartUpSequence(App& app, const std::string& programDirectory);

}  // namespace varnel
