// Key labels: the PC key and the sounded note's name on each on-screen key, turned on and
// off in the settings window and kept in keyboard.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "keyboard/instruments.h"
#include "keyboard/key_labels.h"
#include "platform/ini_file.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

std::string caption(SimKeyboard& kb, int note) { return kb.key(note)->caption(); }

// Opens the settings window and clicks its key-label box; the window stays open.
ControlId clickLabelsBox(SimKeyboard& kb) {
    const ControlId w = keyboard::openSettingsWindow(kb.app);
    kb.sim.ui.click(kb.sim.ui.get(w, keyboard::kKeyLabelsBox).id());
    return w;
}

TEST(KeyLabels, OffByDefaultSoTheKeysLookAsDrawn) {
    SimKeyboard kb;
    for (int note = 36; note <= 96; ++note) EXPECT_EQ(caption(kb, note), "") << note;
    EXPECT_FALSE(std::filesystem::exists(keyboard::keyLabelsFile(kb.app)));
    const ControlId w = keyboard::openSettingsWindow(kb.app);
    Control& box = kb.sim.ui.get(w, keyboard::kKeyLabelsBox);
    EXPECT_FALSE(box.checked());
    EXPECT_EQ(box.caption(), "键名");
    // In the free strip under OK and Cancel, clear of every control the window had.
    EXPECT_GE(box.geometry().top, 195 + 24);
    EXPECT_LE(box.geometry().top + box.geometry().height, 265);
}

TEST(KeyLabels, NamesFollowTheTranspositionAndTheSoundedNote) {
    struct Case {
        int transpose;
        int note;
        const char* label;
    };
    // clang-format off
    const Case cases[] = {
        {0, 36, "Z\nC2"}, {0, 48, "A\nC3"}, {0, 52, "D\nE3"}, {0, 60, "Q\nC4"}, {0, 72, "1\nC5"},
        {0, 89, "-\nF6"}, {0, 93, "\\\nA6"}, {0, 95, "⌫\nB6"},
        {0, 96, "\nC7"},                      // no PC key plays the top C
        {0, 61, "C#\n4"}, {0, 94, "A#\n6"},   // black keys: the name in two lines
        {12, 60, "Q\nC5"}, {12, 36, "Z\nC3"}, {12, 61, "C#\n5"},
        {1, 60, "Q\nC#4"}, {1, 61, "D\n4"}, {1, 95, "⌫\nC7"},
        {36, 60, "Q\nC7"}, {36, 96, "\n"},
        {87, 36, "Z\nD#9"}, {87, 40, "C\nG9"},
        {87, 41, "V\n"}, {87, 61, ""},        // 128 and above sound nothing: no name
    };
    // clang-format on
    SimKeyboard kb;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.transpose) + " " + std::to_string(c.note));
        EXPECT_EQ(keyboard::keyLabel(kb.g, c.note, static_cast<std::uint8_t>(c.transpose)), c.label);
    }
}

TEST(KeyLabels, TheSettingsSliderRelabelsTheKeysAtOnce) {
    SimKeyboard kb;
    const ControlId w = clickLabelsBox(kb);
    EXPECT_EQ(caption(kb, 60), "Q\nC4");
    EXPECT_EQ(caption(kb, 61), "C#\n4");
    kb.sim.ui.get(w, "滑块条1").setValue(12);
    EXPECT_EQ(caption(kb, 60), "Q\nC5");
    EXPECT_EQ(caption(kb, 96), "\nC8");
    kb.sim.ui.get(w, "滑块条1").setValue(87);
    EXPECT_EQ(caption(kb, 41), "V\n");
    kb.sim.ui.click(kb.sim.ui.get(w, "按钮2").id());  // Cancel keeps the transposition and the labels
    EXPECT_EQ(caption(kb, 36), "Z\nD#9");
    // The keys still play as before: Q lights key 60 and sounds 60 + 87, above MIDI: nothing.
    kb.press('Q');
    EXPECT_EQ(kb.notes(), std::vector<std::string>{});
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    EXPECT_EQ(caption(kb, 60), "Q\n");
}

TEST(KeyLabels, TheChoiceLastsBetweenRuns) {
    SimKeyboard kb;
    clickLabelsBox(kb);
    EXPECT_EQ(ini::read(keyboard::keyLabelsFile(kb.app), keyboard::kKeyLabelsSection, keyboard::kKeyLabelsKey), "yes");
    // Beside config.ini, which stays as the other settings left it.
    EXPECT_EQ(std::filesystem::path(keyboard::keyLabelsFile(kb.app)).parent_path(),
              std::filesystem::path(kb.g.configFilePath).parent_path());
    EXPECT_FALSE(std::filesystem::exists(kb.configFile()));

    SimKeyboard next({"Test synthesizer"}, false);
    std::filesystem::copy_file(keyboard::keyLabelsFile(kb.app), next.programDir / keyboard::kKeyLabelsFile);
    next.startUp();
    EXPECT_EQ(caption(next, 60), "Q\nC4");
    const ControlId w = keyboard::openSettingsWindow(next.app);
    EXPECT_TRUE(next.sim.ui.get(w, keyboard::kKeyLabelsBox).checked());
    next.sim.ui.click(next.sim.ui.get(w, keyboard::kKeyLabelsBox).id());  // off again
    EXPECT_EQ(caption(next, 60), "");
    EXPECT_EQ(caption(next, 61), "");
    EXPECT_EQ(ini::read(keyboard::keyLabelsFile(next.app), keyboard::kKeyLabelsSection, keyboard::kKeyLabelsKey),
              "no");
    EXPECT_TRUE(next.sim.dialogs.messages.empty());
}

TEST(KeyLabels, AChoiceThatCannotBeKeptIsShownAndSaysWhy) {
    SimKeyboard kb;
    std::filesystem::create_directory(keyboard::keyLabelsFile(kb.app));  // a folder where the file would go
    clickLabelsBox(kb);
    EXPECT_EQ(caption(kb, 60), "Q\nC4");
    ASSERT_EQ(kb.sim.dialogs.messages.size(), 1u);
    EXPECT_EQ(kb.sim.dialogs.messages[0].icon, MessageIcon::Warning);
    EXPECT_NE(kb.sim.dialogs.messages[0].text.find("键名的设置无法保存"), std::string::npos);
    EXPECT_NE(kb.sim.dialogs.messages[0].text.find("下次启动时不会记得"), std::string::npos);
}

TEST(KeyLabels, LightingAndPlayingLeaveTheLabelsAlone) {
    SimKeyboard kb;
    clickLabelsBox(kb);
    kb.press('Q');
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    EXPECT_EQ(caption(kb, 60), "Q\nC4");
    kb.release('Q');
    kb.mouseDown(61);
    kb.mouseUp(61);
    EXPECT_EQ(caption(kb, 61), "C#\n4");
    EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on 60 @0", "off 60 @0", "on 61 @0", "off 61 @0"}));
}

}  // namespace
}  // namespace varnel
