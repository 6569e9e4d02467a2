// The keyboard on the real Qt layer (offscreen) with a note-stamping MIDI output: what
// the benchmarks that go through the event loop start from.
#pragma once

#include "app/app.h"
#include "app/startup.h"
#include "bench_util.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/sim_platform.h"

namespace varnel::bench {

struct QtBenchKeyboard {
    QtBenchKeyboard() {
        createMainWindowAndHandlers(app);
        runStartUpSequence(app, "/tmp");
    }
    qt::QtPlatform qt;
    StampingBackend stamp;
    MidiOutput midi{stamp};
    sim::StandIns standIns{qt.clock};
    App app{standIns.with(qt, midi)};
};

}  // namespace varnel::bench
