// The keyboard on the real Qt layer (offscreen), with a MIDI output that records.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/app.h"
#include "app/startup.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/sim_platform.h"
#include "sim/temp_dir.h"

namespace varnel::testing {

struct QtKeyboard {
    QtKeyboard() {
        createMainWindowAndHandlers(app);
        qt.dialogOwner = app.mainWindow;
        runStartUpSequence(app, programDir.path.string());
        QApplication::processEvents();
    }
    ~QtKeyboard() { QApplication::processEvents(); }

    QWidget* window() { return host.widget(app.mainWindow); }
    QWidget* widget(const std::string& name) { return host.widget(app.main(name).id()); }
    QWidget* keyWidget(int note) {
        Control* key = ui.findByTag(app.main("外形框1").id(), std::to_string(note));
        return key ? host.widget(key->id()) : nullptr;
    }

    TempDir programDir;  // where config.ini is, so no test reads another's
    qt::QtPlatform qt;
    WindowModel& ui = qt.ui;
    qt::QtWindowHost& host = qt.host;
    sim::RecordingMidiBackend midiDevices{qt.clock};
    MidiOutput midi{midiDevices};
    sim::StandIns standIns{qt.clock};
    App app{standIns.with(qt, midi)};
};

}  // namespace varnel::testing
