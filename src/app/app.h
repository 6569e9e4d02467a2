// The running keyboard: the shared state, the platform services and the main window.
// Subsystem operations take an App& and reach everything through it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/global_state.h"
#include "platform/config_file.h"
#include "platform/services.h"
#include "platform/settings_location.h"

namespace varnel {

namespace registry {
struct RegistryJob;
}
namespace playback {
struct SoundSaveJob;
}

struct App {
    explicit App(Services services) : sys(services) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Services sys;
    GlobalState g;
    ControlId mainWindow = kNoControl;
    std::string programDirectory;  // the folder that holds the program file, set at start-up
    // config.ini beside the program when the settings live elsewhere (set at start-up with
    // configFilePath); empty when there is none.
    std::string configFallback;
    // What decides where the settings live; the process's own environment when unset.
    std::optional<settings::Environment> settingsEnvironment;
    // The song being saved as a sound file, if any; a save still running when the program
    // ends is stopped and waited for before anything it uses goes.
    std::shared_ptr<playback::SoundSaveJob> soundSaveJob;
    // The registry tool's job, which can outlive the tool's window. Last, so that it goes
    // first: a job still running is waited for while everything it uses is still there.
    std::shared_ptr<registry::RegistryJob> registryJob;

    WindowModel& ui() { return sys.ui; }
    MidiOutput& midi() { return sys.midi; }
    // config.ini: the user's, over the copy beside the program.
    settings::ConfigFile config() const { return {g.configFilePath, configFallback}; }
    // A control of mainWindow by its layout name.
    Control& main(const std::string& name) { return sys.ui.get(mainWindow, name); }
};

}  // namespace varnel
