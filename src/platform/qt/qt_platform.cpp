#include "platform/qt/qt_platform.h"

#include <QCoreApplication>

namespace varnel::qt {

void endWhenGone(QtPlatform& qt, ControlId mainWindow) {
    qt.host.onWindowGone = [&qt, mainWindow](ControlId id) {
        if (id != mainWindow) return;
        qt.desktop.runEndSteps();
        // exit(), not quit(): quit() first asks every window to close and gives up when
        // one says no, and a window that is still open (the splash) answers through the
        // model, which Qt reads as a no.
        QCoreApplication::exit(0);
    };
}

}  // namespace varnel::qt
