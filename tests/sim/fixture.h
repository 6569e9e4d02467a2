// A keyboard started on the virtual-time platform, as a test's starting point.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "platform/sim/sim_platform.h"

namespace varnel::testing {

struct SimKeyboard {
    explicit SimKeyboard(std::vector<std::string> devices = {"Test synthesizer"}, bool start = true)
        : sim(std::move(devices)), app(Services{sim.ui, sim.clock, sim.midi, sim.dialogs}) {
        createMainWindowAndHandlers(app);
        if (start) runStartUpSequence(app, "/opt/varnel");
    }

    Control& ctl(const std::string& name) { return app.main(name); }
    // The on-screen key of a note, found by its tag.
    Control* key(int note) { return sim.ui.findByTag(ctl("外形框1").id(), std::to_string(note)); }
    std::vector<std::string> notes() const { return sim.midiDevices.noteLog(); }

    sim::SimPlatform sim;
    App app;
    GlobalState& g = app.g;
};

}  // namespace varnel::testing
