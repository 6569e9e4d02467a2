// Playback on the virtual clock: the song clock, Play, pause, Stop, the displays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "platform/files.h"
#include "playback/playback_control.h"
#include "playback/song_clock.h"
#include "songs/midi_export.h"
#include "temp_dir.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using testing::TempDir;
using Log = std::vector<std::string>;

struct Playback : ::testing::Test {
    SimKeyboard kb;
    TempDir dir;
    void play(const std::string& text) { playback::startSongPlayback(kb.app, text); }
    // A song file chosen with Open, then Play pressed.
    std::string songFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        EXPECT_TRUE(files::writeFileAtomic(path, bytes).ok);
        return path;
    }
    void open(const std::string& path) {
        kb.sim.dialogs.fileAnswers.push_back(path);
        kb.click("打开");
    }
    void pressPlay() { kb.click("播放"); }
    bool playDown() { return kb.ctl("播放").checked(); }
    std::string message() { return kb.sim.dialogs.messages.empty() ? "" : kb.sim.dialogs.messages.back().text; }
};

// With @4 lasting 240 ms and the first tick 50 ms after the start, 60@4 sounds 50–290 and 62@8
// 290–410. The half rest then runs 480 ms to 890, where a second off for 62 is sent.
TEST_F(Playback, NotesAndRestsLastTheirDurations) {
    kb.ctl("播放").setChecked(true);
    play("60@4 62@8 p@2");
    kb.advance(2000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @290", "on 62 @290", "off 62 @410", "off 62 @890"}));
    // Play was set pressed before the playback, so seeing it up here shows that the end of a song
    // lifts it.
    EXPECT_FALSE(playDown());  // the tick after the rest ends the playback
    // Ending resets the token index and lastNote to 0, hides the wave board and sets timers 时钟1,
    // 时钟2 and 时钟4 to interval 0.
    EXPECT_EQ(kb.g.playbackIndex, 0);
    EXPECT_EQ(kb.g.lastNote, 0);
    EXPECT_FALSE(kb.ctl("音波画板").visible());
    for (const char* t : {"时钟1", "时钟2", "时钟4"}) EXPECT_EQ(kb.ctl(t).interval(), 0) << t;
}

TEST_F(Playback, DottedNotesAndRests) {
    play("60@4. p@4. 62@32");
    kb.advance(2000);
    // A dot makes the note three times as long (60@4. runs 50→770, 720 ms), while the dotted rest
    // keeps its plain 240 ms (770→1010); 62@32 lasts 960/32 = 30 ms.
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @770", "off 60 @1010", "on 62 @1010", "off 62 @1040"}));
}

// The bar line spends one tick of the interval in force, 240 ms here, so 62 starts at 530 instead
// of 290; at 400 ms key 60 is still drawn down although its off was sent at 290.
TEST_F(Playback, ABarLineKeepsTheIntervalAndTheKeyLit) {
    play("60@4 | 62@4");
    kb.advance(400);
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    kb.advance(1000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @290", "off 60 @530", "on 62 @530", "off 62 @770"}));
}

TEST_F(Playback, TokensItCannotUseSpendOneTick) {
    // Tokens without a usable pitch or duration send at most an off for the last note and keep the
    // 120 ms interval, so the gaps 170→290→410→530→650 and 770→890→1010 hold no note-on.
    play("60@8 p 60@0 60@ x@@ 62@8 p@0 1. 64@8");
    kb.advance(3000);
    // 60 lasts 120; the five unusable tokens spend 120 each; p@0 and 1. spend 120 each too.
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @170", "off 60 @290", "off 60 @410", "off 60 @530",
                               "off 60 @650", "on 62 @650", "off 62 @770", "off 62 @890", "off 62 @1010",
                               "on 64 @1010", "off 64 @1130"}));
}

TEST_F(Playback, WhatTheUserPlaysDuringASongLeavesNothingSounding) {
    // The user plays during "60@1 62@8" (60 from 50 to 1010, 62 to 1130); afterwards the
    // song ends or is paused, and every hand is off the keyboard.
    struct Case { const char* name; std::function<void(SimKeyboard&)> hands; bool pause; };
    // Every case starts during the first note, 60, which sounds 50–1010. The hands end while the
    // song still runs, except in the fifth case, where the mouse is still down when 播放 is clicked.
    const Case cases[] = {
        {"a mouse click inside a note", [](SimKeyboard& k) { k.mouseDown(64); k.advance(100); k.mouseUp(64); }, false},
        {"a mouse press held across a tick",
         [](SimKeyboard& k) { k.mouseDown(61); k.advance(1000); k.mouseUp(61); }, false},
        {"a PC key and a mouse click together",
         [](SimKeyboard& k) { k.press('E'); k.mouseDown(72); k.advance(50); k.release('E'); k.mouseUp(72); }, false},
        {"a mouse click, then a pause", [](SimKeyboard& k) { k.mouseDown(64); k.advance(100); k.mouseUp(64); }, true},
        {"a mouse press held through the pause",
         [](SimKeyboard& k) { k.mouseDown(64); k.click("播放"); k.mouseUp(64); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh keyboard for each case, so notes, messages and button states of one case cannot
        // leak into the next; the fixture's kb is not used here.
        SimKeyboard k;
        k.ctl("播放").setChecked(true);
        playback::startSongPlayback(k.app, "60@1 62@8");
        // At 300 ms note 60 is sounding, so each case's hands overlap a playing note.
        k.advance(300);
        c.hands(k);
        // The fifth case has already clicked 播放 inside its hands; clicking again would resume the
        // song, so the pause click is made only while Play is still down.
        if (c.pause && k.ctl("播放").checked()) k.click("播放");
        // 3000 ms covers the rest of the song (62 ends at 1130) and the tick that ends it.
        k.advance(3000);
        EXPECT_TRUE(k.sounding().empty()) << ::testing::PrintToString(k.notes());
        EXPECT_FALSE(k.ctl("播放").checked());
        // 36 to 96 is the span of keys the keyboard draws; each must show the picture it holds,
        // and that picture must be an up one.
        for (int note = 36; note <= 96; ++note) {
            const Control* key = k.key(note);
            EXPECT_EQ(key->shownPicture(), key->picture()) << note;
            EXPECT_TRUE(key->picture() == "whiteKeyUp" || key->picture() == "blackKeyUp") << note;
        }
    }
}

TEST_F(Playback, ARestOfThreePiecesLastsItsSecondPiece) {
    // Of the three pieces of p@2@x only the 2 is used: 480 ms of rest, from 170 to 650.
    play("60@8 p@2@x 62@8");
    kb.advance(2000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @170", "off 60 @650", "on 62 @650", "off 62 @770"}));
}

TEST_F(Playback, NoTranspositionAndNothingAbove127) {
    kb.g.transpose = 12;
    // The transpose of 12 is not applied to song notes, so 60 is sent as 60. Note 200 sends
    // nothing, but still spends its 120 ms tick, which is why 61 starts at 290.
    play("60@8 200@8 61@8");
    kb.advance(1000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @170", "on 61 @290", "off 61 @410"}));
    EXPECT_TRUE(kb.sounding().empty());
}

TEST_F(Playback, AnEmptySongEndsAtTheFirstTick) {
    // The header line and the instrument line are present, but the third line, the song, is empty.
    open(songFile("empty.txt", "emid\r\n4\r\n"));
    kb.ctl("录音").setEnabled(false);  // the end of a playback enables it
    pressPlay();
    EXPECT_TRUE(kb.ctl("音波画板").visible());
    // 60 ms passes the first tick at 50, which finds no token and ends the playback.
    kb.advance(60);
    EXPECT_FALSE(playDown());
    EXPECT_TRUE(kb.ctl("录音").enabled());
    EXPECT_FALSE(kb.ctl("音波画板").visible());
    EXPECT_TRUE(kb.notes().empty());
}

TEST_F(Playback, PauseAndContinueFromTheNextToken) {
    open(songFile("song.txt", "emid\r\n4\r\n60@4 62@4 64@4"));
    pressPlay();
    // Pause at 100 ms: 60 is stopped at once and the index points to the next token, 62.
    kb.advance(100);  // 60 sounds
    pressPlay();      // un-pressed: pause
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
    EXPECT_EQ(kb.g.playbackIndex, 1);
    kb.advance(1000);
    // Resuming at 1100 waits the same 50 ms for its first tick, so 62 starts at 1150, not at the
    // remaining time of 60.
    pressPlay();
    kb.advance(2000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @100", "off 60 @1150", "on 62 @1150", "off 62 @1390",
                               "on 64 @1390", "off 64 @1630"}));
}

TEST_F(Playback, StopThenPlayStartsFromTheFirstToken) {
    // 效果8 chooses program 19, which Stop must bring back after the song's instrument 24.
    kb.click("效果8");
    open(songFile("song.txt", "emid\r\n24\r\n60@4 62@4"));
    pressPlay();
    EXPECT_EQ(kb.sim.midiDevices.program(), 24);
    kb.advance(100);
    kb.click("停止播放");
    EXPECT_FALSE(playDown());
    EXPECT_EQ(kb.g.playbackIndex, 0);
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_EQ(kb.sim.midiDevices.program(), 19);  // Stop gives back the chosen instrument
    pressPlay();
    // The new start is at 100 ms, so its first tick, and the first token 60, come at 150.
    kb.advance(60);
    EXPECT_EQ(kb.notes().back(), "on 60 @150");
}

TEST_F(Playback, StopReopensTheChosenDevice) {
    // A keyboard with two output devices, so that reopening can be told apart from keeping device
    // 0.
    SimKeyboard two({"Built-in", "External"});
    two.ctl("设备名组合框").setSelection(1);
    two.click("停止播放");
    EXPECT_EQ(two.sim.midiDevices.openDevice(), 1);
}

TEST_F(Playback, ContinuingAfterAShorterSongWasChosenEnds) {
    open(songFile("long.txt", "emid\r\n4\r\n60@8 62@8 64@8 65@8"));
    pressPlay();
    // Ticks at 50, 170 and 290 take 60, 62 and 64, leaving the index at 3.
    kb.advance(350);  // three notes taken
    pressPlay();
    EXPECT_EQ(kb.g.playbackIndex, 3);
    open(songFile("short.txt", "emid\r\n4\r\n67@8"));
    // Continuing keeps index 3, past the one token of the shorter song, so the next tick ends the
    // playback and resets the index.
    pressPlay();
    kb.advance(60);
    EXPECT_FALSE(playDown());
    EXPECT_EQ(kb.g.playbackIndex, 0);
}

TEST_F(Playback, SongFileProblems) {
    // Nothing opened: a warning, and Play is lifted again.
    pressPlay();  // nothing opened yet
    EXPECT_EQ(message(), "没有要播放的曲目！");
    EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Warning);
    EXPECT_FALSE(playDown());
    // The three bytes: an upper-case header, a file with no song line, and an empty file.
    for (const char* bytes : {"EMID\r\n4\r\n60@4", "emid\r\n4", ""}) {
        SCOPED_TRACE(bytes);
        open(songFile("bad.txt", bytes));
        pressPlay();
        EXPECT_EQ(message(), "不是KorimoMIDI音乐文本文件！");
        EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Error);
        EXPECT_FALSE(playDown());
    }
    // The file never existed; the message names it.
    open(dir / "gone.txt");
    pressPlay();
    EXPECT_NE(message().find("gone.txt"), std::string::npos);
    EXPECT_FALSE(playDown());
    EXPECT_TRUE(kb.notes().empty());
}

TEST_F(Playback, NoFileButARegularOneIsReadAndTheKeyboardPlaysOn) {
    namespace fs = std::filesystem;
    // Named pipes with both extensions, so the .mid path and the text path are each met with a
    // file that is not regular; reading a pipe with no writer would block.
    ASSERT_EQ(::mkfifo((dir / "x.mid").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "x.txt").c_str(), 0600), 0);
    // Links to a character device, so the check must look at what the link points to.
    fs::create_symlink("/dev/zero", dir.path / "zero.txt");
    fs::create_symlink("/dev/zero", dir.path / "zero.mid");
    for (const char* name : {"x.mid", "x.txt", "zero.txt", "zero.mid"}) {
        SCOPED_TRACE(name);
        // Cleared so that the size check counts only this round's message.
        kb.sim.dialogs.messages.clear();
        open(dir / name);
        pressPlay();  // comes back at once
        ASSERT_EQ(kb.sim.dialogs.messages.size(), 1u);
        EXPECT_NE(message().find(dir / name), std::string::npos) << message();
        EXPECT_NE(message().find("不是普通文件"), std::string::npos) << message();
        EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Error);
        EXPECT_FALSE(playDown());
        // Neither path handed the file to the media player.
        EXPECT_EQ(kb.g.mediaPlaying, 0);
    }
    // The keyboard still plays afterwards: Q sends note 60 on and off at time 0 of the virtual
    // clock.
    kb.sim.midiDevices.clearEvents();
    kb.press('Q');
    kb.release('Q');
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @0"}));
}

TEST_F(Playback, ASongFilePlaysItsThirdLineWithItsInstrument) {
    // Only the third line is played; the fourth line, 70@1, is never reached, and the second line
    // sets program 24.
    open(songFile("song.txt", "emid\r\n24\r\n60@4 62@4\r\n70@1"));
    pressPlay();
    EXPECT_EQ(kb.sim.midiDevices.program(), 24);
    EXPECT_TRUE(kb.ctl("音波").checked());
    kb.advance(2000);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @290", "on 62 @290", "off 62 @530"}));
    // The song's instrument is sent to the output without selecting an effect button, so the
    // default 效果1 stays down.
    EXPECT_TRUE(kb.ctl("效果1").checked());  // the buttons are not touched
}

TEST_F(Playback, TheRecordingPlaysWithARestAppended) {
    kb.click("录音");
    kb.press('Q');
    kb.advance(250);
    kb.release('Q');
    kb.click("录音");
    // Cleared so that only the playback's notes are logged; t is the start of the playback.
    kb.sim.midiDevices.clearEvents();
    const std::int64_t t = kb.sim.nowMs();
    pressPlay();
    kb.advance(1000);
    // "60@8 2 p@2": 120 ms, a bare duration spending a tick, then 480 ms of rest.
    EXPECT_EQ(kb.notes(), (Log{"on 60 @" + std::to_string(t + 50), "off 60 @" + std::to_string(t + 170),
                               "off 60 @" + std::to_string(t + 290), "off 60 @" + std::to_string(t + 770)}));
    // After another 1000 ms the rest has ended and so has the playback.
    kb.advance(1000);
    EXPECT_FALSE(playDown());

    // An empty recording plays nothing, and says so: 播放 comes up again, so that the
    // next click is answered too.
    SimKeyboard empty;
    empty.click("录音");
    empty.click("录音");
    // Two rounds, to show the first refusal leaves Play up, so a second click gives a second
    // message.
    for (int click = 1; click <= 2; ++click) {
        empty.click("播放");
        empty.advance(1000);
        EXPECT_TRUE(empty.notes().empty());
        EXPECT_FALSE(empty.ctl("播放").checked());
        ASSERT_EQ(empty.sim.dialogs.messages.size(), static_cast<std::size_t>(click));
        EXPECT_EQ(empty.sim.dialogs.messages.back().text, "没有要播放的曲目！");
    }
}

TEST_F(Playback, StopDuringARecordingEndsIt) {
    kb.click("录音");
    // 播放 is disabled while a recording runs; Stop must end the recording as well as enable 播放
    // again.
    EXPECT_FALSE(kb.ctl("播放").enabled());
    kb.click("停止播放");
    EXPECT_FALSE(kb.ctl("录音").checked());
    EXPECT_EQ(kb.g.recordingOn, 0);
    EXPECT_TRUE(kb.ctl("播放").enabled());
    kb.click("录音");  // pressed again: a new recording, 播放 disabled while it runs
    EXPECT_EQ(kb.g.recordingOn, 1);
    EXPECT_FALSE(kb.ctl("播放").enabled());
    kb.click("录音");
    EXPECT_TRUE(kb.ctl("播放").enabled());
}

TEST_F(Playback, TheGrillesBlinkWhileASongPlays) {
    play("60@1 62@1");
    std::vector<bool> seen;
    // Sampled every 350 ms; both grilles show the same visibility, which flips from one sample to
    // the next.
    for (int i = 0; i < 4; ++i) {
        kb.advance(350);
        seen.push_back(kb.ctl("图形按钮1").visible());
        EXPECT_EQ(kb.ctl("图形按钮2").visible(), seen.back());
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST_F(Playback, TheNumberedNotationCells) {
    struct Case {
        int note;
        const char* digit;
        const char* low2;
        const char* low1;
        const char* high1;
        const char* high2;
    };
    // Each cell is two characters wide. 48 is one octave down and gets one low dot, 36 two. 72
    // gets one high dot and 95 a 7 with two high dots. 61 shows the digit of 60, and 96 shows a 1
    // without dots.
    for (Case c : {Case{60, " 1", "  ", "  ", "  ", "  "}, Case{48, " 1", "  ", " .", "  ", "  "},
                   Case{36, " 1", " .", " .", "  ", "  "}, Case{72, " 1", "  ", "  ", " .", "  "},
                   Case{95, " 7", "  ", "  ", " .", " ."}, Case{61, " 1", "  ", "  ", "  ", "  "},
                   Case{67, " 5", "  ", "  ", "  ", "  "}, Case{96, " 1", "  ", "  ", "  ", "  "}}) {
        SCOPED_TRACE(c.note);
        // A fresh keyboard, so each note is the first digit on an empty line.
        SimKeyboard k;
        playback::showNotation(k.app, c.note);
        EXPECT_EQ(k.ctl("乐谱").caption(), c.digit);
        EXPECT_EQ(k.ctl("低2").caption(), c.low2);
        EXPECT_EQ(k.ctl("低1").caption(), c.low1);
        EXPECT_EQ(k.ctl("高1").caption(), c.high1);
        EXPECT_EQ(k.ctl("高2").caption(), c.high2);
    }
}

TEST_F(Playback, ALineHoldsElevenDigits) {
    const int notes[] = {36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 84};
    // Eleven digits fill a line; the notes 36 to 53 run 1 to 7 and then 1 to 4.
    for (int i = 0; i < 11; ++i) playback::showNotation(kb.app, notes[i]);
    EXPECT_EQ(kb.ctl("乐谱").caption(), " 1 2 3 4 5 6 7 1 2 3 4");
    EXPECT_EQ(kb.ctl("低1").caption(), "");  // the 11th digit empties the dot rows
    EXPECT_EQ(kb.ctl("低2").caption(), "");
    // The twelfth digit starts a new line, so 84's two high dots are the only marks, and the low
    // row is blanks.
    playback::showNotation(kb.app, notes[11]);
    EXPECT_EQ(kb.ctl("乐谱").caption(), " 1");
    EXPECT_EQ(kb.ctl("高1").caption(), " .");
    EXPECT_EQ(kb.ctl("高2").caption(), " .");
    EXPECT_EQ(kb.ctl("低1").caption(), "  ");
}

TEST_F(Playback, TheBarDisplayAfterSeventeenTicks) {
    kb.g.playbackLevel = 60;
    kb.ctl("时钟4").setInterval(150);
    kb.advance(150);
    // With 时钟4 at 150 ms the first tick only records a sample; lines need a sample from an earlier
    // tick too.
    EXPECT_TRUE(kb.ctl("音波画板").canvasLines().empty());  // the first tick only takes a sample
    kb.advance(16 * 150);
    const auto& lines = kb.ctl("音波画板").canvasLines();
    ASSERT_EQ(lines.size(), 16u);
    // Line i starts at x = 10(i+1), from 10 to 160, at y 20, and slants 8 px to the left down to y
    // 44.
    for (std::size_t i = 0; i < 16; ++i) {
        const int x = 10 * static_cast<int>(i + 1);
        EXPECT_EQ(lines[i].x1, x);
        EXPECT_EQ(lines[i].y1, 20);
        EXPECT_EQ(lines[i].x2, x - 8);
        EXPECT_EQ(lines[i].y2, 44);
    }
    // Seventeen samples were taken, one per tick, and each later tick draws one line.
    EXPECT_EQ(kb.g.levelHistory.size(), 17u);
}

TEST_F(Playback, TheBarDisplayWithoutANoteAndAcrossPlaybacks) {
    kb.ctl("时钟4").setInterval(150);
    kb.advance(150);
    // With no note sounding the sample is -10.
    EXPECT_EQ(kb.g.levelHistory, (std::vector<int>{-10}));
    kb.g.playbackLevel = 95;
    kb.advance(150);
    // The new sample, 37 for level 95, is put in front of the older one.
    EXPECT_EQ(kb.g.levelHistory, (std::vector<int>{37, -10}));
    kb.ctl("时钟4").setInterval(0);
    // The timer is stopped first, so the only drawing comes from the new playback, and its first
    // line starts from the newest earlier sample, 37.
    play("36@8");  // a new playback first shows the samples of the earlier one
    kb.advance(150);
    ASSERT_EQ(kb.ctl("音波画板").canvasLines().size(), 2u);
    EXPECT_EQ(kb.ctl("音波画板").canvasLines()[0].y1, 37);
}

TEST_F(Playback, TheTwoBoardButtons) {
    kb.click("音值");
    EXPECT_TRUE(kb.ctl("音值画板").visible());
    EXPECT_FALSE(kb.ctl("音波画板").visible());
    kb.click("音波");
    EXPECT_FALSE(kb.ctl("音值画板").visible());
    EXPECT_TRUE(kb.ctl("音波画板").visible());
}

// ---- MIDI files ------------------------------------------------------------------

std::string twoTrackFile() {
    // Starts from a one-track export of our own.
    std::string f = songs::midiFileBytes("60@4");
    // The track count is the big-endian 16-bit field at bytes 10 and 11 of the MThd header;
    // setting its low byte to 2 makes the file claim two tracks.
    f[11] = 2;
    // Appends a second MTrk chunk of length 4 holding delta 0 and the end-of-track meta event FF
    // 2F 00; the explicit length 12 keeps the embedded zero bytes.
    return f + std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12);
}

TEST_F(Playback, ASingleTrackFileIsImportedAndAnimated) {
    const std::string path = dir / "tune.mid";
    ASSERT_TRUE(songs::exportMidiFile("60@4 62@8. 64@2 p@2", path).ok);
    open(path);
    // Opening a .mid sets playSource to 1; the file is only read when Play is pressed.
    EXPECT_EQ(kb.g.playSource, 1);
    pressPlay();
    EXPECT_EQ(kb.g.loadedSongText, "60@4 62@8. 64@2 p@2");
    // The import is written beside the MIDI file as a song text with instrument 4.
    EXPECT_EQ(files::readWholeFile(path + ".txt", files::kSongFileLimit), "emid\r\n4\r\n60@4 62@8. 64@2 p@2");
    kb.advance(3000);
    // The dotted eighth 62@8. lasts 360 ms (290→650), the half 64@2 lasts 480, and the half rest
    // another 480, to 1610.
    EXPECT_EQ(kb.notes(), (Log{"on 60 @50", "off 60 @290", "on 62 @290", "off 62 @650", "on 64 @650",
                               "off 64 @1130", "off 64 @1610"}));
    EXPECT_FALSE(playDown());
    EXPECT_EQ(files::readWholeFile(path, files::kMidiFileLimit),
              songs::midiFileBytes("60@4 62@8. 64@2 p@2"));                             // never altered
    // The directory holds only tune.mid and tune.mid.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);     // no scratch file
}

TEST_F(Playback, AnyOtherMidiFileGoesToTheMediaPlayer) {
    const std::string path = dir / "two.mid";
    ASSERT_TRUE(files::writeFileAtomic(path, twoTrackFile()).ok);
    open(path);
    // Two tracks are not our single-track export, so Play first asks; Cancel is queued as the
    // answer.
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Cancel);
    pressPlay();
    EXPECT_EQ(message(), "本MIDI音乐暂不支持模拟按键效果，您确定继续播放吗？");
    EXPECT_EQ(kb.sim.dialogs.messages.back().buttons, MessageButtons::OkCancel);
    EXPECT_FALSE(playDown());  // Cancel: nothing plays, and Play comes up again
    EXPECT_TRUE(kb.ctl("音波").checked());

    // The media player reports the piece as 1000 ms long.
    kb.sim.media.length = 1000;
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
    pressPlay();
    // The MIDI output is closed while the media player has the song.
    EXPECT_FALSE(kb.sim.midi.midiIsOpen());
    EXPECT_TRUE(kb.sim.media.playing());
    EXPECT_EQ(kb.g.mediaPlaying, 1);
    kb.advance(400);
    pressPlay();  // pause
    EXPECT_EQ(kb.g.mediaPaused, 1);
    // Pausing stops the end watch on 时钟5, so the 5000 paused ms do not count toward the 1000.
    EXPECT_EQ(kb.ctl("时钟5").interval(), 0);
    kb.advance(5000);
    pressPlay();  // resume where it stopped
    EXPECT_EQ(kb.g.mediaPlaying, 1);
    kb.advance(550);
    EXPECT_TRUE(playDown());
    // 400 + 550 + 100 = 1050 ms of playing, past the length of 1000, so the watch stops the player
    // and lifts Play.
    kb.advance(100);  // 1000 ms of playing in all: the watch sees the end
    EXPECT_FALSE(playDown());
    EXPECT_EQ(kb.g.mediaPlaying, 0);
    EXPECT_EQ(kb.g.mediaPaused, 0);
    EXPECT_EQ(kb.sim.media.calls.back(), "stop");
    // A click on a key opens the output again.
    kb.mouseDown(60);
    EXPECT_TRUE(kb.sim.midi.midiIsOpen());
}

TEST_F(Playback, ASingleTrackFileFromAnotherProgramGoesToTheMediaPlayer) {
    // abc2midi's C-major scale: one track, but not our export's records.
    const std::string path = dir / "scale.mid";
    // VARNEL_MIDI_FIXTURES is the directory of the stored test MIDI files; the copy is a one-track
    // file that is not laid out like our export.
    std::filesystem::copy_file(std::string(VARNEL_MIDI_FIXTURES) + "/abc2midi-scale.mid", path);
    open(path);
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
    pressPlay();
    EXPECT_EQ(message(), "本MIDI音乐暂不支持模拟按键效果，您确定继续播放吗？");
    EXPECT_EQ(kb.sim.media.calls, (Log{"open " + path, "play"}));
    EXPECT_EQ(kb.g.mediaPlaying, 1);
    // Nothing was imported, and no .txt was written beside the file.
    EXPECT_TRUE(kb.g.loadedSongText.empty());
    EXPECT_FALSE(std::filesystem::exists(path + ".txt"));
    kb.advance(500);
    EXPECT_TRUE(kb.notes().empty());  // no key animation
}

TEST_F(Playback, StopWhileTheMediaPlayerPlaysClosesIt) {
    const std::string path = dir / "two.mid";
    ASSERT_TRUE(files::writeFileAtomic(path, twoTrackFile()).ok);
    open(path);
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
    pressPlay();
    kb.advance(200);
    kb.click("停止播放");
    EXPECT_FALSE(kb.sim.media.isOpen());
    EXPECT_EQ(kb.g.mediaPlaying, 0);
    // Stop closes the media player and opens the MIDI output again.
    EXPECT_TRUE(kb.sim.midi.midiIsOpen());
}

TEST_F(Playback, CancelOnTheMediaQuestionLeavesPlayUpSoTheNextClickAsksAgain) {
    const std::string path = dir / "two.mid";
    ASSERT_TRUE(files::writeFileAtomic(path, twoTrackFile()).ok);
    open(path);
    for (int click = 1; click <= 2; ++click) {
        kb.sim.dialogs.messageAnswers.push_back(MessageResult::Cancel);
        pressPlay();
        EXPECT_EQ(kb.sim.dialogs.messages.size(), static_cast<std::size_t>(click)) << "one click, one answer";
        EXPECT_FALSE(playDown());
        EXPECT_TRUE(kb.ctl("音波").checked());
        // The output stays open after each Cancel, and the media player never receives a call.
        EXPECT_TRUE(kb.sim.midi.midiIsOpen());  // nothing was handed to the media player
    }
    EXPECT_TRUE(kb.sim.media.calls.empty());
}

// The output is closed while the media player plays; once it is done, or could not play
// at all, the PC keys sound again without a mouse click first.
TEST_F(Playback, PcKeysSoundAgainOnceTheMediaPlayerIsDoneOrCouldNotPlay) {
    // Reports whether Q sent note 60 at the moment it was pressed; the log is cleared first, so
    // older notes cannot match.
    const auto qSounds = [this] {
        kb.sim.midiDevices.clearEvents();
        const std::int64_t t = kb.sim.nowMs();
        kb.press('Q');
        kb.advance(100);
        kb.release('Q');
        const Log log = kb.notes();
        return std::find(log.begin(), log.end(), "on 60 @" + std::to_string(t)) != log.end();
    };
    const std::string path = dir / "two.mid";
    ASSERT_TRUE(files::writeFileAtomic(path, twoTrackFile()).ok);
    open(path);
    kb.sim.media.length = 1000;
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
    pressPlay();
    EXPECT_FALSE(kb.sim.midi.midiIsOpen());  // closed while the media player plays
    // 1100 ms passes the length of 1000, so the end watch has closed the media player by now.
    kb.advance(1100);                         // the end watch sees the end
    ASSERT_EQ(kb.g.mediaPlaying, 0);
    EXPECT_TRUE(qSounds()) << "after the media player's end";

    const std::string bad = dir / "text.mid";
    // Its count bytes are not 1, so Play asks first and then hands the file to the media player,
    // which refuses it.
    ASSERT_TRUE(files::writeFileAtomic(bad, "hello, this is not MIDI at all").ok);
    open(bad);
    kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
    pressPlay();
    ASSERT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Error);
    EXPECT_TRUE(qSounds()) << "after the media player refused a file";
}

TEST_F(Playback, MidiFilesThatCannotBePlayed) {
    struct Case { const char* name; std::string bytes; bool question; };
    const Case cases[] = {
        {"short.mid", std::string("MThd\0\0", 6), false},        // too short for the track count
        {"text.mid", "hello, this is not MIDI at all", true},     // count 0x6973: the media player refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(files::writeFileAtomic(path, c.bytes).ok);
        open(path);
        kb.sim.dialogs.messageAnswers.push_back(MessageResult::Ok);
        pressPlay();
        EXPECT_NE(message().find(c.name), std::string::npos) << message();
        EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Error);
        EXPECT_FALSE(playDown());
        EXPECT_EQ(kb.g.mediaPlaying, 0);
        // short.mid asks nothing, so its queued Ok would otherwise answer the next question.
        kb.sim.dialogs.messageAnswers.clear();
    }
    // A missing MIDI file is reported by name, and Play comes up again.
    open(dir / "missing.mid");
    pressPlay();
    EXPECT_NE(message().find("missing.mid"), std::string::npos);
    EXPECT_FALSE(playDown());
}

}  // namespace
}  // namespace varnel
