#include "playback/audio_export.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "playback/song_clock.h"
#include "songs/notation.h"
#include "songs/save_open.h"

namespace varnel::playback {

namespace {

constexpr Rgb kTrack{24, 30, 42};
constexpr Rgb kFill{32, 170, 223};  // the display's blue
constexpr int kBarWidth = 268;

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string progressText(const SoundSaveJob& job, int permille) {
    std::string text = "正在保存“" + fileNameOf(job.path) + "”";
    if (permille > 0) text += "：" + std::to_string(permille / 10) + "%";
    return text;
}

// The window's controls, made when it is about to show: a save that ends sooner costs the
// window's thread nothing but an empty hidden window and its timer.
void fillProgressWindow(App& app, SoundSaveJob& job) {
    WindowModel& ui = app.ui();
    const ControlId id = job.window;
    auto make = [&](const char* name, ControlKind kind, Rect r) -> Control& {
        Control& c = ui.create(id, name, kind, r);
        c.setFont({"宋体", 12, false});
        return c;
    };
    make("标签1", ControlKind::Label, {16, 12, kBarWidth, 18});
    make("标签2", ControlKind::Label, {16, 38, kBarWidth, 10}).setColours(kTrack, std::nullopt);
    make("标签3", ControlKind::Label, {16, 38, 0, 10}).setColours(kFill, std::nullopt);
    Control& cancel = make("按钮1", ControlKind::PushButton, {114, 62, 72, 24});
    cancel.setCaption("取消(&C)");
    cancel.onClick = [&app](Control&) { stopSoundSave(app); };
}

// The progress window's timer: its first tick shows the window, the later ones the share done.
void progressTick(App& app, SoundSaveJob& job) {
    WindowModel& ui = app.ui();
    Control* w = ui.find(job.window);
    if (!w) return;
    if (!w->visible()) {
        fillProgressWindow(app, job);
        ui.get(job.window, "时钟1").setInterval(kProgressIntervalMs);
    }
    const int permille = std::clamp(job.permille.load(), 0, 1000);
    ui.get(job.window, "标签1").setCaption(progressText(job, permille));
    Control& fill = ui.get(job.window, "标签3");
    fill.setSize(kBarWidth * permille / 1000, fill.geometry().height);
    w->setVisible(true);
}

// A hidden window that shows itself if the save is not done within kProgressDelayMs.
ControlId createProgressWindow(App& app, SoundSaveJob& job) {
    WindowModel& ui = app.ui();
    const Rect& main = ui.find(app.mainWindow)->geometry();
    Control& w =
        ui.createWindow(kSoundSaveWindow, {main.left + (786 - 300) / 2, main.top + 100, 300, 100}, kSoundSaveTitle);
    Control& timer = ui.create(w.id(), "时钟1", ControlKind::Timer, {});
    // Closing it stops the save too, as its 取消 does.
    w.onClose = [&app] { stopSoundSave(app); };
    // The keys play while it is the active window, as they do in the keyboard's own.
    w.onKeyDown = [&app](int code, int shift) {
        Control* m = app.ui().find(app.mainWindow);
        if (m && m->onKeyDown) m->onKeyDown(code, shift);
    };
    w.onKeyUp = [&app](int code, int shift) {
        Control* m = app.ui().find(app.mainWindow);
        if (m && m->onKeyUp) m->onKeyUp(code, shift);
    };
    // Its key-ups go elsewhere once it is not the active window, as the keyboard's do.
    w.onDeactivate = [&app] {
        Control* m = app.ui().find(app.mainWindow);
        if (m && m->onDeactivate) m->onDeactivate();
    };
    timer.onTick = [&app, &job](Control&) { progressTick(app, job); };
    timer.setInterval(kProgressDelayMs);
    return w.id();
}

void closeProgressWindow(App& app, SoundSaveJob& job) {
    if (Control* w = app.ui().find(job.window)) {
        w->onClose = nullptr;  // the save is over: nothing is left to stop
        app.ui().close(job.window);
    }
    job.window = kNoControl;
}

// The worker's last word, on the user-interface thread.
void soundSaveEnded(App& app, SoundSaveJob& job, const files::WriteResult& result) {
    if (job.worker.joinable()) job.worker.join();  // it has nothing left to do but return
    job.running = false;
    closeProgressWindow(app, job);
    if (result.ok) {
        app.sys.dialogs.messageBox(songs::kSavedMessage, MessageIcon::Information);
    } else if (!result.error.empty()) {
        app.sys.dialogs.messageBox("无法保存文件“" + job.path + "”：" + result.error + "\n原来的文件没有改变。",
                                   MessageIcon::Error);
    }
    // Stopped by the user: nothing to say, the old file is as it was.
}

}  // namespace

std::optional<SoundFileKind> soundFileKind(std::string_view path) {
    const std::string ext = songs::fileExtension(path);
    if (ext == "WAV") return SoundFileKind::Wav;
    if (ext == "FLAC") return SoundFileKind::Flac;
    if (ext == "OGG" || ext == "OGA") return SoundFileKind::OggVorbis;
    return std::nullopt;
}

SongPerformance performSong(std::string_view songText, int program) {
    SongPerformance song;
    song.program = program;
    // The output takes MIDI notes only: a note above 127 is silent, its note-off too.
    auto send = [&song](std::int64_t ms, bool on, std::uint8_t note) {
        if (note < 128) song.events.push_back({ms, on, note});
    };
    // The clock as startSongPlayback starts it and its timer keeps it: the first tick after
    // kFirstTickMs, each later one an interval after the one before, the interval staying
    // as it was when a tick sets none.
    const songs::TokenList tokens{std::string(songText)};
    std::int64_t now = 0;
    int interval = kFirstTickMs;
    int index = 0;
    int sounding = -1;  // the note the song sounds, none: -1
    for (;;) {
        now += interval;
        // Each tick stops the note before it first (a rest's or a bar's tick stops it again,
        // to no effect).
        if (index != 0 && sounding >= 0) send(now, false, static_cast<std::uint8_t>(std::exchange(sounding, -1)));
        const SongTick tick = nextSongTick(tokens, index);
        if (tick.ends) break;
        if (tick.interval) interval = *tick.interval;
        if (tick.sounds) {
            send(now, true, tick.note);
            sounding = tick.note;
        }
    }
    song.endMs = now;
    return song;
}

void saveSongAsSound(App& app, std::string songText, const std::string& path, SoundFileKind kind) {
    if (app.soundSaveJob && app.soundSaveJob->running) {
        app.sys.dialogs.messageBox("正在保存“" + app.soundSaveJob->path + "”，请等它保存完再保存声音文件。",
                                   MessageIcon::Warning);
        return;
    }
    // The last job's thread has ended (its end was handled); a fresh job for this one.
    app.soundSaveJob = std::make_shared<SoundSaveJob>();
    SoundSaveJob& job = *app.soundSaveJob;
    job.running = true;
    job.path = path;
    job.window = createProgressWindow(app, job);

    SongPerformance song = performSong(songText, app.midi().midiGetInstrument());
    // The worker reaches the window only through the user-interface thread, and the job by
    // its two atomics; the App keeps the job until the thread has been joined.
    job.worker = std::thread([&app, &job, song = std::move(song), path, kind] {
        const files::WriteResult result = app.sys.songAudio.write(song, kind, path, [&job](double done) {
            job.permille.store(static_cast<int>(std::clamp(done, 0.0, 1.0) * 1000));
            return !job.stop.load();
        });
        app.sys.uiThread.post([&app, &job, result] {
            // A job replaced meanwhile cannot be: a new one starts only once this ran.
            if (app.soundSaveJob.get() == &job) soundSaveEnded(app, job, result);
        });
    });
}

void stopSoundSave(App& app) {
    if (app.soundSaveJob && app.soundSaveJob->running) app.soundSaveJob->stop.store(true);
}

}  // namespace varnel::playback
