// The platform of the real program on Qt: the window model with its widgets, the timers
// on the machine's clock and the standard dialogs. The MIDI output and the media player
// are chosen by whoever builds the program (real devices, or recording ones in tests).
#pragma once

#include "platform/clock.h"
#include "platform/qt/picture_store.h"
#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_picture_checker.h"
#include "platform/qt/qt_timer_driver.h"
#include "platform/qt/qt_tray.h"
#include "platform/qt/qt_ui_thread.h"
#include "platform/qt/qt_window_host.h"
#include "platform/timer_scheduler.h"
#include "platform/window_model.h"

namespace varnel::qt {

struct QtPlatform {
    explicit QtPlatform(const QString& assetsDirectory = PictureStore::defaultDirectory())
        : pictures(assetsDirectory) {}
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

    WindowModel ui;
    SteadyClock clock;
    TimerScheduler timers{ui, clock};
    PictureStore pictures;
    QtWindowHost host{ui, pictures};
    QtTimerDriver timerDriver{timers, clock};
    // The window the dialogs belong to, once it exists.
    ControlId dialogOwner = kNoControl;
    QtDialogs dialogs{ui, [this] { return host.dialogParent(dialogOwner); },
                      [this] { return host.widget(dialogOwner); }};
    QtUiThread uiThread;
    QtPictureChecker pictureCheck;
    QtTray tray{pictures};
    QtDesktop desktop;
};

// The program ends when `mainWindow` is gone, however it was closed: the end steps run,
// then every event loop ends (a modal window's or a message box's wait among them) and
// the outermost exec() returns 0.
void endWhenGone(QtPlatform& qt, ControlId mainWindow);

}  // namespace varnel::qt
