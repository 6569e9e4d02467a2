#include "playback/playback_control.h"

#include "keyboard/input_play.h"
#include "keyboard/on_screen_keyboard.h"
#include "keyboard/sound.h"
#include "platform/files.h"
#include "playback/level_display.h"
#include "playback/midi_import.h"
#include "playback/song_clock.h"
#include "songs/notation.h"
#include "songs/recording.h"

namespace varnel::playback {

namespace {

void openOutputIfClosed(App& app) {
    // Play opens the output without choosing the instrument again; the device is the one
    // chosen in the settings window, as everywhere else.
    if (!app.midi().midiIsOpen()) keyboard::openChosenDevice(app);
}

void showWaveButtonPressed(App& app) { app.main("音波").setChecked(true); }

void popPlayUp(App& app) { app.main("播放").setChecked(false); }

void playMidiFile(App& app, const std::string& path) {
    GlobalState& g = app.g;
    Dialogs& dialogs = app.sys.dialogs;
    std::string why;
    const std::optional<std::string> bytes = files::readWholeFile(path, files::kMidiFileLimit, &why);
    if (bytes && bytes->size() < 12) why = "文件太短，不是MIDI文件";
    if (!bytes || bytes->size() < 12) {
        dialogs.messageBox("无法播放“" + path + "”：" + why, MessageIcon::Error);
        popPlayUp(app);
        return;
    }
    // Only what our export wrote is read back as a song text; any other file, with one
    // track or many, goes to the media player, which reads MIDI files of every kind.
    if (hasExportLayout(*bytes)) {
        openOutputIfClosed(app);
        if (const auto filtered = filterMidiBytes(*bytes)) {
            // A song file that cannot be written beside the MIDI file does not stop the
            // playback; it is only a convenience for opening the song again.
            importMidiSong(app, path, *filtered);
            startSongPlayback(app, g.loadedSongText);
            return;
        }
        showWaveButtonPressed(app);
        return;
    }
    if (dialogs.messageBox(kMediaQuestion, MessageIcon::Information, MessageButtons::OkCancel) != MessageResult::Ok) {
        // Nothing plays: 播放 comes up again, so that the next click asks again.
        popPlayUp(app);
        showWaveButtonPressed(app);
        return;
    }
    app.midi().midiClose();  // the output stays closed while the media player plays
    std::string error;
    if (!app.sys.media.mediaOpen(path, error)) {
        dialogs.messageBox("无法播放“" + path + "”：" + error, MessageIcon::Error);
        keyboard::reopenChosenDevice(app);  // nothing plays in its place: the keys sound again
        popPlayUp(app);
        showWaveButtonPressed(app);
        return;
    }
    app.sys.media.mediaPlay();
    g.mediaPlaying = 1;
    app.main("时钟1").setInterval(350);
    app.main("时钟5").setInterval(50);
    showWaveButtonPressed(app);
}

void playSongFile(App& app, const std::string& path) {
    Dialogs& dialogs = app.sys.dialogs;
    if (path.empty()) {
        dialogs.messageBox(kNothingToPlay, MessageIcon::Warning);
        popPlayUp(app);
        return;
    }
    openOutputIfClosed(app);
    std::string why;
    std::optional<std::string> bytes = files::readWholeFile(path, files::kSongFileLimit, &why);
    if (!bytes) {
        dialogs.messageBox("无法打开“" + path + "”：" + why, MessageIcon::Error);
        popPlayUp(app);
        return;
    }
    const songs::SongFileResult song = songs::readSongFile(*bytes);
    if (!song.song) {
        // An incomplete song file (fewer than three lines) gets the same answer.
        dialogs.messageBox(kNotASongFile, MessageIcon::Error);
        popPlayUp(app);
        return;
    }
    app.midi().midiSetInstrument(song.song->instrument);
    // The tokens stay views into the bytes that were read: no copy of a big song.
    const std::size_t begin = static_cast<std::size_t>(song.song->songText.data() - bytes->data());
    const std::size_t end = begin + song.song->songText.size();
    startSongPlayback(app, songs::TokenList(std::move(*bytes), begin, end));
    showWaveButtonPressed(app);
}

}  // namespace

void startSongPlayback(App& app, std::string text) { startSongPlayback(app, songs::TokenList(std::move(text))); }

void startSongPlayback(App& app, songs::TokenList tokens) {
    // An empty text is an empty list, not one empty token.
    app.g.playbackTokens = std::move(tokens);
    app.main("时钟2").setInterval(kFirstTickMs);
    app.main("时钟1").setInterval(350);
    app.main("时钟4").setInterval(150);
    app.main("音波画板").setVisible(true);
}

void playClicked(App& app) {
    GlobalState& g = app.g;
    app.ui().requestFocus(app.mainWindow);
    if (g.mediaPaused == 1) {
        app.sys.media.mediaPlay();
        app.main("时钟5").setInterval(50);
        g.mediaPlaying = 1;
        g.mediaPaused = 0;
        return;
    }
    if (app.main("播放").checked()) {
        g.staffText1.clear();
        g.staffText2.clear();
        g.staffText3.clear();
        g.staffText4.clear();
        g.staffText5.clear();
        const std::string fileName = app.main("通用对话框1").caption();
        switch (g.playSource) {
            case 0:
                if (g.songText.empty()) {
                    // Nothing recorded: said so, and 播放 comes up again for the next click.
                    app.sys.dialogs.messageBox(kNothingToPlay, MessageIcon::Warning);
                    popPlayUp(app);
                } else {
                    openOutputIfClosed(app);
                    startSongPlayback(app, g.songText + "p@2");
                }
                showWaveButtonPressed(app);
                break;
            case 1: playMidiFile(app, fileName); break;
            default: playSongFile(app, fileName); break;
        }
        return;
    }
    for (const char* timer : {"时钟1", "时钟2", "时钟4"}) app.main(timer).setInterval(0);
    if (g.mediaPlaying == 1) {
        app.sys.media.mediaPause();
        popPlayUp(app);
        g.mediaPlaying = 0;
        g.mediaPaused = 1;
        app.main("时钟5").setInterval(0);
    } else {
        keyboard::lightKey(app, static_cast<std::uint8_t>(g.lastNote - g.transpose), 1);
        keyboard::stopNote(app, g.lastNote);
        stopSongNote(app);
    }
}

void stopClicked(App& app) {
    GlobalState& g = app.g;
    Control& record = app.main("录音");
    if (!record.enabled()) record.setEnabled(true);
    // Stop ends a recording as 录音 does, its last note kept.
    if (g.recordingOn == 1) songs::stopRecording(app);
    // What the MIDI inputs hold ends too, and their keys go up.
    keyboard::releaseInputNotes(app);
    app.midi().midiClose();
    popPlayUp(app);
    record.setChecked(false);
    app.main("音波画板").setVisible(false);
    for (const char* timer : {"时钟1", "时钟2", "时钟4"}) app.main(timer).setInterval(0);
    if (g.mediaPlaying == 1) {
        app.sys.media.mediaClose();
        g.mediaPlaying = 0;
    } else {
        keyboard::lightKey(app, g.lastNote, 1);
    }
    // Closing the output silenced everything the keys and the song were sounding too.
    g.liveNotes.assign(128, false);
    g.songNote = 255;
    keyboard::reopenChosenDevice(app);
    g.playbackIndex = 0;
    app.ui().requestFocus(app.mainWindow);
}

void blinkTick(App& app) {
    Control& left = app.main("图形按钮1");
    Control& right = app.main("图形按钮2");
    const bool show = !left.visible();
    left.setVisible(show);
    right.setVisible(show);
}

void mediaEndWatchTick(App& app) {
    MediaPlayer& media = app.sys.media;
    if (media.mediaPosition() != media.mediaLength()) return;
    app.main("时钟1").setInterval(0);
    app.main("时钟5").setInterval(0);
    media.mediaStop();
    popPlayUp(app);
    app.g.mediaPaused = 0;
    app.g.mediaPlaying = 0;
    // The media player is done: the output it had closed opens again, so the PC keys sound.
    keyboard::reopenChosenDevice(app);
}

void attachPlaybackHandlers(App& app) {
    app.main("播放").setToggle(true);
    app.main("播放").onClick = [&app](Control&) { playClicked(app); };
    app.main("停止播放").onClick = [&app](Control&) { stopClicked(app); };
    app.main("时钟1").onTick = [&app](Control&) { blinkTick(app); };
    app.main("时钟2").onTick = [&app](Control&) { songClockTick(app); };
    app.main("时钟4").onTick = [&app](Control&) { levelTick(app); };
    app.main("时钟5").onTick = [&app](Control&) { mediaEndWatchTick(app); };
    app.main("音波").onClick = [&app](Control&) { showWaveBoard(app); };
    app.main("音值").onClick = [&app](Control&) { showValueBoard(app); };
}

}  // namespace varnel::playback
