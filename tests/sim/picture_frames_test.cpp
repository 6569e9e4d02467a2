// The picture frames: start-up from config.ini, "写入" and "默认", and files that are no
// picture or claim a size that would take the memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/picture_catalog.h"
#include "decorations/picture_frames.h"
#include "fixture.h"
#include "platform/ini_file.h"
#include "platform/sim/sim_picture_checker.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

// Config sections for the left frame 图片框2 and the right frame 图片框3.
constexpr const char* kLeft = "图片框2配置";
constexpr const char* kRight = "图片框3配置";

// A GIF that is only its header: enough for the picture check, which reads no further.
std::string gifHeader(int width, int height) {
    // A GIF signature, then width and height as 16-bit little-endian values (width 40 gives 0x28
    // 0x00), then three more header bytes.
    std::string b = "GIF89a";
    for (int v : {width, height}) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    }
    return b + std::string("\xF0\x00\x00", 3);
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the bytes as given. The temporary stream flushes and closes at the end of
    // the statement, so the file is complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// What a frame shows, in one word.
std::string shown(const Control& box) {
    // Loaded file bytes take precedence. Otherwise the frameDefault picture name counts as
    // "default", and any other name is reported with its text.
    if (box.pictureData()) return "file";
    if (box.picture() == pictures::frameDefault) return "default";
    return box.picture().empty() ? "none" : "other: " + box.picture();
}

struct PictureFrames : ::testing::Test {
    // The keyboard is built without starting, so each test can write config.ini first and then
    // call startUp to have it read.
    SimKeyboard kb{{"Test synthesizer"}, false};
    std::string file(const std::string& name) { return kb.programDir / name; }
    void set(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(ini::write(kb.configFile(), section, key, value).ok);
    }
    std::string stored(const char* section, const char* key) { return ini::read(kb.configFile(), section, key); }
    Control& left() { return kb.ctl("图片框2"); }
    Control& right() { return kb.ctl("图片框3"); }
    const std::vector<sim::ShownMessage>& messages() { return kb.sim.dialogs.messages; }
    // "写入" on the right frame, answering the file dialog and the input box.
    void choose(std::optional<std::string> path, std::optional<int> mode) {
        // The answers queue up for the next file dialog and the next number input box, in that
        // order. A nullopt path stands for Cancel in the file dialog, and a nullopt mode for
        // Cancel in the input box.
        kb.sim.dialogs.fileAnswers.push_back(std::move(path));
        kb.sim.dialogs.numberAnswers.push_back(mode);
        kb.click("选择图片框3背景");
    }
};

// With no config.ini, start-up reads defaults and writes nothing, so the file still does not exist
// afterwards.
TEST_F(PictureFrames, WithoutConfigBothFramesAreEmptyAtModeZeroAndNothingIsWritten) {
    kb.startUp();
    EXPECT_EQ(shown(left()), "none");
    EXPECT_EQ(shown(right()), "none");
    EXPECT_EQ(left().displayMode(), 0);
    EXPECT_EQ(right().displayMode(), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(std::filesystem::exists(kb.configFile()));
}

// Each case uses a fresh keyboard, so neither config nor messages carry over. Style "5" makes a
// missing or empty file fall back to the default picture, while "4" or no style leaves the frame
// empty. A mode of "2.9" reads as 2 and "abc" as 0.
TEST_F(PictureFrames, StartUpFollowsTheStoredPictureStyleAndMode) {
    writeFile(file("sun.gif"), gifHeader(40, 30));
    writeFile(file("empty.gif"), "");
    struct Case {
        const char* picture;  // "底图"; "@" stands for the test's folder
        const char* style;    // "风格"
        const char* mode;     // "方式"
        const char* shows;
        int displayMode;
        const char* message;  // a part of the message, or nothing
    };
    const Case cases[] = {
        {"默认2", "4", "1", "default", 1, nullptr},
        {"默认2", "", "", "default", 0, nullptr},
        {"@/gone.jpg", "5", "2", "default", 2, "找不到这个文件"},
        {"@/gone.jpg", "4", "2", "none", 2, "找不到这个文件"},
        {"@/empty.gif", "5", "", "default", 0, "文件是空的"},
        {"@/empty.gif", "", "", "none", 0, "文件是空的"},
        {"@", "", "", "none", 0, "文件夹"},
        {"", "5", "", "default", 0, nullptr},
        {"", "", "7", "none", 7, nullptr},
        {"@/sun.gif", "", "2.9", "file", 2, nullptr},
        {"@/sun.gif", "", "abc", "file", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string picture = c.picture;
        // "@" is replaced by the program folder, so a lone "@" names a folder rather than a file.
        if (!picture.empty() && picture[0] == '@') picture = kb.programDir.path.string() + picture.substr(1);
        SCOPED_TRACE(picture + " style " + c.style + " mode " + c.mode);
        SimKeyboard one{{"Test synthesizer"}, false};
        ASSERT_TRUE(ini::write(one.configFile(), kRight, "底图", picture).ok);
        ASSERT_TRUE(ini::write(one.configFile(), kRight, "风格", c.style).ok);
        ASSERT_TRUE(ini::write(one.configFile(), kRight, "方式", c.mode).ok);
        one.startUp();
        Control& box = one.ctl("图片框3");
        EXPECT_EQ(shown(box), c.shows);
        EXPECT_EQ(box.displayMode(), c.displayMode);
        EXPECT_EQ(shown(one.ctl("图片框2")), "none");
        const auto& shownMessages = one.sim.dialogs.messages;
        if (c.message) {
            ASSERT_EQ(shownMessages.size(), 1u);
            EXPECT_NE(shownMessages[0].text.find(picture), std::string::npos) << shownMessages[0].text;
            EXPECT_NE(shownMessages[0].text.find(c.message), std::string::npos) << shownMessages[0].text;
            EXPECT_EQ(shownMessages[0].icon, MessageIcon::Warning);
        } else {
            EXPECT_TRUE(shownMessages.empty());
        }
    }
}

TEST_F(PictureFrames, LeftFrameFirstAndTheRightFramesStyleStays) {
    writeFile(file("a.gif"), gifHeader(10, 10));
    set(kLeft, "底图", file("a.gif"));
    set(kLeft, "风格", "5");
    set(kRight, "底图", "默认2");
    set(kRight, "风格", "261");  // a byte: 261 is 5
    // Both sections are set, yet frameStyle comes out 5, with 261 taken as a byte (261 − 256).
    kb.startUp();
    EXPECT_EQ(*left().pictureData(), gifHeader(10, 10));
    EXPECT_EQ(shown(right()), "default");
    EXPECT_EQ(kb.g.frameStyle, 5);
}

TEST_F(PictureFrames, FilesThatAreNoPictureOrTooLargeShowTheDefaultPictureAndSaySo) {
    kb.startUp();
    // A BMP header with the 40-byte info header, declaring 20000 by 20000.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
    bmp += std::string("\x20\x4E\0\0", 4) + std::string("\x20\x4E\0\0", 4);  // 20000 x 20000
    struct Case { const char* name; std::string bytes; const char* says; };
    const Case cases[] = {
        {"notes.jpg", "just some text, not a picture", "不是 JPG、GIF 或 BMP 图片"},
        {"huge.gif", gifHeader(20000, 20000), "20000 × 20000"},
        {"wide.gif", gifHeader(65535, 1), "65535 × 1"},
        {"huge.bmp", bmp, "20000 × 20000"},
        {"broken.jpg", std::string("\xFF\xD8\xFF\xE0\x00", 5), "不是 JPG"},
    };
    // Each bad file adds exactly one message naming the path and the reason, and the frame shows
    // the default picture. The config still records the chosen path and mode 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(c.name), c.bytes);
        const std::size_t before = messages().size();
        choose(file(c.name), 1);
        EXPECT_EQ(shown(right()), "default");
        ASSERT_EQ(messages().size(), before + 1);
        EXPECT_NE(messages().back().text.find(file(c.name)), std::string::npos);
        EXPECT_NE(messages().back().text.find(c.says), std::string::npos) << messages().back().text;
        // The choice is kept all the same, as the user made it.
        EXPECT_EQ(stored(kRight, "底图"), file(c.name));
        EXPECT_EQ(stored(kRight, "方式"), "1");
    }
}

TEST_F(PictureFrames, ChoosingAPictureShowsAndStoresItWithItsMode) {
    kb.startUp();
    writeFile(file("sun.gif"), gifHeader(120, 60));
    // Cancel in the input box gives mode 0, which the prompt calls top-left.
    choose(file("sun.gif"), std::nullopt);  // Cancel in the input box
    EXPECT_EQ(*right().pictureData(), gifHeader(120, 60));
    EXPECT_EQ(right().displayMode(), 0);
    EXPECT_EQ(stored(kRight, "底图"), file("sun.gif"));
    EXPECT_EQ(stored(kRight, "方式"), "0");
    EXPECT_EQ(shown(left()), "none");

    const FileDialogRequest& request = kb.sim.dialogs.fileRequests.back();
    EXPECT_EQ(request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(request.filter, "JPG图片|*.jpg|GIF动画|*.gif|位图|*.bmp");
    const sim::NumberRequest& input = kb.sim.dialogs.numberRequests.back();
    EXPECT_EQ(input.prompt,
              "输入（1）代表平铺。  输入（2）代表居中。\r\n按取消按钮为图片居左上。\r\n当前时钟直径为200像素。");
    EXPECT_EQ(input.title, "选择图片显示方式");
    // The input box offers 2 as its starting value.
    EXPECT_EQ(input.initial, 2);
    EXPECT_TRUE(messages().empty());

    // The number entered is taken as a byte, and comes back at the next start.
    for (auto [entered, mode] : {std::pair{2, 2}, std::pair{300, 44}, std::pair{-1, 255}}) {
        choose(file("sun.gif"), entered);
        EXPECT_EQ(right().displayMode(), mode);
        EXPECT_EQ(stored(kRight, "方式"), std::to_string(mode));
    }
    // A new keyboard started from a copy of the config shows the same picture and mode 255, so
    // both were written.
    SimKeyboard next{{"Test synthesizer"}, false};
    std::filesystem::copy_file(kb.configFile(), next.configFile());
    next.startUp();
    EXPECT_EQ(*next.ctl("图片框3").pictureData(), gifHeader(120, 60));
    EXPECT_EQ(next.ctl("图片框3").displayMode(), 255);
}

TEST_F(PictureFrames, CancellingTheFileDialogChangesNothing) {
    set(kRight, "底图", "默认2");
    set(kRight, "方式", "2");
    kb.startUp();
    // Capturing the config bytes before cancelling proves the cancelled choice writes nothing. No
    // input box is asked for either.
    const std::string before = *files::readWholeFile(kb.configFile(), ini::kMaxFileBytes);
    choose(std::nullopt, 1);
    EXPECT_EQ(shown(right()), "default");
    EXPECT_EQ(right().displayMode(), 2);
    EXPECT_EQ(*files::readWholeFile(kb.configFile(), ini::kMaxFileBytes), before);
    EXPECT_TRUE(kb.sim.dialogs.numberRequests.empty());
    EXPECT_FALSE(kb.ctl("选择图片框3背景").checked());  // a button: clicking leaves its look
}

TEST_F(PictureFrames, DefaultKeepsTheModeAndRestoresOnEveryClick) {
    writeFile(file("sun.gif"), gifHeader(20, 20));
    set(kLeft, "底图", file("sun.gif"));
    set(kLeft, "方式", "1");
    kb.startUp();
    ASSERT_EQ(shown(left()), "file");
    // A second click repeats the first exactly: the default picture, "默认2" stored, and the tiled
    // mode 1 kept.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        kb.click("默认背景");
        EXPECT_EQ(shown(left()), "default");
        EXPECT_EQ(left().displayMode(), 1);  // tiled
        EXPECT_EQ(stored(kLeft, "底图"), "默认2");
        EXPECT_EQ(stored(kLeft, "方式"), "1");
        EXPECT_TRUE(kb.ctl("默认背景").checked());
        choose(file("sun.gif"), 1);  // the right frame's "写入" leaves the left alone
        EXPECT_EQ(shown(left()), "default");
    }
    EXPECT_EQ(shown(right()), "file");
}

TEST_F(PictureFrames, AFailedWriteIsToldWithTheFileAndTheReason) {
    kb.startUp();
    writeFile(file("blocker"), "a file where a folder should be");
    // Pointing the config path beneath a regular file makes every write fail.
    kb.g.configFilePath = file("blocker") + "/config.ini";
    writeFile(file("sun.gif"), gifHeader(20, 20));
    choose(file("sun.gif"), 2);
    EXPECT_EQ(shown(right()), "file");  // what the user chose is shown all the same
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
    EXPECT_NE(messages()[0].text.find(kb.g.configFilePath), std::string::npos) << messages()[0].text;
    EXPECT_NE(messages()[0].text.find("路径中有一项不是文件夹"), std::string::npos) << messages()[0].text;

    // Resetting the right frame to its default also tries to write config and adds a second Error
    // message.
    kb.click("默认背景1");
    EXPECT_EQ(shown(right()), "default");
    EXPECT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1].icon, MessageIcon::Error);
}

// wholeNumber skips leading spaces, takes a sign and drops any fraction. It clamps overflow to
// 2147483647, and a lone "-" gives 0.
TEST(WholeNumber, TakesTheLeadingNumberAndDropsTheFraction) {
    struct Case { const char* text; int value; };
    for (Case c : {Case{"2", 2}, Case{"2.9", 2}, Case{" 12abc", 12}, Case{"-3", -3}, Case{"+4", 4}, Case{"", 0},
                   Case{"x5", 0}, Case{"99999999999", 2147483647}, Case{"-", 0}}) {
        EXPECT_EQ(decorations::wholeNumber(c.text), c.value) << c.text;
    }
}

TEST(SimPictureChecker, ReadsTheSizeFromEachHeader) {
    sim::SimPictureChecker check;
    // The IHDR chunk holds width and height big-endian: 0x100 is 256 and 0x20 is 32.
    std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR", 8) + std::string("\0\0\x01\x00\0\0\0\x20", 8);
    std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8) +
                       std::string("\xFF\xC2\x00\x11\x08\x00\x30\x00\x40\x03", 10);  // progressive, 64 x 48
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string("\x10\0\0\0", 4) +
                      std::string("\xF0\xFF\xFF\xFF", 4);  // 16 wide, 16 high top-down
    struct Case { std::string bytes; bool ok; int w, h; };
    // A zero width fails. 4097 × 4096 fails but still reports its size, and a bare signature with
    // no size fails.
    for (const Case& c : {Case{gifHeader(3, 4), true, 3, 4}, Case{png, true, 256, 32}, Case{jpeg, true, 64, 48},
                          Case{bmp, true, 16, 16}, Case{gifHeader(0, 4), false, 0, 0},
                          Case{gifHeader(4097, 4096), false, 4097, 4096}, Case{"GIF89a", false, 0, 0}}) {
        const PictureCheck r = check.check(c.bytes);
        EXPECT_EQ(r.ok(), c.ok) << c.bytes.size();
        // Sizes are compared only where the case gives a nonzero width.
        if (c.w) {
            EXPECT_EQ(r.width, c.w);
            EXPECT_EQ(r.height, c.h);
        }
    }
}

}  // namespace
}  // namespace varnel
