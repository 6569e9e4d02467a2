// How long a key press takes to reach the MIDI output: from the key-down handler, and
// from a Qt key event delivered to the real window (offscreen), to the note-on call.
#include <QApplication>
#include <QKeyEvent>
#include <cstdlib>

#include "app/app.h"
#include "app/startup.h"
#include "bench_keyboard.h"
#include "bench_util.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/sim_platform.h"

namespace {

using varnel::bench::StampingBackend;

// Each path presses this many keys, and each press is followed by its release so that no key stays
// held into the next round.
constexpr int kRounds = 20000;

void handlerPath() {
    varnel::sim::SimPlatform sim;
    StampingBackend stamp;
    varnel::MidiOutput midi(stamp);
    varnel::App app(sim.services(midi));
    varnel::createMainWindowAndHandlers(app);
    varnel::runStartUpSequence(app, "/tmp");
    std::vector<double> us;
    // Cycled by i % 8, so round 9 presses 'W' again.
    const int keys[] = {'Q', 'W', 'E', 'R', 'Z', '1', 8, 222};
    for (int i = 0; i < kRounds; ++i) {
        const int key = keys[i % 8];
        const long long t0 = varnel::bench::nowNs();
        sim.ui.keyDown(app.mainWindow, key);
        // The time is the newest note-on stamp minus t0, divided by 1000 to give microseconds; it
        // measures the press only if keyDown plays its note before returning.
        us.push_back(static_cast<double>(stamp.onsNs.back() - t0) / 1000.0);
        sim.ui.keyUp(app.mainWindow, key);
    }
    varnel::bench::report("key-down handler -> note-on", us, "us");
}

void qtEventPath() {
    varnel::bench::QtBenchKeyboard kb;
    StampingBackend& stamp = kb.stamp;
    QWidget* window = kb.qt.host.widget(kb.app.mainWindow);
    // Activating and focusing the window, then running pending events, lets the focus take effect
    // before any key event is sent.
    window->activateWindow();
    window->setFocus();
    QApplication::processEvents();

    std::vector<double> us;
    const Qt::Key keys[] = {Qt::Key_Q, Qt::Key_W, Qt::Key_E, Qt::Key_R, Qt::Key_Z, Qt::Key_1};
    for (int i = 0; i < kRounds; ++i) {
        const Qt::Key key = keys[i % 6];
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString());
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString());
        // The event goes to the focused widget when there is one, else to the window itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        const long long t0 = varnel::bench::nowNs();
        // sendEvent delivers the event at once, so the note-on is already stamped when it returns.
        QApplication::sendEvent(target, &down);
        us.push_back(static_cast<double>(stamp.onsNs.back() - t0) / 1000.0);
        QApplication::sendEvent(target, &up);
        if (i % 64 == 0) QApplication::processEvents();  // let the repaints happen, as a user's would
    }
    varnel::bench::report("Qt key event -> note-on (offscreen window)", us, "us");
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    handlerPath();
    qtEventPath();
    return 0;
}
