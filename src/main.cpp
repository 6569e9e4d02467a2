// The Varnel keyboard: wires the real adapters to the subsystems and runs the event loop.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "platform/alsa/system_mixer.h"
#include "platform/fluidsynth/midi_file_player.h"
#include "platform/fluidsynth/sound_settings.h"
#include "platform/fluidsynth/synth_level.h"
#include "platform/fluidsynth/system_midi_backend.h"
#include "platform/midi_output.h"
#include "platform/qt/qt_platform.h"
#include "platform/settings_location.h"

namespace {

bool haveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;  // the user chose one (offscreen, vnc, ...)
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long long monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "varnel-keyboard: no display. Start it under a virtual display: xvfb-run -a ./run\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    // No application display name: Qt would append it to every other window's title.
    QApplication::setQuitOnLastWindowClosed(false);  // the model decides when the program ends

    // The synthesizer starts loading its SoundFont now, behind the window being built.
    const varnel::sound::SoundSettings soundSettings = varnel::sound::SoundSettings::fromEnvironment();
    varnel::sound::SystemMidiBackend midiDevices(soundSettings);
    varnel::MidiOutput midi(midiDevices);
    varnel::sound::MidiFilePlayer media(soundSettings);
    // The synthesizers' level from the knob: it applies to both synthesizers, the one
    // still loading included.
    const std::string soundIni =
        varnel::settings::directory(QCoreApplication::applicationDirPath().toStdString()) + "/sound.ini";
    varnel::sound::SynthLevel synthLevel(
        varnel::sound::SynthLevel::recall(soundIni),
        [&](double level) {
            midiDevices.builtIn().setLevel(level);
            media.setLevel(level);
        },
        [soundIni](varnel::MixerVolume v) { varnel::sound::SynthLevel::remember(soundIni, v); });
    varnel::alsa::SystemMixer mixer(synthLevel, [&] { return midiDevices.builtIn().failed(); });

    varnel::qt::QtPlatform qt;
    varnel::App app(varnel::Services{qt.ui, qt.clock, midi, qt.dialogs, media, qt.pictureCheck, qt.tray, qt.desktop, mixer});
    varnel::createMainWindowAndHandlers(app);
    qt.dialogOwner = app.mainWindow;
    qt.host.onWindowGone = [&](varnel::ControlId id) {
        // exit(), not quit(): quit() first asks every window to close and gives up when
        // one says no, and a window that is still open (the splash) answers through the
        // model, which Qt reads as a no.
        if (id == app.mainWindow) QCoreApplication::exit(0);
    };
    varnel::runStartUpSequence(app, QCoreApplication::applicationDirPath().toStdString());

    // For the start-up benchmark: report once the event loop runs with the window shown,
    // and the resident memory once the synthesizer is ready.
    if (const char* report = std::getenv("VARNEL_STARTUP_REPORT")) {
        const bool exitAfter = std::string(report) == "exit";
        QTimer::singleShot(0, [&, exitAfter] {
            std::fprintf(stderr, "varnel-startup shown_us=%lld\n", monotonicUs());
            midiDevices.builtIn().waitUntilReady(std::chrono::milliseconds(5000));
            std::fprintf(stderr, "varnel-startup ready_us=%lld rss_kb=%ld synth_ready=%d\n", monotonicUs(),
                         residentKb(), midiDevices.builtIn().ready() ? 1 : 0);
            if (exitAfter) QCoreApplication::exit(0);
        });
    }

    qapp.exec();
    return 0;
}
