// The space bar as the sustain pedal: what reaches the output, and every way it is let up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "keyboard/instruments.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using Log = std::vector<std::string>;
constexpr int kSpace = 32;

// The notes, the pedal and the device's opening and closing, in the order sent.
Log soundLog(const SimKeyboard& kb) {
    using K = sim::MidiEvent::Kind;
    Log log;
    for (const sim::MidiEvent& e : kb.sim.midiDevices.events()) {
        const std::string at = " @" + std::to_string(e.timeMs);
        switch (e.kind) {
            case K::NoteOn: log.push_back("on " + std::to_string(e.value) + at); break;
            case K::NoteOff: log.push_back("off " + std::to_string(e.value) + at); break;
            case K::Control:
                log.push_back("cc " + std::to_string(e.value) + "=" + std::to_string(e.velocity) + at);
                break;
            case K::Open: log.push_back("open" + at); break;
            case K::Close: log.push_back("close" + at); break;
            case K::Program:
            case K::PitchBend:
            case K::ChannelPressure:
            case K::KeyPressure: break;
        }
    }
    return log;
}

TEST(SustainPedal, SpaceHoldsTheReleasedNotesUntilItGoesUp) {
    SimKeyboard kb;
    kb.sim.midiDevices.clearEvents();
    kb.press(kSpace);
    kb.advance(100);
    kb.press(kSpace);  // the keyboard's repeat
    kb.press('Q');
    kb.advance(200);
    kb.release('Q');
    kb.press(kSpace);
    kb.advance(100);
    kb.press('W');  // a new key ends the last note as ever; the pedal holds it on
    kb.advance(100);
    kb.release('W');
    kb.advance(100);
    kb.release(kSpace);
    EXPECT_EQ(soundLog(kb), (Log{"cc 64=127 @0", "on 60 @100", "off 60 @300", "off 60 @400", "on 62 @400",
                                 "off 62 @500", "off 62 @600", "cc 64=0 @600"}));
    EXPECT_FALSE(kb.g.sustainPedalDown);
    kb.sim.midiDevices.clearEvents();
    kb.press(kSpace);  // a new press: down again
    EXPECT_EQ(soundLog(kb), (Log{"cc 64=127 @600"}));
}

// Only the sound changes: the song recorded, the lit keys and the notes' times are those
// of the same playing with Space never touched.
TEST(SustainPedal, TheRecordingAndTheLitKeysStayAsWithoutIt) {
    struct Run {
        std::string song;
        Log pictures;
        Log notes;
    };
    auto play = [](bool pedal) {
        SimKeyboard kb;
        Run run;
        auto look = [&] { run.pictures.push_back(kb.key(60)->shownPicture() + " " + kb.key(62)->shownPicture()); };
        kb.click("录音");
        kb.advance(50);
        if (pedal) kb.press(kSpace);
        for (int key : {'Q', 'W', 'E'}) {
            kb.press(key);
            look();
            kb.advance(240);
            if (pedal) kb.press(kSpace);
            kb.release(key);
            look();
            kb.advance(120);
        }
        kb.click("录音");
        if (pedal) kb.release(kSpace);
        look();
        run.song = kb.g.songText;
        for (const std::string& n : kb.notes())
            if (n != "off 64 @1130") run.notes.push_back(n);  // Space's own key-up, as any key's
        return run;
    };
    const Run with = play(true), without = play(false);
    EXPECT_EQ(with.song, without.song);
    EXPECT_FALSE(with.song.empty());
    EXPECT_EQ(with.pictures, without.pictures);
    EXPECT_EQ(with.notes, without.notes);
}

// However the window lets go of the keyboard or of its device, the pedal goes up first,
// on the device that had it.
TEST(SustainPedal, LosingFocusClosingExitStopAndAChangeOfDeviceLetItUp) {
    struct Case {
        const char* how;
        std::function<void(SimKeyboard&)> act;
        Log after;        // from the act on, at 300 ms
        bool pressAgain;  // Space's next key-down presses it again (its key-up went elsewhere)
    };
    const Case cases[] = {
        {"the window loses focus",
         [](SimKeyboard& k) { k.sim.ui.deactivate(k.app.mainWindow); },
         {"cc 64=0 @300"},
         true},
        {"the window closes", [](SimKeyboard& k) { k.sim.ui.close(k.app.mainWindow); }, {"cc 64=0 @300"}, true},
        {"退出", [](SimKeyboard& k) { k.click("退出"); }, {"cc 64=0 @300", "close @300"}, false},
        {"停止播放", [](SimKeyboard& k) { k.click("停止播放"); }, {"cc 64=0 @300", "close @300", "open @300"}, false},
        {"another device in the settings window",
         [](SimKeyboard& k) {
             const ControlId s = keyboard::openSettingsWindow(k.app);
             k.sim.ui.select(k.sim.ui.get(s, "设备名组合框1").id(), 1);
             k.sim.ui.click(k.sim.ui.get(s, "按钮1").id());
         },
         {"cc 64=0 @300", "close @300", "open @300"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        SimKeyboard kb({"Built-in", "External"});
        kb.press(kSpace);
        kb.press('Q');
        kb.advance(100);
        kb.release('Q');
        kb.advance(200);
        kb.sim.midiDevices.clearEvents();
        c.act(kb);
        EXPECT_EQ(soundLog(kb), c.after);
        if (!kb.sim.ui.isLive(kb.app.mainWindow) || kb.sim.desktop.exitCode) continue;  // the program ended

        // Space still held: its repeats press nothing until it is let go, unless its key-up
        // went elsewhere; its key-up lets it up (again, which harms nothing).
        kb.sim.midiDevices.clearEvents();
        kb.advance(100);
        kb.press(kSpace);
        EXPECT_EQ(soundLog(kb), c.pressAgain ? Log{"cc 64=127 @400"} : Log{});
        kb.release(kSpace);
        EXPECT_EQ(soundLog(kb).back(), "cc 64=0 @400");
        EXPECT_FALSE(kb.g.sustainPedalDown);
    }
}

}  // namespace
}  // namespace varnel
