// Start-up: the global state, mainWindow's frame and controls, and the stages' results.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/main_window_layout.h"
#include "app/picture_catalog.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "fixture.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

// Builds GlobalState on its own, with no start-up at all.
// StartUp.SetsTheInitialValuesAndTheSettingsPath checks that start-up leaves the same values in
// place.
TEST(GlobalState, StartsWithTheValuesOfItsTable) {
    GlobalState g;
    EXPECT_EQ(g.lastNote, 255);
    EXPECT_EQ(g.playSource, 2);
    EXPECT_EQ(g.transpose, 0);
    // Index 0 is never used, so a slot number can index the vector directly.
    EXPECT_EQ(g.recordDurations.size(), 256u);  // slots 1 to 255 in use
    EXPECT_TRUE(std::all_of(g.recordDurations.begin(), g.recordDurations.end(),
                            [](const std::string& s) { return s.empty(); }));
    // The same layout as recordDurations: index 0 is unused, so key position n is element n.
    EXPECT_EQ(g.keyControls.size(), 72u);  // positions 1 to 71
    EXPECT_EQ(g.litKey, kNoControl);
    EXPECT_TRUE(g.songText.empty());
    EXPECT_TRUE(g.blackKeyNotes.empty());
    EXPECT_EQ(g.settingsShown, 0);
}

TEST(StartUp, MakesTheShapedWindowWithItsTitleAndSize) {
    SimKeyboard kb;
    Control* w = kb.sim.ui.find(kb.app.mainWindow);
    // Stops the test before the pointer is dereferenced if start-up made no window for mainWindow.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Varnel电子琴1.68");
    EXPECT_EQ(w->geometry().width, 786);
    EXPECT_EQ(w->geometry().height, 325);
    EXPECT_TRUE(w->borderless());
    EXPECT_FALSE(w->visible());  // behind the tray icon until it is clicked
    EXPECT_EQ(w->picture(), "background");
    EXPECT_EQ(w->shapePicture(), "outline");
    // Black pixels of the outline picture are the ones left transparent when the window is shaped.
    EXPECT_EQ(w->shapeTransparent(), (Rgb{0, 0, 0}));
}

TEST(StartUp, EveryControlOfTheLayoutIsAtItsPlace) {
    SimKeyboard kb;
    struct Expect { const char* name; Rect r; bool visible; };
    const Expect table[] = {
        {"定时文字框", {147, 24, 453, 12}, true},      {"超级保存", {606, 24, 24, 12}, true},
        {"定时文字提醒否", {126, 27, 0, 9}, true},     {"图片框2", {30, 48, 81, 81}, true},
        {"图片框3", {666, 48, 81, 81}, true},          {"选择图片框2背景", {36, 132, 30, 15}, true},
        {"默认背景", {75, 132, 30, 15}, true},         {"选择图片框3背景", {672, 132, 30, 15}, true},
        {"默认背景1", {711, 132, 30, 15}, true},       {"图形按钮1", {40, 59, 76, 75}, true},
        // The knobs stand where the test mixer's full volumes put them.
        {"图形按钮2", {663, 60, 76, 75}, true},        {"主音量钮", {185, 72, 17, 26}, true},
        {"软件合成器钮", {228, 68, 17, 26}, true},     {"音值画板", {292, 72, 164, 44}, false},
        {"音波画板", {292, 72, 164, 44}, false},       {"音波", {363, 122, 23, 23}, true},
        {"音值", {392, 122, 23, 23}, true},            {"透明标签1", {309, 144, 24, 12}, true},
        {"透明标签3", {339, 126, 24, 12}, true},       {"透明标签2", {414, 123, 24, 18}, true},
        {"透明标签5", {411, 144, 27, 12}, true},       {"录音", {304, 157, 32, 21}, true},
        {"停止播放", {356, 157, 33, 21}, true},        {"播放", {406, 157, 33, 21}, true},
        {"效果1", {485, 73, 33, 17}, true},            {"效果5", {523, 91, 33, 17}, true},
        {"效果9", {561, 109, 33, 17}, true},           {"效果12", {561, 128, 33, 17}, true},
        {"图形按钮4", {191, 158, 46, 22}, true},       {"图形按钮3", {513, 158, 46, 22}, true},
        {"超级按钮1", {102, 159, 48, 21}, true},       {"打开", {610, 160, 48, 19}, true},
        {"保存", {660, 160, 48, 19}, true},            {"关于", {713, 160, 48, 19}, true},
        {"最小化", {672, 4, 35, 23}, true},            {"退出", {711, 4, 35, 23}, true},
        {"外形框1", {64, 191, 648, 111}, true},        {"琴键1", {3, 0, 18, 111}, false},
        {"琴键2", {12, 0, 12, 70}, false},             {"隐藏的超级链接框", {18, 18, 102, 15}, false},
        {"设备名组合框", {234, 5, 24, 20}, false},     {"乐器名组合框", {258, 5, 24, 20}, false},
    };
    // Geometry and visibility are compared exactly for each named control. A picture button must
    // also have a picture, since otherwise it would draw nothing.
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        Control& c = kb.ctl(e.name);
        EXPECT_EQ(c.geometry(), e.r);
        EXPECT_EQ(c.visible(), e.visible);
        if (c.kind() == ControlKind::PictureButton) {
            EXPECT_FALSE(c.picture().empty());
        }
    }
    // These labels belong to 音值画板, so they are hidden and shown with it.
    for (const char* label : {"低2", "低1", "高2", "高1", "乐谱"})
        EXPECT_EQ(kb.ctl(label).parent(), kb.ctl("音值画板").id()) << label;
    // The grilles lie above the picture frames.
    const auto& order = kb.sim.ui.find(kb.app.mainWindow)->children();
    // pos is an index into the list, and a control not found there yields the list's size.
    auto pos = [&](const char* n) { return std::find(order.begin(), order.end(), kb.ctl(n).id()) - order.begin(); };
    EXPECT_GT(pos("图形按钮1"), pos("图片框2"));
    EXPECT_GT(pos("图形按钮2"), pos("图片框3"));
    // All five timers start stopped, with interval 0.
    for (const char* timer : {"时钟1", "时钟2", "时钟3", "时钟4", "时钟5"}) EXPECT_EQ(kb.ctl(timer).interval(), 0);
}

TEST(StartUp, SetsTheInitialValuesAndTheSettingsPath) {
    SimKeyboard kb;
    EXPECT_EQ(kb.g.lastNote, 255);
    EXPECT_EQ(kb.g.playSource, 2);
    EXPECT_EQ(kb.g.transpose, 0);
    EXPECT_EQ(kb.g.configFilePath, kb.configFile());
    // At start-up every held-key code equals its PC key code, and all 53 key-down flags are clear.
    EXPECT_EQ(kb.g.heldKeyCodes, kb.g.pcKeyCodes);
    EXPECT_EQ(kb.g.keyDownFlags, std::vector<int>(53, 0));
    // Exactly one effect button starts checked, 效果1.
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(kb.ctl("效果" + std::to_string(n)).checked(), n == 1) << n;
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
}

TEST(StartUp, OpensTheFirstDeviceAndSelectsProgramFour) {
    SimKeyboard kb({"Built-in", "Port A"});
    Control& devices = kb.ctl("设备名组合框");
    EXPECT_EQ(devices.items(), (std::vector<std::string>{"Built-in", "Port A"}));
    EXPECT_EQ(devices.selection(), 0);
    Control& instruments = kb.ctl("乐器名组合框");
    ASSERT_EQ(instruments.items().size(), 128u);
    EXPECT_EQ(instruments.items()[0], "Acoustic Grand Piano");  // item k names program k - 1
    EXPECT_EQ(instruments.items()[4], "Electric Piano 1");
    EXPECT_EQ(instruments.items()[127], "Gunshot");
    // Selection index 4 and program 4 agree, because item k names program k − 1.
    EXPECT_EQ(instruments.selection(), 4);
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 0);
    EXPECT_EQ(kb.sim.midiDevices.program(), 4);
    EXPECT_EQ(kb.sim.midi.midiGetInstrument(), 4);
}

TEST(StartUp, WithoutAnyDeviceCompletesSilently) {
    SimKeyboard kb(std::vector<std::string>{});
    EXPECT_TRUE(kb.ctl("设备名组合框").items().empty());
    EXPECT_FALSE(kb.sim.midi.midiIsOpen());
    // The instrument selection is still set to 4 with no device to send it to.
    EXPECT_EQ(kb.ctl("乐器名组合框").selection(), 4);
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
    kb.sim.midi.midiNoteOn(60);
    kb.sim.midi.midiNoteOff(60);
    // With no output open, the note on and note off reach no device and log nothing.
    EXPECT_TRUE(kb.sim.midiDevices.events().empty());
    // Key 96 is still placed at left 633, so layout does not depend on a device.
    EXPECT_EQ(kb.key(96)->geometry().left, 633);  // the keyboard is built all the same
}

// A copy given as a gift: its folder read-only, a config.ini in it with a greeting and a
// picture, the user's settings folder elsewhere and still empty.
TEST(StartUp, AConfigBesideAReadOnlyProgramIsReadAndTheFirstWriteKeepsIt) {
    // The files and the settings environment below are put in place before kb.startUp() runs.
    SimKeyboard kb({"Test synthesizer"}, false);
    testing::TempDir home;
    const std::string gift = kb.programDir / "config.ini";
    ASSERT_TRUE(ini::write(gift, "定时提醒", "是否文字提醒", "真").ok);
    ASSERT_TRUE(ini::write(gift, "定时提醒", "提醒文字", "生日快乐").ok);
    ASSERT_TRUE(ini::write(gift, "图片框2配置", "底图", "默认2").ok);
    // The gift's exact bytes, read with a 1 MiB limit, are kept to prove later that saving never
    // touched them.
    const std::string giftBytes = files::readWholeFile(gift, 1 << 20).value();
    kb.app.settingsEnvironment = settings::Environment{home.path.string(), home.path.string(), false};
    std::filesystem::create_directory(home.path / "varnel");  // made by start-up in the real program
    kb.startUp();

    const std::string own = home / "varnel/config.ini";
    EXPECT_EQ(kb.g.configFilePath, own);
    EXPECT_EQ(kb.ctl("定时文字框").caption(), "生日快乐");
    EXPECT_EQ(kb.ctl("图片框2").picture(), pictures::frameDefault);
    // Start-up reads the gift through the user's path but must not create the user's file.
    EXPECT_FALSE(std::filesystem::exists(own));  // reading writes nothing
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());

    // The first save starts the user's file from the gift: nothing it came with is lost.
    kb.ctl("定时文字框").setCaption("新年快乐");
    // The first save writes the user's file, starting from the gift's keys, so 底图 survives next to
    // the new caption.
    kb.click("超级保存");
    EXPECT_EQ(ini::read(own, "定时提醒", "提醒文字"), "新年快乐");
    EXPECT_EQ(ini::read(own, "图片框2配置", "底图"), "默认2");
    EXPECT_EQ(files::readWholeFile(gift, 1 << 20).value(), giftBytes);  // never written

    // A key the user's file has, even empty, wins over the gift's.
    SimKeyboard again({"Test synthesizer"}, false);
    // A second program folder with the same gift shares the first one's environment, and so reads
    // the same user file.
    std::filesystem::copy_file(gift, again.programDir / "config.ini");
    again.app.settingsEnvironment = kb.app.settingsEnvironment;
    // The user's file now holds 提醒文字 as an empty value. Start-up must show that empty value rather
    // than falling back to 生日快乐 from the gift.
    ASSERT_TRUE(ini::write(own, "定时提醒", "提醒文字", "").ok);
    again.startUp();
    EXPECT_EQ(again.ctl("定时文字框").caption(), "");
}

}  // namespace
}  // namespace varnel
