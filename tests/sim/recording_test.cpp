// Recording what is played into a song text, on the virtual clock.
#include <gtest/gtest.h>

#include "fixture.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

struct Recording : ::testing::Test {
    SimKeyboard kb;
    void record() { kb.click("录音"); }
    // Holds a PC key for `ms`, releasing it at the end.
    void hold(int key, int ms) {
        kb.press(key);
        kb.advance(ms);
        kb.release(key);
    }
    void clickKey(int note, int ms) {
        kb.mouseDown(note);
        kb.advance(ms);
        kb.mouseUp(note);
    }
    const std::string& song() { return kb.g.songText; }
};

TEST_F(Recording, TheWorkedExampleToTheByte) {
    record();
    kb.advance(30);
    hold('Q', 330);   // 60 held 3 ticks
    kb.advance(200);  // 2 ticks of pause
    hold('W', 240);   // 62 ...
    kb.advance(290);  // ... and its pause, 5 ticks in all
    kb.press('E');
    kb.advance(240);  // 64 held 2 ticks
    record();
    EXPECT_EQ(song(), "60@4. 2. 62@2. 64@8 ");
    EXPECT_EQ(kb.g.recordingOn, 0);
    EXPECT_TRUE(kb.ctl("播放").enabled());
    kb.release('E');  // recording is off: adds nothing
    EXPECT_EQ(song(), "60@4. 2. 62@2. 64@8 ");
}

TEST_F(Recording, HeldTimesAreQuantised) {
    struct Case { int ticks; const char* token; };
    for (Case c : {Case{1, "60@8 "}, Case{2, "60@8 "}, Case{3, "60@4. "}, Case{4, "60@4 "}, Case{9, "60@1. "},
                   Case{12, "60@1 "}, Case{20, "60@1. "}}) {
        SCOPED_TRACE(c.ticks);
        SimKeyboard fresh;
        fresh.click("录音");
        fresh.press('Q');
        fresh.advance(c.ticks * 100 + 50);
        fresh.release('Q');
        EXPECT_EQ(fresh.g.songText, c.token);
    }
}

TEST_F(Recording, StartAndStopWithoutPlaying) {
    record();
    EXPECT_FALSE(kb.ctl("播放").enabled());
    EXPECT_EQ(kb.g.playSource, 0);
    EXPECT_EQ(kb.ctl("时钟3").interval(), 100);
    EXPECT_EQ(kb.sim.focused, kb.app.mainWindow);
    kb.advance(500);
    record();
    EXPECT_EQ(song(), "");
    EXPECT_EQ(kb.g.recordingOn, 0);
    EXPECT_TRUE(kb.ctl("播放").enabled());
    EXPECT_EQ(kb.ctl("时钟3").interval(), 0);
}

TEST_F(Recording, AHeldKeyIsRecordedOnceThroughItsAutoRepeat) {
    record();
    kb.press('Q');
    kb.advance(650);
    for (int i = 0; i < 10; ++i) {
        kb.press('Q');
        kb.advance(40);
    }
    kb.release('Q');  // 10 ticks, closed at the key-up
    record();
    // The stop closes the slot once more, counting on from the value of "1.".
    EXPECT_EQ(song(), "60@1. 8 ");
}

TEST_F(Recording, TheSameKeyTwice) {
    // First note: closed at its key-up; the pause counts on in its slot from the value of
    // its symbol (8) and the second press closes it as a bare duration.
    record();
    hold('Q', 250);
    kb.advance(150);
    hold('Q', 250);
    record();
    EXPECT_EQ(song(), "60@8 1. 60@8 ");
    // A later note pressed twice: two note tokens, the first covering its held time and
    // the pause after it.
    SimKeyboard later;
    later.click("录音");
    later.press('W');
    later.advance(150);
    later.release('W');
    later.advance(150);
    later.press('Q');
    later.advance(150);
    later.release('Q');
    later.advance(150);
    later.press('Q');
    later.advance(150);
    later.click("录音");
    EXPECT_EQ(later.g.songText, "62@8 1. 60@4. 60@8 ");
}

TEST_F(Recording, LegatoClosesAtTheNextKeyDown) {
    record();
    kb.press('W');
    kb.advance(250);
    kb.press('Q');  // closes 62 with its time so far
    kb.advance(100);
    kb.release('W');  // closes nothing
    kb.advance(250);
    kb.release('Q');  // closes 60 and starts counting a pause
    EXPECT_EQ(song(), "62@8 60@4. ");
}

TEST_F(Recording, MouseClicksCountFromZeroEach) {
    record();
    clickKey(61, 250);
    kb.advance(500);  // pauses between clicks are not recorded
    clickKey(61, 350);
    EXPECT_EQ(song(), "61@8 61@4. ");
    record();
    EXPECT_EQ(song(), "61@8 61@4. 8 ");  // the stop closes the emptied slot again
}

TEST_F(Recording, APcKeyAfterAMouseNote) {
    record();
    clickKey(64, 350);
    kb.advance(500);
    hold('Q', 450);  // its key-down closed the mouse's slot, so its key-up closes nothing
    EXPECT_EQ(song(), "64@4. 8 60@");
    record();
    EXPECT_EQ(song(), "64@4. 8 60@4 ");
}

TEST_F(Recording, AMouseClickWhileAPcNoteIsOpenJoinsTheTokens) {
    record();
    kb.press('Q');
    kb.advance(150);
    clickKey(64, 250);
    kb.release('Q');
    record();
    // "60@64@8" has three pieces: every reader passes it over.
    EXPECT_EQ(song(), "60@64@8 8 2 ");
}

TEST_F(Recording, TwoRecordingsInARow) {
    record();
    hold('Q', 350);
    record();
    ASSERT_FALSE(song().empty());
    record();
    EXPECT_EQ(song(), "");
    EXPECT_TRUE(std::all_of(kb.g.recordDurations.begin(), kb.g.recordDurations.end(),
                            [](const std::string& s) { return s.empty(); }));
    EXPECT_EQ(kb.g.recordSlot, 0);
    hold('W', 150);
    record();
    EXPECT_EQ(song(), "62@8 2 ");
}

// Every way to end a recording keeps every note played, the last one too, and leaves the
// keyboard ready to play it.
TEST_F(Recording, StopEndsARecordingAsRecordDoesKeepingItsLastNote) {
    std::string recorded[2];
    const char* const ways[2] = {"录音", "停止播放"};
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(ways[way]);
        SimKeyboard k;
        k.click("录音");
        for (int key : {'Q', 'W', 'E', 'R', 'T', 'Y', 'U'}) {
            k.press(key);
            k.advance(200);
            k.release(key);
            k.advance(100);
        }
        k.click(ways[way]);
        recorded[way] = k.g.songText;
        EXPECT_EQ(k.g.recordingOn, 0);
        EXPECT_TRUE(k.ctl("播放").enabled());
        EXPECT_FALSE(k.ctl("录音").checked());
        EXPECT_EQ(k.ctl("时钟3").interval(), 0);
        k.advance(1000);
        EXPECT_EQ(k.g.songText, recorded[way]) << "nothing more is recorded";
    }
    EXPECT_EQ(recorded[1], recorded[0]);
    // Seven notes, each with its duration: none is left open ("71@").
    EXPECT_EQ(recorded[1], "60@8 1. 62@4. 64@4. 65@4. 67@4. 69@4. 71@4. ");
}

TEST_F(Recording, TranspositionIsNotRecorded) {
    kb.g.transpose = 7;
    record();
    hold('Q', 250);
    record();
    EXPECT_EQ(song().substr(0, 5), "60@8 ");
    EXPECT_EQ(kb.notes().front(), "on 67 @0");
}

}  // namespace
}  // namespace varnel
