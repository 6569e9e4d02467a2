// Playing from the PC keyboard and with the mouse.
#include <gtest/gtest.h>

#include "fixture.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using Log = std::vector<std::string>;

constexpr int kF5 = 116, kShift = 16;

TEST(PcKeys, PressAndReleaseQ) {
    SimKeyboard kb;
    kb.press('Q');
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    kb.advance(300);
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    kb.release('Q');
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
    // The first key-down stops lastNote 255, which the output never sends.
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @300"}));
}

TEST(PcKeys, OneNoteAtATime) {
    SimKeyboard kb;
    kb.press('Q');
    kb.advance(100);
    kb.press('W');
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
    EXPECT_EQ(kb.key(62)->picture(), "whiteKeyDown");
    kb.advance(100);
    kb.release('Q');  // any key-up stops the sounding note
    EXPECT_EQ(kb.key(62)->picture(), "whiteKeyUp");
    kb.advance(100);
    kb.release('W');
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @100", "on 62 @100", "off 62 @200", "off 62 @300"}));
    EXPECT_TRUE(kb.sounding().empty());
}

TEST(PcKeys, AHeldKeySoundsOnThroughItsAutoRepeat) {
    SimKeyboard kb;
    kb.press('Q');
    kb.advance(660);
    for (int i = 0; i < 8; ++i) {  // the keyboard repeats every 40 ms
        kb.press('Q');
        kb.advance(40);
    }
    // Another key pressed meanwhile plays as usual, one note at a time.
    kb.press('E');
    kb.advance(100);
    kb.press('Q');
    kb.release('E');
    kb.press('Q');
    kb.release('Q');
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @980", "on 64 @980", "off 64 @1080", "off 64 @1080"}));
    EXPECT_EQ(kb.g.keyDownFlags, std::vector<int>(53, 0));
    // Once both are up, the next key plays at once.
    kb.press('E');
    EXPECT_EQ(kb.notes().back(), "on 64 @1080");
}

TEST(PcKeys, KeysOutsideTheTableOnlyStopOnKeyUp) {
    SimKeyboard kb;
    kb.press('Q');
    const auto flags = kb.g.keyDownFlags;
    kb.press(kF5);
    EXPECT_EQ(kb.g.keyDownFlags, flags);
    EXPECT_EQ(kb.g.keyFound, 0);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0"}));
    kb.advance(50);
    kb.release(kF5);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @50"}));
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
}

TEST(PcKeys, ShiftPlaysNoPartButItsKeyUpStops) {
    SimKeyboard kb;
    kb.press(kShift);
    kb.press('Q');
    kb.release(kShift);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @0"}));
}

TEST(PcKeys, TranspositionChangesTheSoundNotTheKey) {
    SimKeyboard kb;
    kb.g.transpose = 12;
    kb.press('Z');
    EXPECT_EQ(kb.notes(), (Log{"on 48 @0"}));
    EXPECT_EQ(kb.key(36)->picture(), "whiteKeyDown");
    EXPECT_EQ(kb.key(48)->picture(), "whiteKeyUp");
}

TEST(PcKeys, KeyUpOfAKeyNotHeldStillStops) {
    SimKeyboard kb;
    kb.mouseDown(64);
    kb.release('W');  // its key-down went to another window
    EXPECT_EQ(kb.g.keyFound, 0);
    EXPECT_EQ(kb.notes(), (Log{"on 64 @0", "off 64 @0"}));
}

TEST(PcKeys, LeavingTheWindowReleasesTheHeldKeys) {
    SimKeyboard kb;
    kb.press('Q');
    kb.advance(100);
    kb.sim.ui.deactivate(kb.app.mainWindow);  // the key-up of Q will go to another window
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
    kb.advance(100);
    kb.press('Q');  // back in the window: Q plays again, not taken as a repeat
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @100", "off 60 @200", "on 60 @200"}));
}

TEST(Mouse, EveryKeySoundsWhileTheButtonHoldsIt) {
    struct Case { int note; int transpose; int sent; const char* pressed; };
    for (Case c : {Case{61, 0, 61, "blackKeyDown"}, Case{96, 0, 96, "whiteKeyDown"}, Case{60, 5, 65, "whiteKeyDown"},
                   Case{36, 0, 36, "whiteKeyDown"}}) {
        SCOPED_TRACE(c.note);
        SimKeyboard kb;
        kb.g.transpose = static_cast<std::uint8_t>(c.transpose);
        kb.mouseDown(c.note);
        EXPECT_EQ(kb.key(c.note)->shownPicture(), c.pressed);
        kb.advance(200);
        kb.mouseUp(c.note);
        EXPECT_NE(kb.key(c.note)->shownPicture(), c.pressed);
        const std::string n = std::to_string(c.sent);
        EXPECT_EQ(kb.notes(), (Log{"on " + n + " @0", "off " + n + " @200"}));
    }
}

TEST(Mouse, APressThatEndsElsewhereStillStopsItsNote) {
    SimKeyboard kb;
    kb.mouseDown(60);
    kb.advance(100);
    kb.mouseUp(60, /*inside=*/false);  // released over key 62 or outside the window
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @100"}));
}

TEST(Mouse, AClosedOutputIsReopenedOnTheChosenDevice) {
    SimKeyboard kb({"Built-in", "External"});
    kb.ctl("设备名组合框").setSelection(1);
    kb.ctl("乐器名组合框").setSelection(19);
    kb.sim.midi.midiClose();  // as after a MIDI file played through the media player
    kb.press('Q');            // the PC keyboard sounds nothing while the output is closed
    kb.release('Q');
    EXPECT_TRUE(kb.notes().empty());
    kb.mouseDown(60);
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 1);
    EXPECT_EQ(kb.sim.midiDevices.program(), 19);
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0"}));
}

TEST(Mouse, WithNothingChosenTheFirstDeviceIsReopened) {
    SimKeyboard kb({"Built-in", "External"});
    kb.sim.midi.midiClose();
    kb.mouseDown(60);
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 0);
    EXPECT_EQ(kb.sim.midiDevices.program(), 4);
}

TEST(Mouse, APcKeysNoteSoundsOnBesideAMouseNote) {
    SimKeyboard kb;
    kb.press('Q');
    kb.advance(100);
    kb.mouseDown(64);
    kb.advance(100);
    kb.mouseUp(64);
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60}));  // Q is still held
    kb.advance(100);
    kb.release('Q');
    EXPECT_TRUE(kb.sounding().empty());
}

// Once every PC key and the mouse button are up, nothing sounds, whatever the order.
TEST(StuckNotes, NothingSoundsOnceEverythingIsUp) {
    struct Step { char what; int arg; };  // P press, R release, D mouse down, U mouse up
    const std::vector<std::vector<Step>> sequences = {
        {{'P', 'Q'}, {'D', 64}, {'U', 64}, {'R', 'Q'}},
        {{'P', 'Q'}, {'D', 64}, {'R', 'Q'}, {'U', 64}},
        {{'D', 64}, {'P', 'Q'}, {'U', 64}, {'R', 'Q'}},
        {{'D', 64}, {'P', 'Q'}, {'R', 'Q'}, {'U', 64}},
        {{'P', 'Q'}, {'P', 'W'}, {'D', 61}, {'R', 'W'}, {'U', 61}, {'R', 'Q'}},
        {{'P', 'Q'}, {'D', 61}, {'P', 'W'}, {'U', 61}, {'R', 'Q'}, {'R', 'W'}},
        {{'P', 'Q'}, {'P', 'Q'}, {'D', 70}, {'P', 'Q'}, {'U', 70}, {'P', 'Q'}, {'R', 'Q'}},
    };
    for (int transpose : {0, 40, 87}) {
        for (std::size_t i = 0; i < sequences.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "sequence " << i << " transpose " << transpose);
            SimKeyboard kb;
            kb.g.transpose = static_cast<std::uint8_t>(transpose);
            for (const Step& s : sequences[i]) {
                switch (s.what) {
                    case 'P': kb.press(s.arg); break;
                    case 'R': kb.release(s.arg); break;
                    case 'D': kb.mouseDown(s.arg); break;
                    case 'U': kb.mouseUp(s.arg); break;
                }
                kb.advance(50);
            }
            EXPECT_TRUE(kb.sounding().empty());
            for (const auto& e : kb.sim.midiDevices.events()) EXPECT_LE(e.value, 127);
            for (int note = 36; note <= 96; ++note)
                EXPECT_EQ(kb.key(note)->shownPicture().find("Down"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace varnel
