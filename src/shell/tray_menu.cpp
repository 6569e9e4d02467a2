#include "shell/tray_menu.h"

#include "app/picture_catalog.h"
#include "shell/auxiliary_windows.h"
#include "shell/shell_texts.h"

namespace varnel::shell {

namespace {

using MenuAction = void (*)(App&);

struct MenuItem {
    const char* caption;
    MenuAction action;  // nullptr for a separator
};

const MenuItem kMenu[] = {
    {"显示主窗口", showMainWindow},
    {"隐藏主窗口", hideMainWindow},
    {"-", nullptr},
    {"浏览Varnel网", openWebSite},
    {"推荐给好友", [](App& app) { openRecommendWindow(app); }},
    {"-", nullptr},
    {"关于电子琴", [](App& app) { openAboutWindow(app); }},
    {"帮助", showHelpMessage},
    {"-", nullptr},
    {"关闭", closeMainWindow},
};

Control* mainWindow(App& app) { return app.ui().find(app.mainWindow); }

}  // namespace

const std::vector<std::string>& trayMenuItems() {
    static const std::vector<std::string> items = [] {
        std::vector<std::string> list;
        for (const MenuItem& item : kMenu) list.emplace_back(item.caption);
        return list;
    }();
    return items;
}

void placeTrayIcon(App& app) {
    app.sys.tray.setMenu(trayMenuItems());
    app.sys.tray.placeIcon(std::string(pictures::trayIcon), kTrayTip);
}

void hideMainWindowAtStartUp(App& app) {
    if (Control* w = mainWindow(app)) w->setVisible(false);
}

void showMainWindowWithoutTray(App& app) {
    if (app.sys.tray.systemHasTray()) return;
    app.sys.desktop.notice(kNoTrayNotice);
    showMainWindow(app);
}

bool systemHasTray(App& app) { return app.sys.tray.systemHasTray(); }

void removeTrayIcon(App& app) { app.sys.tray.removeIcon(); }

void trayEvent(App& app, int action) {
    // A right click needs nothing of ours: the desktop shows 菜单 itself.
    if (action == Tray::kLeftClick) showMainWindow(app);
}

void menuItemChosen(App& app, int item) {
    if (item < 0 || item >= static_cast<int>(std::size(kMenu))) return;
    if (MenuAction action = kMenu[item].action) action(app);
}

void showMainWindow(App& app) {
    Control* w = mainWindow(app);
    if (!w) return;
    // Brought back from the task bar, and in front of other windows, too: whoever asks
    // for the keyboard wants to see it.
    w->setMinimised(false);
    if (!w->visible()) w->setVisible(true);
    app.ui().requestFocus(w->id());
}

void hideMainWindow(App& app) {
    if (Control* w = mainWindow(app)) w->setVisible(false);
}

void activateHyperlink(App& app, const Control& link) {
    if (!link.tag().empty()) app.sys.desktop.openUrl(link.tag());
}

void openWebSite(App& app) {
    Control& link = app.main("隐藏的超级链接框");
    link.setTag(kWebSite);
    activateHyperlink(app, link);
}

void closeMainWindow(App& app) { app.ui().close(app.mainWindow); }

void minimiseClicked(App& app) {
    if (Control* w = mainWindow(app)) w->setMinimised(true);
}

void exitClicked(App& app) {
    removeTrayIcon(app);
    // Ending at once must not leave a note hanging on an external synthesizer: closing
    // the output sends the note-offs it still owes.
    app.midi().midiClose();
    app.sys.desktop.endProcess(0);
}

void attachShellHandlers(App& app) {
    app.sys.tray.onEvent = [&app](int action) { trayEvent(app, action); };
    app.sys.tray.onMenuItem = [&app](int item) { menuItemChosen(app, item); };
    // mainWindow's "about to be destroyed": however it is closed, the icon goes with it.
    mainWindow(app)->onClose = [&app] { removeTrayIcon(app); };
    app.main("最小化").onClick = [&app](Control&) { minimiseClicked(app); };
    app.main("退出").onClick = [&app](Control&) { exitClicked(app); };
    app.main("关于").onClick = [&app](Control&) { showHelpMessage(app); };
}

}  // namespace varnel::shell
