// Saving a song as sound: how many times faster than real time a 200-note song is played
// into each kind of file (the goal: 50 times or more), and the longest the window's event
// loop waits while a save runs beside it (the goal: 20 ms at most).
//
// The render runs as 保存 runs it: the keyboard on the real Qt layer (offscreen), the save
// dialog answered by a script, the built-in synthesizer's SoundFont (VARNEL_SOUNDFONT, as
// in the program) already loaded by the keyboard's own synthesizer. A 1 ms timer of the
// event loop measures its stalls, during the save and, for comparison, as long again with
// nothing saving.
//
//   song_audio_bench [rounds=3] [notes=200]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "app/app.h"
#include "app/startup.h"
#include "bench_util.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/sim_platform.h"
#include "playback/audio_export.h"
#include "sound/sound_settings.h"
#include "sound/synth/builtin_synth.h"
#include "sound/synth/song_renderer.h"

namespace {

using namespace varnel;

// A melody of `notes` white keys with the durations recording writes, seeded: the same
// song every run.
std::string melody(int notes) {
    static const char* kDurations[] = {"8", "4", "4.", "4", "2", "8", "2.", "4"};
    std::mt19937 random(23);
    std::string text;
    for (int i = 0; i < notes; ++i)
        text += std::to_string(48 + static_cast<int>(random() % 25)) + "@" + kDurations[random() % 8] + " ";
    return text;
}

struct Keyboard {
    explicit Keyboard(SongAudio& audio)
        : app(Services{qt.ui, qt.clock, midi, dialogs, standIns.media, qt.pictureCheck, qt.tray, qt.desktop,
                       standIns.processes, standIns.archive, standIns.tempFolder, standIns.calendar, qt.uiThread,
                       standIns.mixer, audio, standIns.midiInput}) {
        createMainWindowAndHandlers(app);
        runStartUpSequence(app, "/tmp");
    }
    qt::QtPlatform qt;
    bench::StampingBackend stamp;
    MidiOutput midi{stamp};
    sim::StandIns standIns{qt.clock};
    sim::ScriptedDialogs dialogs{qt.ui};
    App app;
};

// Runs the event loop with a 1 ms timer until `done` holds (or for `ms` when it is null),
// and returns the gaps between the timer's ticks beyond its 1 ms, in ms.
std::vector<double> loopStalls(const std::function<bool()>& done, double ms) {
    std::vector<double> stalls;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stalls.push_back(std::max(0.0, double(now - last) / 1e6 - 1.0));
        if (std::getenv("VARNEL_BENCH_TRACE") && stalls.back() > 8)
            std::printf("  stall %.1f ms at %.1f ms\n", stalls.back(), double(now) / 1e6);
        last = now;
        if (done ? done() : double(now) / 1e6 >= ms) QCoreApplication::exit(0);
    });
    tick.start(1);
    QApplication::exec();
    return stalls;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int notes = argc > 2 ? std::atoi(argv[2]) : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const sound::SoundSettings settings = sound::SoundSettings::fromEnvironment();
    sound::SongRenderer renderer(settings);
    // The keyboard's own synthesizer has long started when a song is saved (FluidSynth's
    // first instance in a process sets up what every later one shares).
    sound::BuiltInSynth builtIn(settings, sound::BuiltInSynth::Output::Offline);
    builtIn.waitUntilReady(std::chrono::seconds(10));
    const std::string text = melody(notes);
    const SongPerformance song = playback::performSong(text + "p@2", 4);
    const double seconds = double(song.endMs) / 1000;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "varnel-song-audio-bench";
    std::filesystem::create_directories(dir);
    std::printf("A %d-note song of %.1f s, SoundFont %s, %d Hz\n", notes, seconds, settings.soundFont.c_str(),
                settings.sampleRate);

    // The render alone, on this thread.
    const std::pair<const char*, SoundFileKind> kinds[] = {
        {"wav", SoundFileKind::Wav}, {"flac", SoundFileKind::Flac}, {"ogg", SoundFileKind::OggVorbis}};
    for (const auto& [ext, kind] : kinds) {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            const long long start = bench::nowNs();
            const files::WriteResult written =
                renderer.write(song, kind, (dir / (std::string("song.") + ext)).string(), [](double) { return true; });
            times.push_back(double(bench::nowNs() - start) / 1e6);
            if (!written.ok) {
                std::printf("the render failed: %s\n", written.error.c_str());
                return 1;
            }
        }
        const double median = bench::percentile(times, 50);
        std::printf("render to %-4s  median %7.1f ms  = %6.1f x real time (goal >= 50)   %.1f MB\n", ext, median,
                    seconds * 1000 / median,
                    double(std::filesystem::file_size(dir / (std::string("song.") + ext))) / 1e6);
    }

    // The same as 保存 does it, beside the window's event loop.
    Keyboard kb(renderer);
    // The window's first paint and the rest of its start belong to no save: they run first.
    loopStalls(nullptr, 500);
    std::vector<double> during, idle;
    double saveMs = 0;
    for (int r = 0; r < rounds; ++r) {
        kb.app.g.songText = text;
        kb.dialogs.fileAnswers.push_back((dir / "saved.flac").string());
        const long long start = bench::nowNs();
        kb.app.ui().click(kb.app.main("保存").id());
        // The click itself runs on the window's thread: it counts as a stall too.
        during.push_back(double(bench::nowNs() - start) / 1e6);
        if (std::getenv("VARNEL_BENCH_TRACE")) std::printf("  the click: %.1f ms\n", during.back());
        auto stalls = loopStalls([&] { return !(kb.app.soundSaveJob && kb.app.soundSaveJob->running); }, 0);
        const double took = double(bench::nowNs() - start) / 1e6;
        saveMs = std::max(saveMs, took);
        during.insert(during.end(), stalls.begin(), stalls.end());
        auto quiet = loopStalls(nullptr, took);
        idle.insert(idle.end(), quiet.begin(), quiet.end());
        if (kb.dialogs.messages.empty() || kb.dialogs.messages.back().text != "保存文件成功") {
            std::printf("the save did not succeed: %s\n",
                        kb.dialogs.messages.empty() ? "(no message)" : kb.dialogs.messages.back().text.c_str());
            return 1;
        }
    }
    std::printf("save as FLAC through 保存: slowest %.1f ms = %.1f x real time, the SoundFont's loading included\n",
                saveMs, seconds * 1000 / saveMs);
    bench::report("event loop stall while saving (goal max <= 20)", during, "ms");
    bench::report("event loop stall with nothing saving", idle, "ms");
    std::filesystem::remove_all(dir);
    return 0;
}
