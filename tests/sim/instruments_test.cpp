// The instrument buttons and the settings window.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "keyboard/instruments.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

// Wraps one settings window. The one-argument constructor opens a new window, and the two-argument
// one adopts a window already open. operator[] looks a control up by name inside that window.
// open() reports whether the window still exists after OK, Cancel or close.
struct Settings {
    SimKeyboard& kb;
    ControlId id;
    explicit Settings(SimKeyboard& k) : kb(k), id(keyboard::openSettingsWindow(k.app)) {}
    Settings(SimKeyboard& k, ControlId existing) : kb(k), id(existing) {}
    Control& operator[](const char* name) { return kb.sim.ui.get(id, name); }
    bool open() const { return kb.sim.ui.isLive(id); }
};

TEST(InstrumentButtons, OneIsCheckedAndSelectsItsProgram) {
    SimKeyboard kb;
    // For each of the 12 buttons, two clicks leave exactly that button checked, and both the
    // instrument combo box and the MIDI program follow kInstrumentButtonPrograms.
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        kb.click("效果" + std::to_string(n));
        kb.click("效果" + std::to_string(n));  // a second click keeps it checked
        for (int m = 1; m <= 12; ++m) EXPECT_EQ(kb.ctl("效果" + std::to_string(m)).checked(), m == n);
        // n counts from 1 and the table from 0.
        const int program = keyboard::kInstrumentButtonPrograms[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(kb.ctl("乐器名组合框").selection(), program);
        EXPECT_EQ(kb.sim.midiDevices.program(), program);
    }
    // 效果8's program comes from the same table. Only the checked button shows its down picture; 效果1
    // is back to its up picture.
    kb.click("效果8");
    EXPECT_EQ(kb.sim.midiDevices.program(), 19);
    EXPECT_EQ(kb.ctl("效果8").shownPicture(), "instrument8Down");
    EXPECT_EQ(kb.ctl("效果1").shownPicture(), "instrument1Up");
}

TEST(SettingsWindow, ShowsTheCurrentChoices) {
    SimKeyboard kb({"Built-in", "External"});
    kb.click("效果6");
    kb.click("图形按钮3");
    // The window was opened by a click rather than through Settings, so it is found by name and
    // adopted by its id.
    Control* w = kb.sim.ui.findWindow("settingsWindow");
    ASSERT_NE(w, nullptr);
    Settings s{kb, w->id()};
    EXPECT_EQ(w->title(), "Varnel电子琴设置窗口");
    EXPECT_EQ(w->geometry().width, 317);
    EXPECT_EQ(w->geometry().height, 265);
    EXPECT_TRUE(w->modal());
    // 117 is the program that 效果6 selected, so the window copies the main window's choices.
    EXPECT_EQ(s["乐器名组合框1"].selection(), 117);
    EXPECT_EQ(s["乐器名组合框1"].items().size(), 128u);
    EXPECT_EQ(s["设备名组合框1"].items(), (std::vector<std::string>{"Built-in", "External"}));
    // 87 is also the clamp for larger values, as the slider test further down shows.
    EXPECT_EQ(s["滑块条1"].maximum(), 87);
    EXPECT_EQ(s["按钮1"].caption(), "确认(&O)");
    EXPECT_EQ(s["按钮2"].caption(), "取消(&C)");
}

TEST(SettingsWindow, OpeningItNeverChangesThePitch) {
    SimKeyboard kb;
    Settings s(kb);
    // Opening the window must not write the slider's value back into the transposition, so Q still
    // sounds 60.
    EXPECT_EQ(kb.g.transpose, 0);
    EXPECT_EQ(s["滑块条1"].value(), 0);
    EXPECT_EQ(s["标签1"].caption(), "C调");
    kb.sim.ui.click(s["按钮2"].id());
    kb.press('Q');
    EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on 60 @0"}));
}

TEST(SettingsWindow, TheSliderTransposesAtOnceAndCancelKeepsIt) {
    SimKeyboard kb;
    {
        Settings s(kb);
        // The slider transposes at once: 2 semitones above C gives the D label, and Cancel does
        // not undo it, so Q sounds 60 + 2 = 62.
        s["滑块条1"].setValue(2);
        EXPECT_EQ(s["标签1"].caption(), "D调");
        kb.sim.ui.click(s["按钮2"].id());
        EXPECT_FALSE(s.open());
    }
    kb.press('Q');
    EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on 62 @0"}));
    // Cancel leaves the output on device 0.
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 0);
    {
        Settings s(kb);
        s["滑块条1"].setValue(5);
        // Closing the window with its own close button also keeps the new value, as the reopened
        // window shows.
        kb.sim.ui.close(s.id);  // closed with the window's own close button
    }
    Settings again(kb);
    EXPECT_EQ(again["滑块条1"].value(), 5);
    EXPECT_EQ(again["标签1"].caption(), "F调");
    // 200 is clamped to 87, and 87 = 7 × 12 + 3 semitones above C gives the D# label.
    again["滑块条1"].setValue(200);
    EXPECT_EQ(kb.g.transpose, 87);
    EXPECT_EQ(again["标签1"].caption(), "D#调");
}

TEST(SettingsWindow, OkOpensTheChosenDeviceWithTheChosenInstrument) {
    SimKeyboard kb({"Built-in", "External"});
    Settings s(kb);
    kb.sim.ui.select(s["设备名组合框1"].id(), 1);
    kb.sim.ui.select(s["乐器名组合框1"].id(), 0);
    // Earlier events are cleared so that only OK's effects are examined.
    kb.sim.midiDevices.clearEvents();
    kb.sim.ui.click(s["按钮1"].id());
    EXPECT_FALSE(s.open());
    using K = sim::MidiEvent::Kind;
    const auto& ev = kb.sim.midiDevices.events();
    // OK closes the old output, opens device 1 and ends with a program change to instrument 0.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, K::Close);
    EXPECT_EQ(ev[1].kind, K::Open);
    EXPECT_EQ(ev[1].value, 1);
    EXPECT_EQ(ev.back().kind, K::Program);
    EXPECT_EQ(ev.back().value, 0);
    EXPECT_EQ(kb.ctl("设备名组合框").selection(), 1);
    EXPECT_EQ(kb.ctl("乐器名组合框").selection(), 0);
    EXPECT_TRUE(kb.ctl("效果1").checked());  // the buttons are not touched
}

TEST(SettingsWindow, TheChosenPortOpensByItsIdentityWhenThePortListChanges) {
    // "Port B" is chosen; then devices are plugged in or out before OK, Stop or a mouse
    // press opens the output again.
    struct Case {
        const char* name;
        std::vector<std::string> after;
        std::function<void(SimKeyboard&)> reopen;
        int opened;  // index of the device opened, in the new list
        bool told;   // the user is told that the chosen device has gone
    };
    auto stop = [](SimKeyboard& k) { k.click("停止播放"); };
    auto mouse = [](SimKeyboard& k) {
        // The output is closed first so that the mouse press itself must reopen it.
        k.sim.midi.midiClose();
        k.mouseDown(60);
        k.mouseUp(60);
    };
    auto ok = [](SimKeyboard& k) {
        Settings again(k);
        k.sim.ui.click(again["按钮1"].id());
    };
    const Case cases[] = {
        {"a port plugged in before it, then Stop", {"Built-in", "New", "Port A", "Port B"}, stop, 3, false},
        {"a port before it unplugged, then a mouse press", {"Built-in", "Port B"}, mouse, 1, false},
        {"a port plugged in, then OK in the settings window", {"Built-in", "Port B", "New"}, ok, 1, false},
        {"the chosen port unplugged, then Stop", {"Built-in", "Port A"}, stop, 0, true},
        {"the chosen port unplugged, then OK", {"Built-in", "Port A"}, ok, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimKeyboard kb({"Built-in", "Port A", "Port B"});
        {
            Settings s(kb);
            kb.sim.ui.select(s["设备名组合框1"].id(), 2);
            kb.sim.ui.click(s["按钮1"].id());
        }
        // Port B, index 2 in the original list, is open before the list changes.
        ASSERT_EQ(kb.sim.midiDevices.openDevice(), 2);
        // The device list is replaced in place, as if ports were plugged in or out.
        kb.sim.midiDevices.devices() = c.after;
        kb.sim.dialogs.messages.clear();
        c.reopen(kb);
        // The expected index shows the port is found by its name, not its old index: in the first
        // case Port B moves from 2 to 3 and is still the one opened.
        EXPECT_EQ(kb.sim.midiDevices.openDevice(), c.opened);
        EXPECT_EQ(kb.sim.dialogs.messages.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_NE(kb.sim.dialogs.messages[0].text.find("Port B"), std::string::npos);
            // When the port has gone, device 0 opens and the main combo box falls back to it. The
            // message names the lost port and is not repeated at the next Stop.
            EXPECT_EQ(kb.ctl("设备名组合框").selection(), 0);
            stop(kb);  // said once, not at every reopening
            EXPECT_EQ(kb.sim.dialogs.messages.size(), 1u);
            EXPECT_EQ(kb.sim.midiDevices.openDevice(), 0);
        }
    }
}

TEST(SettingsWindow, TheDeviceListIsReadAfreshAtEveryOpening) {
    SimKeyboard kb({"Built-in", "Port A", "Port B"});
    {
        Settings s(kb);
        kb.sim.ui.select(s["设备名组合框1"].id(), 2);
        kb.sim.ui.click(s["按钮1"].id());
    }
    kb.sim.midiDevices.devices() = {"Built-in", "New", "Port A", "Port B"};
    Settings s(kb);
    EXPECT_EQ(s["设备名组合框1"].items(), (std::vector<std::string>{"Built-in", "New", "Port A", "Port B"}));
    // The new list is read at opening, and the selection follows Port B to index 3.
    EXPECT_EQ(s["设备名组合框1"].selection(), 3);  // still Port B
    kb.sim.ui.click(s["按钮2"].id());
    // Even Cancel leaves the main window's combo box with the refreshed four-entry list.
    EXPECT_EQ(kb.ctl("设备名组合框").items().size(), 4u);
    EXPECT_EQ(kb.ctl("设备名组合框").selection(), 3);
}

TEST(SettingsWindow, WithoutDevicesOkLeavesTheOutputSilent) {
    // An empty list is passed explicitly, so there is no device at all.
    SimKeyboard kb(std::vector<std::string>{});
    Settings s(kb);
    EXPECT_TRUE(s["设备名组合框1"].items().empty());
    kb.sim.ui.click(s["按钮1"].id());
    // OK with no device selected opens nothing, and a key press then sounds no note.
    EXPECT_FALSE(kb.sim.midi.midiIsOpen());
    kb.press('Q');
    EXPECT_TRUE(kb.notes().empty());
}

}  // namespace
}  // namespace varnel
