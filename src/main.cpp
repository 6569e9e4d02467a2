// The Varnel keyboard: wires the real adapters to the subsystems and runs the event loop.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "platform/icu/icu_calendar.h"
#include "platform/midi_output.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/private_temp_folder.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_translations.h"
#include "platform/settings_location.h"
#include "platform/zlib/gzip_archive.h"
#include "sound/devices/system_midi_backend.h"
#include "sound/devices/system_mixer.h"
#include "sound/sound_settings.h"
#include "sound/synth/midi_file_player.h"
#include "sound/synth_level.h"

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
        std::fprintf(stderr, "varnel-keyboard: no display. Start it under a virtual display: xvfb-run -a ./run\n");
        return 1;
    }
    QApplication qapp(argc, argv);
    varnel::qt::installQtTranslations();
    // The desktop ties the windows to the installed menu entry and its icon by these names:
    // the window class on X11 (the entry's StartupWMClass), the application id on Wayland.
    QApplication::setApplicationName(QStringLiteral("varnel-keyboard"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnel-keyboard"));
    // No application display name: Qt would append it to every other window's title.
    QApplication::setQuitOnLastWindowClosed(false);  // the model decides when the program ends

    // The synthesizer starts loading its SoundFont now, behind the window being built.
    varnel::sound::SoundSettings soundSettings = varnel::sound::SoundSettings::fromEnvironment();
    soundSettings.stateFile =
        varnel::settings::directory(QCoreApplication::applicationDirPath().toStdString()) + "/sound.ini";
    // The synthesizers' level from 软件合成器钮, kept in sound.ini like the audio output's
    // own state and read before the synthesizers start, which play at it from the first
    // sample on.
    soundSettings.level = std::make_shared<varnel::sound::OutputLevel>();
    varnel::sound::SynthLevel synthLevel(
        varnel::sound::SynthLevel::recall(soundSettings.stateFile),
        [level = soundSettings.level](double share) { level->set(share); },
        [file = soundSettings.stateFile](varnel::MixerVolume v) { varnel::sound::SynthLevel::remember(file, v); });
    varnel::sound::SystemMidiBackend midiDevices(soundSettings);
    varnel::MidiOutput midi(midiDevices);
    varnel::sound::MidiFilePlayer media(soundSettings, varnel::sound::MidiFilePlayer::Output::Audio,
                                        [&] { return midiDevices.builtIn().audioOutput(); });
    varnel::sound::SystemMixer mixer(synthLevel, [&] { return midiDevices.builtIn().failed(); });

    varnel::qt::QtPlatform qt;
    // Task bars and window switchers show the installed icon, or the tray's picture of it.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("varnel-keyboard"), QIcon(qt.pictures.pixmap("trayIcon", std::nullopt))));
    auto processes = varnel::posix::PosixProcessRunner::fromEnvironment();
    varnel::gzip::GzipArchive archive;
    auto tempFolder = varnel::posix::PrivateTempFolder::fromEnvironment();
    varnel::icu::IcuCalendar calendar;
    varnel::App app(varnel::Services{qt.ui, qt.clock, midi, qt.dialogs, media, qt.pictureCheck, qt.tray, qt.desktop,
                                     processes, archive, tempFolder, calendar, qt.uiThread, mixer});
    varnel::createMainWindowAndHandlers(app);
    qt.dialogOwner = app.mainWindow;
    // However the program ends, a level set just before is written.
    qt.desktop.atEnd([&synthLevel] { synthLevel.flush(); });
    varnel::qt::endWhenGone(qt, app.mainWindow);
    varnel::runStartUpSequence(app, QCoreApplication::applicationDirPath().toStdString());
    // 关闭 chosen from the tray while a start-up message was up: the program has ended
    // (an exit() before exec() would be lost, and exec() would wait for ever).
    if (!app.ui().isLive(app.mainWindow)) return 0;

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
