// A keyboard started on the virtual-time platform, as a test's starting point.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "platform/sim/sim_platform.h"
#include "temp_dir.h"

namespace varnel::testing {

struct SimKeyboard {
    explicit SimKeyboard(std::vector<std::string> devices = {"Test synthesizer"}, bool start = true)
        : sim(std::move(devices)),
          app(sim.services()) {
        createMainWindowAndHandlers(app);
        if (start) startUp();
    }
    // The start-up sequence, with a program folder of the test's own: config.ini lies there.
    void startUp() { runStartUpSequence(app, programDir.path.string()); }
    std::string configFile() const { return programDir / "config.ini"; }

    Control& ctl(const std::string& name) { return app.main(name); }
    // The on-screen key of a note, found by its tag.
    Control* key(int note) { return sim.ui.findByTag(ctl("外形框1").id(), std::to_string(note)); }
    std::vector<std::string> notes() const { return sim.midiDevices.noteLog(); }
    std::vector<int> sounding() const { return sim.midiDevices.soundingNotes(); }

    // The user's hands: PC keys by virtual-key code, the mouse on a key by its note.
    void press(int keyCode) { sim.ui.keyDown(app.mainWindow, keyCode); }
    void release(int keyCode) { sim.ui.keyUp(app.mainWindow, keyCode); }
    void mouseDown(int note) { sim.ui.mouseDown(key(note)->id()); }
    void mouseUp(int note, bool inside = true) { sim.ui.mouseUp(key(note)->id(), inside); }
    void click(const std::string& name) { sim.ui.click(ctl(name).id()); }
    void advance(std::int64_t ms) { sim.advance(ms); }

    TempDir programDir;
    sim::SimPlatform sim;
    App app;
    GlobalState& g = app.g;
};

}  // namespace varnel::testing
