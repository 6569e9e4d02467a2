/*
 * Turns note presses into song text while recordingOn is 1. A key-down or mouse-down appends
 * "note@", and 时钟3 counts 100 ms ticks as a decimal string in that note's slot of recordDurations.
 * A key-up, a mouse-up or the next key-down then closes the note with its quantised symbol and a
 * space. recordSlot names the open note, with 0 meaning none.
 */
#include "songs/recording.h"

#include <string>

#include "songs/notation.h"

namespace varnel::songs {

namespace {

std::string& slot(GlobalState& g, int note) {
    // Slots 1 to 255 belong to notes; a note number outside them shares slot 0, which
    // no closed note reads (recordSlot 0 means "none").
    if (note < 1 || note > GlobalState::kRecordSlots) return g.recordDurations[0];
    return g.recordDurations[static_cast<std::size_t>(note)];
}

void startClock(App& app) { app.main("时钟3").setInterval(kRecordTickMs); }
void stopClock(App& app) { app.main("时钟3").setInterval(0); }

}  // namespace

void closeRecordedNote(App& app, bool clearSlot) {
    GlobalState& g = app.g;
    std::string& s = slot(g, g.recordSlot);
    // The count is replaced by its symbol: 4 ticks become "4", 5 become "2.".
    s = quantiseTicks(static_cast<double>(numericValue(s)));
    g.songText += s;
    g.songText += ' ';
    // A kept symbol's leading number is where later ticks go on counting. The next close then
    // appends another symbol with no "note@" before it, a bare duration that parseToken reads as
    // Silent.
    if (clearSlot) s.clear();
}

void recordTick(App& app) {
    GlobalState& g = app.g;
    if (g.recordSlot > 0) {
        std::string& s = slot(g, g.recordSlot);
        s = std::to_string(numericValue(s) + 1);
    }
}

void toggleRecording(App& app) {
    GlobalState& g = app.g;
    Control& play = app.main("播放");
    if (app.main("录音").checked()) {
        // One empty slot per note number plus slot 0, so slot() indexes notes directly.
        g.recordDurations.assign(GlobalState::kRecordSlots + 1, std::string());
        g.songText.clear();
        g.recordSlot = 0;
        startClock(app);
        app.ui().requestFocus(app.mainWindow);
        g.recordingOn = 1;
        g.playSource = 0;
        // This flips 播放's enabled state rather than setting it; stopRecording sets it to enabled.
        play.setEnabled(!play.enabled());
    } else {
        stopRecording(app);
    }
}

void stopRecording(App& app) {
    GlobalState& g = app.g;
    stopClock(app);
    if (g.recordSlot > 0) closeRecordedNote(app, true);
    g.recordingOn = 0;
    app.main("播放").setEnabled(true);
}

void recordKeyDown(App& app, int note) {
    GlobalState& g = app.g;
    stopClock(app);
    if (g.recordingOn != 1) return;
    if (g.recordSlot > 0) {
        closeRecordedNote(app, true);
        g.noteClosedByKeyDown = 1;
    }
    g.recordSlot = note;
    startClock(app);
    g.songText += std::to_string(note);
    g.songText += '@';
}

void recordKeyUp(App& app) {
    GlobalState& g = app.g;
    // A key-down that closed the previous note sets noteClosedByKeyDown, so the next key-up skips
    // its close. The flag is cleared after every key-up.
    if (g.recordingOn == 1 && g.keyFound == 1 && g.recordSlot > 0 && g.noteClosedByKeyDown == 0) {
        closeRecordedNote(app, false);
        g.noteClosedByKeyDown = 1;
    }
    g.noteClosedByKeyDown = 0;
}

void recordMouseDown(App& app, int note) {
    GlobalState& g = app.g;
    if (g.recordingOn == 1) {
        startClock(app);
        g.songText += std::to_string(note);
        g.songText += '@';
    }
    g.recordSlot = note;
}

void recordMouseUp(App& app) {
    GlobalState& g = app.g;
    stopClock(app);
    if (g.recordingOn == 1 && g.recordSlot > 0) closeRecordedNote(app, true);
}

void attachRecordingHandlers(App& app) {
    app.main("录音").onClick = [&app](Control&) { toggleRecording(app); };
    app.main("时钟3").onTick = [&app](Control&) { recordTick(app); };
}

}  // namespace varnel::songs
