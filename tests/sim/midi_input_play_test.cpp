// Playing from a MIDI input (a hardware keyboard) together with the PC keys, the mouse and
// songs, on the virtual clock: what sounds, which keys are lit, what is recorded.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "keyboard/instruments.h"
#include "playback/playback_control.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using Log = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

struct Player {
    SimKeyboard kb;
    // Bytes from MIDI port 0, handed to the window as the real inputs do.
    void send(const Bytes& bytes, std::uint8_t port = 0) {
        kb.sim.midiInput.send(port, bytes);
        kb.sim.uiThread.runPending();
    }
    void on(int note, int velocity = 100) { send({0x90, std::uint8_t(note), std::uint8_t(velocity)}); }
    void off(int note) { send({0x80, std::uint8_t(note), 0x40}); }
    // What the user sees: a mouse-held key shows its pressed picture.
    bool lit(int note) { return kb.key(note)->shownPicture().find("Down") != std::string::npos; }
    std::vector<int> litKeys() {
        std::vector<int> keys;
        for (int n = 36; n <= 96; ++n)
            if (lit(n)) keys.push_back(n);
        return keys;
    }
    int velocityOfLastNoteOn() {
        const auto& events = kb.sim.midiDevices.events();
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->kind == sim::MidiEvent::Kind::NoteOn) return e->velocity;
        return -1;
    }
};

struct Hardware : ::testing::Test, Player {};

TEST_F(Hardware, ANoteSoundsAtItsVelocityUntransposedAndLightsItsKey) {
    kb.g.transpose = 12;
    on(60, 37);
    EXPECT_EQ(velocityOfLastNoteOn(), 37);
    EXPECT_EQ(litKeys(), (std::vector<int>{60}));
    kb.advance(200);
    send({0x90, 60, 0});  // note-on at velocity 0 is a note-off
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @200"}));
    EXPECT_TRUE(litKeys().empty());
    // Notes outside the keys sound without lighting anything; channels are folded onto ours.
    send({0x9A, 20, 90, 0x9A, 100, 90});
    send({0x8A, 20, 0, 0x8A, 100, 0});
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @200", "on 20 @200", "on 100 @200", "off 20 @200", "off 100 @200"}));
    EXPECT_TRUE(litKeys().empty());
}

TEST_F(Hardware, AChordSoundsAndLightsEveryNote) {
    send({0x90, 60, 90, 64, 90, 67, 90});  // running status
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(litKeys(), (std::vector<int>{60, 64, 67}));
    off(64);
    EXPECT_EQ(litKeys(), (std::vector<int>{60, 67}));
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60, 67}));
}

// A note held on the hardware and by a PC key, the mouse or a song ends when the last of
// them lets go, and its key stays lit until then.
TEST_F(Hardware, ANoteHeldTwiceEndsWithItsLastHolder) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "hw+", "hw-", "Q+", "Q-", "mouse+", "mouse-"
        Log notes;
    };
    const std::vector<Case> cases = {
        {"hardware, then Q; the hardware lets go first",
         {"hw+", "Q+", "hw-", "Q-"},
         {"on 60 @0", "off 60 @10", "on 60 @10", "off 60 @30"}},
        {"hardware, then Q; Q lets go first",
         {"hw+", "Q+", "Q-", "hw-"},
         {"on 60 @0", "off 60 @10", "on 60 @10", "off 60 @30"}},
        {"Q, then the hardware; Q lets go first",
         {"Q+", "hw+", "Q-", "hw-"},
         {"on 60 @0", "off 60 @10", "on 60 @10", "off 60 @30"}},
        {"the mouse, then the hardware; the mouse lets go first",
         {"mouse+", "hw+", "mouse-", "hw-"},
         {"on 60 @0", "off 60 @10", "on 60 @10", "off 60 @30"}},
        {"the hardware, then the mouse; the mouse lets go last",
         {"hw+", "mouse+", "hw-", "mouse-"},
         {"on 60 @0", "off 60 @10", "on 60 @10", "off 60 @30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player t;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const std::string& s = c.steps[i];
            if (s == "hw+") t.on(60);
            if (s == "hw-") t.off(60);
            if (s == "Q+") t.kb.press('Q');
            if (s == "Q-") t.kb.release('Q');
            if (s == "mouse+") t.kb.mouseDown(60);
            if (s == "mouse-") t.kb.mouseUp(60);
            if (i + 1 < c.steps.size()) {
                EXPECT_TRUE(t.lit(60)) << "after " << s;
                EXPECT_EQ(t.kb.sounding(), (std::vector<int>{60})) << "after " << s;
            }
            t.kb.advance(10);
        }
        EXPECT_EQ(t.kb.notes(), c.notes);
        EXPECT_FALSE(t.lit(60));
        EXPECT_TRUE(t.kb.sounding().empty());
    }
}

TEST_F(Hardware, PcKeysKeepTheirOneNoteRuleBesideAHardwareChord) {
    kb.g.transpose = 12;
    on(72);
    kb.press('Q');  // 60 transposed: 72, the note the hardware holds
    kb.advance(10);
    on(48);
    kb.press('W');  // the PC keys' one note moves to 74; the hardware's 72 and 48 sound on
    EXPECT_EQ(kb.sounding(), (std::vector<int>{72, 48, 74}));
    EXPECT_EQ(litKeys(), (std::vector<int>{48, 62, 72}));  // the PC key lights its own key, untransposed
    kb.release('Q');
    kb.release('W');
    EXPECT_EQ(kb.sounding(), (std::vector<int>{72, 48}));
    off(72);
    off(48);
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_TRUE(litKeys().empty());
}

TEST_F(Hardware, ASongNoteAndAHardwareNoteShareTheOutput) {
    on(60);
    playback::startSongPlayback(kb.app, "60@4 ");
    kb.advance(100);  // the song's 60 begins at 50 ms
    off(60);          // the song still plays 60
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60}));
    kb.advance(2000);
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_TRUE(litKeys().empty());
}

TEST_F(Hardware, TheSustainPedalHoldsNotesLetGoUntilItIsLifted) {
    send({0xB0, 64, 127});
    on(60);
    off(60);
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60}));
    EXPECT_FALSE(lit(60));  // the key is up; only its sound is held
    on(60);                 // struck again under the pedal: sounds anew, held by the key again
    on(64);
    off(64);
    send({0xB0, 64, 0});
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60}));  // 60's key is still down
    off(60);
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_EQ(kb.notes(), (Log{"on 60 @0", "off 60 @0", "on 60 @0", "on 64 @0", "off 64 @0", "off 60 @0"}));
    // The pedal itself is ours, never passed on.
    EXPECT_TRUE(kb.sim.midiDevices.controlLog().empty());
}

TEST_F(Hardware, ControllersArePassedOnAndPutBackWhenTheInputsLetGo) {
    send({0xB3, 1, 50, 0xB3, 0, 5, 0xE3, 0x00, 0x50, 0xD3, 9, 0xB3, 7, 0});  // bank select (0) is dropped
    EXPECT_EQ(kb.sim.midiDevices.controlLog(), (Log{"cc 1=50", "bend 10240", "pressure 9", "cc 7=0"}));
    on(60);
    kb.click("停止播放");
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_FALSE(lit(60));
    EXPECT_EQ(kb.sim.midiDevices.controlLog(), (Log{"cc 1=50", "bend 10240", "pressure 9", "cc 7=0", "cc 66=0",
                                                    "cc 69=0", "cc 121=0", "cc 7=100", "cc 10=64", "bend 8192"}));
}

// Wherever the keyboard lets go of everything, nothing the hardware held sounds on and no
// key stays lit; the hardware's later note-offs change nothing.
TEST_F(Hardware, NothingIsLeftSoundingOrLit) {
    const std::vector<std::pair<const char*, std::function<void(Player&)>>> cases = {
        {"Stop", [](Player& t) { t.kb.click("停止播放"); }},
        {"the port's source went away",
         [](Player& t) {
             t.kb.sim.midiInput.push({MidiInputEvent::Kind::SourceLost, 0});
             t.kb.sim.uiThread.runPending();
         }},
        {"all notes off",
         [](Player& t) {
             t.send({0xB0, 123, 0});
         }},
        {"a reset", [](Player& t) { t.send({0xFF}); }},
        {"OK in the settings window",
         [](Player& t) {
             const ControlId settings = keyboard::openSettingsWindow(t.kb.app);
             t.kb.sim.ui.click(t.kb.sim.ui.get(settings, "按钮1").id());
         }},
    };
    for (const auto& [name, letGo] : cases) {
        SCOPED_TRACE(name);
        Player t;
        t.send({0xB0, 64, 127, 0x90, 48, 80, 64, 80, 0x80, 48, 0});  // 48 held by the pedal, 64 by its key
        letGo(t);
        EXPECT_TRUE(t.kb.sounding().empty());
        EXPECT_TRUE(t.litKeys().empty());
        const std::size_t sent = t.kb.notes().size();
        t.send({0x80, 64, 0, 0xB0, 64, 0});
        EXPECT_EQ(t.kb.notes().size(), sent);
        t.on(67);  // and the hardware plays on
        EXPECT_EQ(t.kb.sounding(), (std::vector<int>{67}));
    }
}

// A port that lost a cycle while it held nothing (a busy machine's JACK) has nothing to let
// go of: the output hears nothing of it, however often.
TEST_F(Hardware, APortLostWhileItHeldNothingSendsNothing) {
    on(60);
    off(60);
    const std::size_t sent = kb.sim.midiDevices.events().size();
    for (int i = 0; i < 3; ++i) kb.sim.midiInput.push({MidiInputEvent::Kind::SourceLost, 0});
    kb.sim.uiThread.runPending();
    EXPECT_EQ(kb.sim.midiDevices.events().size(), sent);
}

TEST(HardwareKeyboard, TheChosenPortGoingAwayGivesWayAtOnceWithNothingHeld) {
    Player t;
    SimKeyboard& kb = t.kb;
    kb.sim.midiDevices.devices() = {"Built-in", "Port A"};
    const ControlId settings = keyboard::openSettingsWindow(kb.app);
    kb.sim.ui.select(kb.sim.ui.get(settings, "设备名组合框1").id(), 1);
    kb.sim.ui.click(kb.sim.ui.get(settings, "按钮1").id());
    ASSERT_EQ(kb.sim.midiDevices.openDevice(), 1);
    t.send({0x90, 60, 100, 0xE0, 0, 0x50});
    // The port is unplugged: the inputs hear of it, the output's list no longer has it.
    kb.sim.midiDevices.devices() = {"Built-in"};
    kb.sim.midiInput.announceDevicesChanged();
    kb.sim.uiThread.runPending();
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 0);  // at once, not at the next opening
    ASSERT_EQ(kb.sim.dialogs.messages.size(), 1u);
    EXPECT_NE(kb.sim.dialogs.messages[0].text.find("Port A"), std::string::npos);
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_TRUE(t.litKeys().empty());
    // The built-in synthesizer plays on, with the instrument chosen.
    EXPECT_EQ(kb.sim.midiDevices.program(), kb.ctl("乐器名组合框").selection());
    t.on(64);
    EXPECT_EQ(kb.sounding(), (std::vector<int>{64}));
}

TEST_F(Hardware, AFloodLeavesNothingSounding) {
    // 10,000 events in one second: notes on and off, controllers and junk bytes.
    std::uint32_t seed = 1;
    for (int ms = 0; ms < 1000; ++ms) {
        Bytes bytes;
        for (int k = 0; k < 10; ++k) {
            seed = seed * 1103515245 + 12345;
            const auto note = std::uint8_t(36 + (seed >> 16) % 61);
            switch ((seed >> 8) % 4) {
                case 0: bytes.insert(bytes.end(), {0x90, note, 100}); break;
                case 1: bytes.insert(bytes.end(), {0x80, note, 0}); break;
                case 2: bytes.insert(bytes.end(), {0xB0, 1, std::uint8_t(seed >> 24 & 0x7F)}); break;
                default: bytes.insert(bytes.end(), {0xF8, std::uint8_t(seed >> 20), 0xF0, 1, 2}); break;
            }
        }
        kb.sim.midiInput.send(0, bytes);
        kb.advance(1);
        kb.sim.uiThread.runPending();
    }
    for (int n = 0; n < 128; ++n) kb.sim.midiInput.send(0, {0x80, std::uint8_t(n), 0});
    kb.sim.uiThread.runPending();
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_TRUE(litKeys().empty());
    // The PC keys still play.
    kb.press('Q');
    EXPECT_EQ(kb.sounding(), (std::vector<int>{60}));
}

TEST_F(Hardware, RecordsAsThePcKeysDo) {
    // The same schedule, by the hardware and by the PC keys, gives the same text.
    const auto play = [](SimKeyboard& k, const std::function<void(int, bool)>& key) {
        k.click("录音");
        k.advance(30);
        key(60, true);
        k.advance(350);
        key(60, false);
        k.advance(200);
        key(62, true);
        k.advance(250);
        key(64, true);  // legato: the next key goes down before the last is let go
        k.advance(100);
        key(62, false);
        k.advance(250);
        key(64, false);
        k.advance(400);
        k.click("录音");
        return k.g.songText;
    };
    Player hw;
    const std::string byHardware = play(hw.kb, [&hw](int note, bool down) { down ? hw.on(note) : hw.off(note); });
    SimKeyboard pc;
    const std::string byPcKeys = play(pc, [&pc](int note, bool down) {
        const int key = note == 60 ? 'Q' : note == 62 ? 'W' : 'E';
        down ? pc.press(key) : pc.release(key);
    });
    EXPECT_EQ(byHardware, byPcKeys);
    EXPECT_EQ(byHardware, "60@4. 2. 62@8 64@4. 2 ");
}

TEST_F(Hardware, AChordIsRecordedAsTheNotesOneAfterAnother) {
    kb.click("录音");
    send({0x90, 60, 90});
    kb.advance(2);
    send({0x90, 64, 90});
    kb.advance(2);
    send({0x90, 67, 90});
    kb.advance(996);
    off(60);
    kb.advance(2);
    off(64);
    kb.advance(2);
    off(67);
    kb.advance(496);
    on(72);
    kb.advance(450);
    off(72);
    kb.click("录音");
    EXPECT_EQ(kb.g.songText, "60@8 64@8 67@1. 8 1 72@4 ");
}

}  // namespace
}  // namespace varnel
