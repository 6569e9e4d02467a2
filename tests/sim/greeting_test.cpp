// The greeting line: put back at start-up when config.ini allows it, saved by the hidden
// button, and a save that did not reach the disk is never reported as done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"

#include "decorations/greeting.h"
#include "fixture.h"
#include "platform/ini_file.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

// The caption the line keeps when the stored text is not used, with its gaps of exactly 20 and 19
// spaces, so a trimmed or collapsed caption fails the comparison.
const std::string kLayoutText = "百年合好" + std::string(20, ' ') + "永结同心" + std::string(19, ' ') + "我爱宝宝";

// The keyboard is built with start=false so each key/value can be written into the 定时提醒 section of
// its config.ini before start-up reads it. Start-up must show no message, and the caption of the
// greeting line is what comes back.
std::string greetingAfterStart(const std::vector<std::pair<const char*, std::string>>& stored) {
    SimKeyboard kb{{"Test synthesizer"}, false};
    for (const auto& [key, value] : stored) EXPECT_TRUE(ini::write(kb.configFile(), "定时提醒", key, value).ok);
    kb.startUp();
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
    return kb.ctl("定时文字框").caption();
}

// Only the exact value "真" turns the stored text on. "真" with no stored text gives an empty
// caption, not the layout text, and every other flag value keeps the layout text.
TEST(Greeting, StartUpShowsTheStoredTextOnlyWhenTheFlagIsTrue) {
    EXPECT_EQ(greetingAfterStart({}), kLayoutText);
    EXPECT_EQ(greetingAfterStart({{"是否文字提醒", "真"}, {"提醒文字", "生日快乐"}}), "生日快乐");
    EXPECT_EQ(greetingAfterStart({{"是否文字提醒", "真"}}), "");
    for (const char* flag : {"假", "1", "", "真的"})
        EXPECT_EQ(greetingAfterStart({{"是否文字提醒", flag}, {"提醒文字", "生日快乐"}}), kLayoutText) << flag;
}

// Each test starts from a keyboard that has already run its start-up sequence in its own program
// folder.
struct GreetingSave : ::testing::Test {
    SimKeyboard kb;
    Control& line() { return kb.ctl("定时文字框"); }
    const std::vector<sim::ShownMessage>& messages() { return kb.sim.dialogs.messages; }
    std::string stored(const char* key) { return ini::read(kb.configFile(), "定时提醒", key); }
    // Copies this keyboard's config.ini into a fresh keyboard's own folder before that one starts,
    // so the caption seen there comes only from what the save wrote to disk.
    std::string afterRestart() {
        SimKeyboard next{{"Test synthesizer"}, false};
        std::filesystem::copy_file(kb.configFile(), next.configFile());
        next.startUp();
        return next.ctl("定时文字框").caption();
    }
};

TEST_F(GreetingSave, StoresTheTextThatComesBackAtTheNextStart) {
    // Spaces at either end place the words; a character outside GBK must not be lost.
    for (const std::string& text : {std::string("  新婚快乐  小明 "), std::string("Grüße 🎹 ❤"), std::string()}) {
        // The third text is empty: the flag is still stored as "真", so the restart shows an empty
        // line rather than the layout text.
        SCOPED_TRACE(text);
        line().setCaption(text);
        kb.click("超级保存");
        EXPECT_EQ(stored("是否文字提醒"), "真");
        EXPECT_EQ(stored("提醒文字"), text);
        ASSERT_FALSE(messages().empty());
        EXPECT_EQ(messages().back().text, "写入保存成功！");
        EXPECT_EQ(messages().back().title, "温馨提示！");
        EXPECT_EQ(messages().back().icon, MessageIcon::Information);
        EXPECT_EQ(afterRestart(), text);
    }
    // Messages pile up across the loop and are never cleared, so three texts give exactly three.
    EXPECT_EQ(messages().size(), 3u);  // one per save
}

TEST_F(GreetingSave, AnUncheckedFlagStoresFalseAndTheLayoutTextComesBack) {
    // Unchecking this control stores "假" while the text is still written, so only the flag decides
    // what comes back.
    kb.ctl("定时文字提醒否").setChecked(false);
    line().setCaption("生日快乐");
    kb.click("超级保存");
    EXPECT_EQ(stored("是否文字提醒"), "假");
    EXPECT_EQ(stored("提醒文字"), "生日快乐");
    EXPECT_EQ(afterRestart(), kLayoutText);
}

TEST_F(GreetingSave, ClearsTheTwoScratchFilesBesideTheProgram) {
    // temp.txt is a bystander: it shows that only the two named scratch files are removed.
    for (const char* name : {"temp.edb", "temp.edt", "temp.txt"}) std::ofstream(kb.programDir / name) << "x";
    kb.click("超级保存");
    EXPECT_FALSE(std::filesystem::exists(kb.programDir / "temp.edb"));
    EXPECT_FALSE(std::filesystem::exists(kb.programDir / "temp.edt"));
    EXPECT_TRUE(std::filesystem::exists(kb.programDir / "temp.txt"));
    kb.click("超级保存");  // nothing left to clear: no matter
    // Each of the two saves adds exactly one message, so finding no scratch files to clear raises
    // no error of its own.
    EXPECT_EQ(messages().size(), 2u);
}

// An installed program keeps its settings in the user's folder; its own folder belongs to
// the system and loses nothing, even to a program running as root.
TEST_F(GreetingSave, WithSettingsElsewhereClearsTheScratchFilesThereAndNotBesideTheProgram) {
    testing::TempDir settings;
    // Moving configFilePath also moves where the scratch files are cleared, as the checks below
    // show.
    kb.g.configFilePath = settings / "config.ini";
    for (const std::string& folder : {kb.programDir.path.string(), settings.path.string()})
        for (const char* name : {"/temp.edb", "/temp.edt"}) std::ofstream(folder + name) << "x";
    kb.click("超级保存");
    EXPECT_EQ(ini::read(kb.g.configFilePath, "定时提醒", "提醒文字"), line().caption());
    EXPECT_FALSE(std::filesystem::exists(settings / "temp.edb"));
    EXPECT_FALSE(std::filesystem::exists(settings / "temp.edt"));
    EXPECT_TRUE(std::filesystem::exists(kb.programDir / "temp.edb"));
    EXPECT_TRUE(std::filesystem::exists(kb.programDir / "temp.edt"));
}

TEST_F(GreetingSave, AFailedWriteSaysWhichFileAndWhyAndNeverSuccess) {
    // A plain file used as a path component, so a config path under it cannot be created.
    std::ofstream(kb.programDir / "blocker") << "a file where a folder should be";
    std::filesystem::create_directory(kb.programDir / "config-folder");
    struct Case { std::string config; const char* reason; };
    for (const Case& c : {Case{kb.programDir / "blocker/config.ini", "路径中有一项不是文件夹"},
                          Case{kb.programDir / "config-folder", "文件夹"}}) {
        SCOPED_TRACE(c.config);
        kb.g.configFilePath = c.config;
        line().setCaption("生日快乐");
        // Cleared so each case counts only the message of its own save.
        kb.sim.dialogs.messages.clear();
        kb.click("超级保存");
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
        EXPECT_EQ(messages()[0].text.find("写入保存成功"), std::string::npos);
        EXPECT_NE(messages()[0].text.find(c.config), std::string::npos) << messages()[0].text;
        EXPECT_NE(messages()[0].text.find(c.reason), std::string::npos) << messages()[0].text;
    }
    // The failed write left the directory in place of config.ini as it was.
    EXPECT_TRUE(std::filesystem::is_directory(kb.programDir / "config-folder"));
}

}  // namespace
}  // namespace varnel
