/*
 * Steps playback through the song's tokens at each 时钟2 tick: nextSongTick turns the token at
 * playbackIndex into a SongTick, songClockTick stops the last note, sounds and lights the new one
 * and sets the timer to its length, and showNotation adds its numbered-notation digit and octave
 * dots to five staff lines. The state kept between ticks is in GlobalState: playbackIndex,
 * lastNote and songNote, where 255 means none. endSongPlayback resets timers, board and buttons
 * when the tokens run out.
 */
#include "playback/song_clock.h"

#include <algorithm>

#include "keyboard/on_screen_keyboard.h"
#include "keyboard/sound.h"
#include "songs/notation.h"

namespace varnel::playback {

namespace {
constexpr std::size_t kLineLength = 22;  // eleven cells of two characters
}

void stopSongNote(App& app) {
    GlobalState& g = app.g;
    // A song note equal to lastNote is skipped, since songClockTick stops lastNote just before
    // calling this.
    if (g.songNote != 255 && g.songNote != g.lastNote) keyboard::stopNote(app, g.songNote);
    g.songNote = 255;
}

void endSongPlayback(App& app) {
    GlobalState& g = app.g;
    stopSongNote(app);
    for (const char* timer : {"时钟1", "时钟2", "时钟4"}) app.main(timer).setInterval(0);
    app.main("音波画板").setVisible(false);
    g.playbackIndex = 0;
    keyboard::lightKey(app, g.lastNote, 1);
    // Cleared only after its key has been lit again with state 1.
    g.lastNote = 0;
    app.main("播放").setChecked(false);
    app.main("录音").setEnabled(true);
}

SongTick nextSongTick(const songs::TokenList& tokens, int& playbackIndex) {
    SongTick tick;
    // The index moves on before the token is parsed, so a token without a usable length still uses
    // up its tick.
    if (playbackIndex < 0 || static_cast<std::size_t>(playbackIndex) >= tokens.size()) {
        tick.ends = true;
        return tick;
    }
    playbackIndex += 1;
    const songs::Token token = songs::parseToken(tokens[static_cast<std::size_t>(playbackIndex - 1)]);
    // Bar lines, bare durations, empty tokens and anything else without a usable length
    // spend the tick: the interval stays, the last key stays lit.
    const int length = songs::playbackLengthMs(token);
    if (length <= 0) return tick;
    tick.interval = length;
    if (token.kind == songs::TokenKind::Rest) return tick;
    tick.sounds = true;
    // Only the low byte is sent: a written 300 sounds as 44, while writtenNote keeps 300 for the
    // display.
    tick.note = static_cast<std::uint8_t>(token.note & 0xFF);
    tick.writtenNote = token.note;
    return tick;
}

void songClockTick(App& app) {
    GlobalState& g = app.g;
    // The notes of a tick belong to its due time, not to the moment the tick ran.
    const MidiOutput::DueTime due(app.midi(), app.ui().tickDueUs());
    // At index 0 nothing has sounded yet, so there is nothing to stop.
    if (g.playbackIndex != 0) {
        keyboard::stopNote(app, g.lastNote);
        stopSongNote(app);
    }
    const SongTick tick = nextSongTick(g.playbackTokens, g.playbackIndex);
    if (tick.ends) {
        endSongPlayback(app);
        return;
    }
    // A spent tick keeps the timer's interval as it was.
    if (!tick.interval) return;
    Control& clock = app.main("时钟2");
    if (!tick.sounds) {
        clock.setInterval(*tick.interval);
        return;
    }
    keyboard::soundSongNote(app, tick.note);  // as written: playback adds no transposition
    keyboard::lightKey(app, tick.note, 0);
    g.playbackLevel = tick.writtenNote;
    g.lastNote = tick.note;
    g.songNote = tick.note;
    clock.setInterval(*tick.interval);
    showNotation(app, tick.writtenNote);
}

void showNotation(App& app, int x) {
    GlobalState& g = app.g;
    const auto it = std::find(g.noteNumbers.begin(), g.noteNumbers.end(), x);
    // Positions are 1-based, and a note missing from noteNumbers takes position 36; the digit
    // cycles 1 to 7, so position 8 gives 1 and position 14 gives 7.
    const int pos = it == g.noteNumbers.end() ? 36 : static_cast<int>(it - g.noteNumbers.begin()) + 1;
    const int digit = pos % 7 == 0 ? 7 : pos % 7;
    const std::string cell = " " + std::to_string(digit);
    // A full line of 22 characters starts over with this cell, so the twelfth cell opens a new
    // line.
    if (g.staffText1.size() >= kLineLength)
        g.staffText1 = cell;
    else
        g.staffText1 += cell;
    app.main("乐谱").setCaption(g.staffText1);
    for (const char* row : {"低1", "低2", "高2", "高1"}) app.main(row).setCaption("");
    // When this cell brings the line to 22 characters, the dot rows are emptied instead of
    // extended.
    if (g.staffText1.size() >= kLineLength) {
        g.staffText2.clear();
        g.staffText3.clear();
        g.staffText4.clear();
        g.staffText5.clear();
    } else {
        const char* dot = " .";
        const char* none = "  ";
        // Note 45 gets a dot in both low rows, 65 in neither, 90 in both high rows; the rows show
        // as 低2, 低1, 高1 and 高2 below.
        g.staffText2 += x <= 47 ? dot : none;
        g.staffText3 += x <= 59 ? dot : none;
        g.staffText4 += (x > 71 && x <= 95) ? dot : none;
        g.staffText5 += (x > 83 && x <= 95) ? dot : none;
    }
    app.main("低1").setCaption(g.staffText3);
    app.main("低2").setCaption(g.staffText2);
    app.main("高2").setCaption(g.staffText5);
    app.main("高1").setCaption(g.staffText4);
}

}  // namespace varnel::playback
