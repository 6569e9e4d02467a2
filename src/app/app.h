// The running keyboard: the shared state, the platform services and the main window.
// Subsystem operations take an App& and reach everything through it.
#pragma once

#include <string>

#include "app/global_state.h"
#include "platform/services.h"

namespace varnel {

struct App {
    explicit App(Services services) : sys(services) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Services sys;
    GlobalState g;
    ControlId mainWindow = kNoControl;
    std::string programDirectory;  // the folder that holds the program file, set at start-up

    WindowModel& ui() { return sys.ui; }
    MidiOutput& midi() { return sys.midi; }
    // A control of mainWindow by its layout name.
    Control& main(const std::string& name) { return sys.ui.get(mainWindow, name); }
};

}  // namespace varnel
