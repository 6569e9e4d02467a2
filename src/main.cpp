// The Varnel keyboard: wires the real adapters to the subsystems and runs the event loop.
#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <fontconfig/fontconfig.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/picture_catalog.h"
#include "app/startup.h"
#include "platform/icu/icu_calendar.h"
#include "platform/midi_output.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/private_temp_folder.h"
#include "platform/qt/captions_font.h"
#include "platform/qt/picture_store.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_single_instance.h"
#include "platform/qt/qt_translations.h"
#include "platform/settings_location.h"
#include "platform/startup_trace.h"
#include "platform/zlib/gzip_archive.h"
#include "shell/tray_menu.h"
#include "sound/devices/jack_presence.h"
#include "sound/devices/system_midi_backend.h"
#include "sound/devices/system_midi_input.h"
#include "sound/devices/system_mixer.h"
#include "sound/output/audio_output.h"
#include "sound/sound_settings.h"
#include "sound/synth/midi_file_player.h"
#include "sound/synth/song_renderer.h"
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

// The folder that holds the program file, as Qt's applicationDirPath() gives it, known
// before Qt starts.
std::string programFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : program.parent_path().string();
}

// The pictures of the splash and of mainWindow, decoded while the window is being built, in
// the order the start-up takes them: the splash's captions, the tray's icon and the outline
// before the window is shown, then the splash and the body (the largest) for the first paint.
// One not decoded yet when it is wanted is decoded by the window's thread itself. The other
// windows' and the picture frames' wait until they are opened.
std::vector<std::string> picturesShownFirst() {
    namespace pic = varnel::pictures;
    const std::string_view first[] = {pic::splashWelcome, pic::splashName, pic::trayIcon,
                                      pic::outline,       pic::splash,     pic::background};
    std::vector<std::string> names(std::begin(first), std::end(first));
    for (const pic::Picture& p : pic::catalog) {
        const std::string_view n = p.name;
        if (std::find(std::begin(first), std::end(first), n) != std::end(first) || n == pic::frameDefault ||
            n == pic::aboutBackground || n == pic::emblem || n.starts_with("aboutClose") || n.starts_with("registry"))
            continue;
        names.emplace_back(n);
    }
    return names;
}

long long monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The SoundFont is read once the window is painted, and at the latest this long after the
// start-up sequence begins: a paint comes some 30 ms after the event loop starts.
constexpr auto kLoadAtTheLatest = std::chrono::milliseconds(150);

constexpr const char* kUsage =
    "Usage: varnel-keyboard [--help | --version]\n"
    "\n"
    "A desktop electronic keyboard: 61 keys played from the PC keyboard and with the mouse,\n"
    "sounding through a built-in General MIDI synthesizer or the system's MIDI ports. It starts\n"
    "hidden behind its icon in the desktop's notification area: click the icon to show it,\n"
    "right-click it for the menu. Started again, it shows the keyboard already running.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Settings: config.ini and sound.ini in ~/.config/varnel/ ($XDG_CONFIG_HOME/varnel/), or\n"
    "beside the program when its folder is writable and no system folder (a portable copy).\n"
    "\n"
    "Environment:\n"
    "  VARNEL_SOUNDFONT          another .sf2/.sf3 file for the built-in synthesizer\n"
    "  VARNEL_AUDIO_DRIVER       auto (default), pulseaudio, alsa, jack, oss, sdl2 or file\n"
    "  VARNEL_AUDIO_DEVICE       an ALSA device, a PulseAudio sink, or the file for 'file'\n"
    "  VARNEL_AUDIO_PERIOD_SIZE  frames per period (64 to 4096); pins the audio buffer\n"
    "  VARNEL_AUDIO_PERIODS      periods in the buffer (2 to 16); pins the audio buffer\n"
    "  VARNEL_SAMPLE_RATE        8000 to 96000 (default 48000)\n"
    "  VARNEL_ASSETS_DIR         a folder of design pictures instead of the installed ones\n";

// The program takes no arguments but the two every desktop program answers. A session
// manager that restores the desktop starts programs with Qt's own "-session <id>", which
// goes on to Qt. Returns the exit code when the program is to end at once.
std::optional<int> commandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("varnel-keyboard %s\n", VARNEL_VERSION);
            return 0;
        }
        if ((arg == "-session" || arg == "--session") && i + 1 < argc) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "varnel-keyboard: unknown option '%s' (see varnel-keyboard --help)\n", arg.c_str());
        return 2;
    }
    return std::nullopt;
}

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) end the program
// through its own way out, from the event loop: what is pending is written, the registry
// tool's editor is stopped.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

void endOnSignals(std::function<void()> end) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [end = std::move(end)] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(signalPipe[0], &byte, 1);
        end();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Runs `then` once mainWindow is first painted, when control is back in the event loop
// after it (its controls painted too); for the start-up trace it marks both moments.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(std::function<void()> then) : then_(std::move(then)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint) {
            done_ = true;
            varnel::startupMark("main window paint begins");
            QTimer::singleShot(0, [then = std::move(then_)] {
                varnel::startupMark("main window painted");
                then();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> then_;
    bool done_ = false;
};

// Qt reads the system's font configuration when a widget first lays out text, on the
// window's thread. Here it is read on a thread of its own from the start, beside the
// application's own start; once the application is there, the captions' font is added to
// it (Qt's font list needs the application). However main() ends, the thread is joined.
class FontConfiguration {
public:
    FontConfiguration() : thread_([this] { run(); }) {}
    ~FontConfiguration() {
        applicationReady(false);
        thread_.join();
    }
    FontConfiguration(const FontConfiguration&) = delete;
    FontConfiguration& operator=(const FontConfiguration&) = delete;

    void applicationReady(bool ready = true) {
        {
            std::lock_guard lock(mutex_);
            if (answered_) return;
            answered_ = true;
            application_ = ready;
        }
        wake_.notify_all();
    }
    // Once this returns, the captions are laid out from their own font.
    void waitUntilDone() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_; });
    }

private:
    void run() {
        FcInit();
        varnel::startupMark("fonts: configuration read");
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return answered_; });
        if (application_) {
            lock.unlock();
            varnel::qt::registerCaptionsFont(varnel::qt::PictureStore::defaultDirectory());
            lock.lock();
        }
        done_ = true;
        wake_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool answered_ = false;
    bool application_ = false;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = commandLine(argc, argv)) return *code;
    varnel::startupMark("main");
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "varnel-keyboard: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                     "start it from a desktop session\n");
        return 1;
    }
    FontConfiguration fonts;
    QApplication qapp(argc, argv);
    fonts.applicationReady();
    varnel::qt::installQtTranslations();

    // One keyboard per user and display: a second start shows the first one's window and
    // ends before it opens any sound.
    std::optional<varnel::qt::SingleInstance> instance;
    if (const std::string display = varnel::qt::SingleInstance::displayFromEnvironment(); !display.empty()) {
        std::string folderProblem;
        if (const auto folder = varnel::posix::PrivateTempFolder::fromEnvironment().path(&folderProblem)) {
            instance.emplace(*folder, display);
            std::string why;
            switch (instance->claim(&why)) {
                case varnel::qt::SingleInstance::Claim::HandedOver: return 0;
                case varnel::qt::SingleInstance::Claim::NoAnswer:
                    std::fprintf(stderr, "varnel-keyboard: %s\n", why.c_str());
                    return 1;
                case varnel::qt::SingleInstance::Claim::Unavailable:
                case varnel::qt::SingleInstance::Claim::First:
                    if (!why.empty())
                        std::fprintf(stderr, "varnel: %s; a second start will not find this one\n", why.c_str());
                    break;
            }
        } else {
            std::fprintf(stderr, "varnel: %s; a second start will not find this one\n", folderProblem.c_str());
        }
    }
    varnel::startupMark("QApplication");
    // The desktop ties the windows to the installed menu entry and its icon by these names:
    // the window class on X11 (the entry's StartupWMClass), the application id on Wayland.
    QApplication::setApplicationName(QStringLiteral("varnel-keyboard"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnel-keyboard"));
    // No application display name: Qt would append it to every other window's title.
    QApplication::setQuitOnLastWindowClosed(false);  // the model decides when the program ends

    // The synthesizer's thread starts now and waits: it loads the SoundFont once the window
    // has been painted, or once the event loop runs if the window starts hidden (below).
    const std::string programDirectory = programFolder();
    varnel::sound::SoundSettings soundSettings = varnel::sound::SoundSettings::fromEnvironment();
    soundSettings.loadWhenAsked = true;
    varnel::sound::followAudioServer(soundSettings);
    soundSettings.stateFile = varnel::settings::directory(programDirectory) + "/sound.ini";
    // The synthesizers' level from 软件合成器钮, kept in sound.ini like the audio output's
    // own state and read before the synthesizers start, which play at it from the first
    // sample on.
    soundSettings.level = std::make_shared<varnel::sound::OutputLevel>();
    varnel::sound::SynthLevel synthLevel(
        varnel::sound::SynthLevel::recall(soundSettings.stateFile),
        [level = soundSettings.level](double share) { level->set(share); },
        [file = soundSettings.stateFile](varnel::MixerVolume v) { varnel::sound::SynthLevel::remember(file, v); });
    // The MIDI inputs outlive the outputs: a JACK port still open at the end is closed
    // while they still know that its server runs.
    varnel::sound::JackPresence jackPresence;
    varnel::qt::QtUiThread inputThread;
    varnel::SteadyClock inputClock;
    varnel::sound::SystemMidiInput midiInput(inputThread, inputClock, soundSettings.stateFile, jackPresence);
    varnel::sound::SystemMidiBackend midiDevices(soundSettings, &jackPresence);
    varnel::MidiOutput midi(midiDevices);
    varnel::sound::MidiFilePlayer media(soundSettings, varnel::sound::MidiFilePlayer::Output::Audio,
                                        [&] { return midiDevices.builtIn().audioOutput(); });
    varnel::sound::SystemMixer mixer(synthLevel, [&] { return midiDevices.builtIn().failed(); });
    varnel::sound::SongRenderer songAudio(soundSettings);

    varnel::startupMark("sound objects");

    varnel::qt::QtPlatform qt;
    qt.pictures.preload(picturesShownFirst());
    varnel::startupMark("Qt platform");
    auto processes = varnel::posix::PosixProcessRunner::fromEnvironment();
    varnel::gzip::GzipArchive archive;
    auto tempFolder = varnel::posix::PrivateTempFolder::fromEnvironment();
    varnel::icu::IcuCalendar calendar;
    varnel::startupMark("processes, archive, calendar");
    varnel::App app(varnel::Services{qt.ui, qt.clock, midi, qt.dialogs, media, qt.pictureCheck, qt.tray, qt.desktop,
                                     processes, archive, tempFolder, calendar, qt.uiThread, mixer, songAudio,
                                     midiInput});
    // The first captions are laid out as the window is made: from the captions' font.
    fonts.waitUntilDone();
    varnel::startupMark("fonts");
    varnel::createMainWindowAndHandlers(app);
    qt.dialogOwner = app.mainWindow;
    // However the program ends, a level set just before is written.
    qt.desktop.atEnd([&synthLevel] { synthLevel.flush(); });
    varnel::qt::endWhenGone(qt, app.mainWindow);
    endOnSignals([&app] { varnel::shell::exitClicked(app); });
    if (instance) instance->onShowRequested = [&app] { varnel::shell::showMainWindow(app); };
    // Task bars and window switchers show the installed icon, or the tray's picture of it.
    // Looking it up in the icon themes takes a while, and nothing needs it before the
    // window is painted: Qt gives it to the windows already open.
    bool iconSet = false;
    const auto setWindowIcon = [&qt, &iconSet] {
        if (std::exchange(iconSet, true)) return;
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("varnel-keyboard"), QIcon(qt.pictures.pixmap("trayIcon", std::nullopt))));
    };
    // On two processors, a SoundFont read beside the window's thread, the picture decoder
    // and the X server made the window go up a quarter later, and read between the map and
    // the first paint, it made the paint some 15 ms later; nothing the window shows needs it,
    // and a key pressed before it is ready sounds then. So it is read once the window is
    // painted, or from the event loop's first turn when the window starts hidden behind the
    // tray icon. A window shown but not painted by then (a start-up message in front of it,
    // a desktop slow to show it) has it read anyway, within a start-up message's own loop
    // if one is up. Asked again, it does nothing.
    const auto startLoading = [&midiDevices] { midiDevices.builtIn().startLoading(); };
    FirstPaint firstPaint([&setWindowIcon, &startLoading] {
        startLoading();  // its thread reads beside the icon's look-up
        setWindowIcon();
    });
    QWidget* window = qt.host.widget(app.mainWindow);
    if (window) window->installEventFilter(&firstPaint);
    QTimer::singleShot(kLoadAtTheLatest, startLoading);
    varnel::runStartUpSequence(app, programDirectory);
    // 关闭 chosen from the tray while a start-up message was up: the program has ended
    // (an exit() before exec() would be lost, and exec() would wait for ever).
    if (!app.ui().isLive(app.mainWindow)) return 0;
    // A window that starts hidden behind the tray icon is not being painted: its icon is
    // looked up at once.
    if (!window || !window->isVisible()) {
        QTimer::singleShot(0, setWindowIcon);
        QTimer::singleShot(0, startLoading);
    }
    if (varnel::startupTraceOn()) QTimer::singleShot(0, [] { varnel::startupMark("event loop runs"); });

    // For the start-up benchmark: report once the event loop runs with the window shown,
    // and the resident memory once the synthesizer is ready.
    if (const char* report = std::getenv("VARNEL_STARTUP_REPORT")) {
        const bool exitAfter = std::string(report) == "exit";
        QTimer::singleShot(0, [&, exitAfter] {
            std::fprintf(stderr, "varnel-startup shown_us=%lld\n", monotonicUs());
            // It waits on the window's thread: the window is not painted meanwhile.
            startLoading();
            midiDevices.builtIn().waitUntilReady(std::chrono::milliseconds(5000));
            std::fprintf(stderr, "varnel-startup ready_us=%lld rss_kb=%ld synth_ready=%d\n", monotonicUs(),
                         residentKb(), midiDevices.builtIn().ready() ? 1 : 0);
            if (exitAfter) QCoreApplication::exit(0);
        });
    }

    qapp.exec();
    return 0;
}
