// The keyboard on the real Qt layer (offscreen), with a MIDI output that records.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/app.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "platform/qt/picture_store.h"
#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_timer_driver.h"
#include "platform/qt/qt_window_host.h"
#include "platform/sim/sim_platform.h"
#include "platform/timer_scheduler.h"

namespace varnel::testing {

struct QtKeyboard {
    QtKeyboard() {
        createMainWindowAndHandlers(app);
        runStartUpSequence(app, "/tmp");
        QApplication::processEvents();
    }
    ~QtKeyboard() { QApplication::processEvents(); }

    QWidget* window() { return host.widget(app.mainWindow); }
    QWidget* widget(const std::string& name) { return host.widget(app.main(name).id()); }
    QWidget* keyWidget(int note) {
        Control* key = ui.findByTag(app.main("外形框1").id(), std::to_string(note));
        return key ? host.widget(key->id()) : nullptr;
    }

    WindowModel ui;
    SteadyClock clock;
    TimerScheduler timers{ui, clock};
    qt::PictureStore pictures{qt::PictureStore::defaultDirectory()};
    qt::QtWindowHost host{ui, pictures};
    qt::QtTimerDriver driver{timers, clock};
    sim::RecordingMidiBackend midiDevices{clock};
    MidiOutput midi{midiDevices};
    qt::QtDialogs dialogs{[this] { return window(); }};
    sim::SimMediaPlayer media{clock};
    App app{Services{ui, clock, midi, dialogs, media}};
};

}  // namespace varnel::testing
