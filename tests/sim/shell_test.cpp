// The shell on the virtual clock: the tray icon and its menu, the window commands, the
// splash, the about and recommend windows and the help message.
#include <gtest/gtest.h>

#include "shell/auxiliary_windows.h"
#include "shell/shell_texts.h"
#include "shell/tray_menu.h"
#include "fixture.h"
#include "playback/playback_control.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using Items = std::vector<std::string>;

const Items kMenuItems = {"显示主窗口", "隐藏主窗口", "-", "浏览Varnel网", "推荐给好友",
                          "-",          "关于电子琴", "帮助", "-",            "关闭"};

struct Shell : ::testing::Test {
    SimKeyboard kb;
    sim::SimTray& tray = kb.sim.tray;
    Control& main() { return *kb.sim.ui.find(kb.app.mainWindow); }
    bool mainAlive() { return kb.sim.ui.isLive(kb.app.mainWindow); }
    // A right click on the tray icon, and the user picks `item` from the menu.
    void menu(const std::string& item) {
        tray.menuAnswers.push_back(item);
        tray.rightClick();
    }
    // The windows a modal opening showed, by name, kept open for the test to look at.
    std::vector<ControlId> modals;
    void SetUp() override {
        kb.sim.onModal = [this](Control& w) { modals.push_back(w.id()); };
    }
};

TEST_F(Shell, StartsHiddenBehindTheTrayIconWithItsTip) {
    EXPECT_FALSE(main().visible());
    EXPECT_TRUE(tray.iconPlaced());
    EXPECT_EQ(tray.picture, "trayIcon");
    EXPECT_EQ(tray.tip, "单击显示 Varnel电子琴");
    EXPECT_TRUE(kb.sim.desktop.notices.empty());
    EXPECT_TRUE(shell::systemHasTray(kb.app));
}

TEST(ShellWithoutTray, StartsShownAndSaysWhyInOneLine) {
    SimKeyboard kb({"Test synthesizer"}, false);
    kb.sim.tray.hasTray = false;
    kb.startUp();
    EXPECT_TRUE(kb.sim.ui.find(kb.app.mainWindow)->visible());
    ASSERT_EQ(kb.sim.desktop.notices.size(), 1u);
    EXPECT_EQ(kb.sim.desktop.notices[0].find('\n'), std::string::npos);
    EXPECT_FALSE(shell::systemHasTray(kb.app));
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());  // a line for the terminal, no box in the way
}

TEST_F(Shell, LeftClickShowsTheWindowAndRightClickPopsUpTheMenu) {
    tray.click(2);  // a middle click, or anything else: nothing
    EXPECT_FALSE(main().visible());
    EXPECT_TRUE(tray.menus.empty());

    tray.rightClick();  // dismissed
    ASSERT_EQ(tray.menus.size(), 1u);
    EXPECT_EQ(tray.menus[0], kMenuItems);
    EXPECT_FALSE(main().visible());

    tray.leftClick();
    EXPECT_TRUE(main().visible());
    EXPECT_EQ(kb.sim.focused, kb.app.mainWindow);  // ready to play from the PC keyboard
    tray.leftClick();  // already shown: nothing changes
    EXPECT_TRUE(main().visible());
}

TEST_F(Shell, HideAndShowFromTheMenuLeavePlaybackGoingOn) {
    menu("显示主窗口");
    EXPECT_TRUE(main().visible());
    const Rect where = main().geometry();

    kb.ctl("播放").setChecked(true);
    playback::startSongPlayback(kb.app, "60@4 62@4 64@4");
    kb.advance(100);
    menu("隐藏主窗口");
    EXPECT_FALSE(main().visible());
    menu("隐藏主窗口");  // hiding a hidden window changes nothing
    EXPECT_FALSE(main().visible());
    kb.advance(1000);
    EXPECT_EQ(kb.notes(), (Items{"on 60 @50", "off 60 @290", "on 62 @290", "off 62 @530", "on 64 @530",
                                 "off 64 @770"}));

    menu("显示主窗口");
    EXPECT_TRUE(main().visible());
    EXPECT_EQ(main().geometry(), where);
}

TEST_F(Shell, ShowingAMinimisedWindowBringsItBack) {
    tray.leftClick();
    kb.click("最小化");
    EXPECT_TRUE(main().minimised());
    EXPECT_TRUE(main().visible());  // minimised is not hidden
    tray.leftClick();
    EXPECT_FALSE(main().minimised());

    kb.click("最小化");
    menu("显示主窗口");
    EXPECT_FALSE(main().minimised());
}

TEST_F(Shell, TheWebSiteItemHandsOurAddressToTheDesktop) {
    menu("浏览Varnel网");
    EXPECT_EQ(kb.sim.desktop.openedUrls, (Items{shell::kWebSite}));
    EXPECT_EQ(kb.ctl("隐藏的超级链接框").tag(), shell::kWebSite);
    EXPECT_FALSE(kb.ctl("隐藏的超级链接框").visible());
    // A placeholder of our own under a reserved name, never somebody else's host.
    EXPECT_NE(std::string(shell::kWebSite).find(".example.org/"), std::string::npos);
}

TEST_F(Shell, DismissingTheMenuDoesNothing) {
    tray.rightClick();
    tray.menuAnswers.push_back("-");  // a separator cannot be chosen
    tray.rightClick();
    EXPECT_EQ(tray.menus.size(), 2u);
    EXPECT_TRUE(mainAlive());
    EXPECT_FALSE(main().visible());
    EXPECT_TRUE(modals.empty());
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());
    EXPECT_TRUE(kb.sim.desktop.openedUrls.empty());
}

TEST_F(Shell, CloseFromTheMenuWhileHiddenEndsWithoutATrayIcon) {
    kb.ctl("播放").setChecked(true);
    playback::startSongPlayback(kb.app, "60@1");
    kb.advance(100);
    menu("关闭");
    EXPECT_FALSE(mainAlive());  // the event loop ends with mainWindow, exit code 0
    EXPECT_FALSE(tray.iconPlaced());
    EXPECT_FALSE(kb.sim.desktop.exitCode);  // the ordinary way out, not the emergency one
}

TEST_F(Shell, ClosingTheWindowAnyOtherWayRemovesTheIconToo) {
    tray.leftClick();
    kb.sim.ui.close(kb.app.mainWindow);  // the window manager's close, Alt+F4
    EXPECT_FALSE(mainAlive());
    EXPECT_FALSE(tray.iconPlaced());
}

TEST_F(Shell, ExitWhileASongPlaysEndsAtOnceWithNothingSounding) {
    tray.leftClick();
    kb.ctl("播放").setChecked(true);
    playback::startSongPlayback(kb.app, "60@1 62@1");
    kb.mouseDown(72);  // and a key held with the mouse
    kb.advance(300);
    ASSERT_FALSE(kb.sounding().empty());

    kb.click("退出");
    EXPECT_EQ(kb.sim.desktop.exitCode, 0);
    EXPECT_FALSE(tray.iconPlaced());
    EXPECT_TRUE(kb.sounding().empty());
    EXPECT_TRUE(kb.sim.dialogs.messages.empty());  // no window is asked first
}

TEST_F(Shell, TheSplashClosesAtItsFirstTickWhileTheWindowStaysHidden) {
    Control* splash = kb.sim.ui.findWindow("splashWindow");
    ASSERT_NE(splash, nullptr);
    const ControlId id = splash->id();
    EXPECT_TRUE(splash->visible());
    EXPECT_FALSE(splash->modal());
    EXPECT_TRUE(splash->borderless());
    EXPECT_EQ(splash->geometry().width, 496);
    EXPECT_EQ(splash->geometry().height, 372);
    Control& picture = kb.sim.ui.get(id, "图片框1");
    EXPECT_EQ(picture.geometry(), (Rect{0, 0, 496, 372}));
    EXPECT_EQ(picture.picture(), "splash");
    Control& welcome = kb.sim.ui.get(id, "标签1");
    EXPECT_EQ(welcome.geometry(), (Rect{126, 1, 364, 49}));
    EXPECT_EQ(welcome.font(), (FontSpec{"楷体", 27, true}));
    Control& name = kb.sim.ui.get(id, "标签2");
    EXPECT_EQ(name.geometry(), (Rect{6, 56, 254, 57}));
    EXPECT_EQ(name.caption(), "Varnel电子琴");
    EXPECT_EQ(name.font(), (FontSpec{"楷体", 42, true}));  // the whole name fits its label
    EXPECT_EQ(kb.sim.ui.get(id, "时钟1").interval(), 1000);

    kb.advance(999);
    EXPECT_TRUE(kb.sim.ui.isLive(id));
    kb.advance(1);
    EXPECT_FALSE(kb.sim.ui.isLive(id));
    EXPECT_FALSE(main().visible());
    kb.advance(5000);  // and nothing else goes with it
    EXPECT_TRUE(tray.iconPlaced());
}

// The second counts from when the desktop has the splash on the screen: a slow start
// (the window is drawn only once the event loop runs) takes nothing from it.
TEST(ShellSplash, ItsSecondCountsFromWhenItIsOnTheScreen) {
    SimKeyboard kb({"Test synthesizer"}, false);
    kb.sim.holdWindowShown = true;
    kb.startUp();
    const ControlId splash = kb.sim.ui.findWindow("splashWindow")->id();
    kb.advance(400);  // the rest of start-up
    EXPECT_TRUE(kb.sim.ui.isLive(splash));
    kb.sim.ui.windowShown(splash);
    kb.advance(999);
    EXPECT_TRUE(kb.sim.ui.isLive(splash));
    kb.advance(1);
    EXPECT_FALSE(kb.sim.ui.isLive(splash));

    // A desktop that never shows it still sees it go.
    SimKeyboard unseen({"Test synthesizer"}, false);
    unseen.sim.holdWindowShown = true;
    unseen.startUp();
    const ControlId other = unseen.sim.ui.findWindow("splashWindow")->id();
    unseen.advance(shell::kSplashUnseenMs - 1);
    EXPECT_TRUE(unseen.sim.ui.isLive(other));
    unseen.advance(1);
    EXPECT_FALSE(unseen.sim.ui.isLive(other));
}

TEST_F(Shell, TheAboutOrRecommendWindowOpenedAgainComesToTheFrontInsteadOfASecondOne) {
    for (const char* item : {"关于电子琴", "推荐给好友"}) {
        SCOPED_TRACE(item);
        modals.clear();
        menu(item);
        ASSERT_EQ(modals.size(), 1u);
        kb.sim.focused = kNoControl;
        menu(item);
        EXPECT_EQ(modals.size(), 1u);
        EXPECT_EQ(kb.sim.focused, modals[0]);
        int windows = 0;
        for (const char* name : {"aboutWindow", "recommendWindow"})
            if (Control* w = kb.sim.ui.findWindow(name)) windows += w->id() == modals[0];
        EXPECT_EQ(windows, 1);
        kb.sim.ui.close(modals[0]);
    }
}

TEST_F(Shell, ExitRunsTheEndStepsBeforeTheProgramEnds) {
    std::vector<std::string> steps;
    kb.sim.desktop.atEnd([&] { steps.push_back(kb.sim.desktop.exitCode ? "after" : "first"); });
    kb.sim.desktop.atEnd([&] { steps.push_back("second"); });
    tray.leftClick();
    kb.click("退出");
    EXPECT_EQ(steps, (Items{"first", "second"}));
    EXPECT_EQ(kb.sim.desktop.exitCode, 0);
}

TEST_F(Shell, TheAboutWindowIsTheSameEachTimeAndItsButtonClosesIt) {
    auto snapshot = [&](ControlId w) {
        std::vector<std::string> seen;
        for (ControlId child : kb.sim.ui.find(w)->children()) {
            const Control& c = *kb.sim.ui.find(child);
            seen.push_back(c.name() + "|" + c.caption() + "|" + c.tag() + "|" + c.picture());
        }
        return seen;
    };
    menu("关于电子琴");
    ASSERT_EQ(modals.size(), 1u);
    Control& about = *kb.sim.ui.find(modals[0]);
    EXPECT_EQ(about.name(), "aboutWindow");
    EXPECT_EQ(about.title(), "关于 Varnel漂亮电子琴");
    EXPECT_TRUE(about.modal());
    EXPECT_FALSE(about.borderless());
    EXPECT_EQ(about.geometry().width, 394);
    EXPECT_EQ(about.geometry().height, 258);
    EXPECT_EQ(about.background(), (Rgb{236, 236, 236}));
    EXPECT_EQ(about.picture(), "aboutBackground");
    struct Expect { const char* name; Rect r; const char* caption; };
    for (const Expect& e : {Expect{"图片框1", {18, 25, 51, 50}, ""}, Expect{"超级链接框1", {72, 28, 164, 44}, "Varnel网"},
                            Expect{"标签3", {76, 80, 148, 16}, "软件名称： Varnel电子琴"},
                            Expect{"标签2", {76, 100, 148, 16}, "当前版本： 1.68"},
                            Expect{"标签1", {75, 120, 149, 16}, "版权所有： Varnel工作室"},
                            Expect{"标签5", {16, 140, 60, 16}, "软件主页："},
                            Expect{"超级链接框3", {76, 136, 191, 20}, "www.varnel.example.org"},
                            Expect{"标签4", {16, 160, 64, 16}, "电子邮箱： "},
                            Expect{"超级链接框2", {80, 160, 106, 16}, "qin@example.org"},
                            Expect{"图形按钮1", {76, 180, 88, 28}, ""}, Expect{"标签6", {276, 204, 100, 20}, "弹出好心情"}}) {
        SCOPED_TRACE(e.name);
        const Control& c = kb.sim.ui.get(about.id(), e.name);
        EXPECT_EQ(c.geometry(), e.r);
        EXPECT_EQ(c.caption(), e.caption);
    }
    EXPECT_EQ(kb.sim.ui.get(about.id(), "图片框1").picture(), "emblem");
    EXPECT_EQ(kb.sim.ui.get(about.id(), "超级链接框1").font(), (FontSpec{"宋体", 35, false}));
    EXPECT_EQ(kb.sim.ui.get(about.id(), "标签6").font(), (FontSpec{"宋体", 16, true}));
    const auto first = snapshot(about.id());

    // Its links go to the desktop: the site, and mail to the maker.
    kb.sim.ui.click(kb.sim.ui.get(about.id(), "超级链接框3").id());
    kb.sim.ui.click(kb.sim.ui.get(about.id(), "超级链接框2").id());
    EXPECT_EQ(kb.sim.desktop.openedUrls, (Items{shell::kWebSite, "mailto:qin@example.org"}));

    kb.sim.ui.click(kb.sim.ui.get(about.id(), "图形按钮1").id());
    EXPECT_FALSE(kb.sim.ui.isLive(modals[0]));

    menu("关于电子琴");
    ASSERT_EQ(modals.size(), 2u);
    EXPECT_EQ(snapshot(modals[1]), first);
    kb.sim.ui.close(modals[1]);  // its title bar's close
    EXPECT_FALSE(kb.sim.ui.isLive(modals[1]));
    EXPECT_TRUE(mainAlive());
}

TEST_F(Shell, TheRecommendWindowHoldsOurTextWithoutAHostName) {
    menu("推荐给好友");
    ASSERT_EQ(modals.size(), 1u);
    Control& w = *kb.sim.ui.find(modals[0]);
    EXPECT_EQ(w.title(), "把Varnel电子琴 推荐给好友");
    EXPECT_TRUE(w.modal());
    EXPECT_EQ(w.geometry().width, 482);
    EXPECT_EQ(w.geometry().height, 183);
    EXPECT_EQ(w.background(), (Rgb{255, 168, 255}));
    Control& text = kb.sim.ui.get(w.id(), "编辑框1");
    EXPECT_EQ(text.kind(), ControlKind::MultiLineEdit);
    EXPECT_EQ(text.geometry(), (Rect{9, 9, 456, 132}));
    EXPECT_EQ(text.font(), (FontSpec{"宋体", 16, false}));
    EXPECT_EQ(text.foreground(), (Rgb{0, 0, 128}));
    EXPECT_EQ(text.background(), (Rgb{236, 236, 236}));
    const std::string& t = text.caption();
    EXPECT_EQ(t.find("请复制"), 0u);
    EXPECT_NE(t.find("\n\n"), std::string::npos);  // the message to the friend after a blank line
    EXPECT_NE(t.find("Varnel网"), std::string::npos);
    for (const char* host : {"www.", "http", ".com", ".org", ".net", ".cn"})
        EXPECT_EQ(t.find(host), std::string::npos) << host;
    kb.sim.ui.close(w.id());
    EXPECT_TRUE(kb.sim.ui.findWindow("recommendWindow") == nullptr);
}

TEST_F(Shell, TheHelpMessageIsTheSameFromTheMenuAndFromTheHelpButton) {
    menu("帮助");
    kb.click("关于");
    ASSERT_EQ(kb.sim.dialogs.messages.size(), 2u);
    for (const sim::ShownMessage& m : kb.sim.dialogs.messages) {
        EXPECT_EQ(m.title, "温馨提示！");
        EXPECT_EQ(m.icon, MessageIcon::Information);
        EXPECT_EQ(m.buttons, MessageButtons::Ok);
        EXPECT_EQ(m.text, kb.sim.dialogs.messages[0].text);
    }
    // Four paragraphs, separated by blank lines.
    const std::string& text = kb.sim.dialogs.messages[0].text;
    std::size_t paragraphs = 1;
    for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) ++paragraphs;
    EXPECT_EQ(paragraphs, 4u);
    EXPECT_TRUE(modals.empty());  // 关于 shows the help, not the about window
}

}  // namespace
}  // namespace varnel
