// The tray and the desktop of the virtual-time platform: the icon is a record, the user's
// clicks on it are calls, a popped-up menu answers from a script, and ending the process
// only records the exit code.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/tray.h"

namespace varnel::sim {

class SimTray final : public Tray {
public:
    bool systemHasTray() const override { return hasTray; }
    void placeIcon(const std::string& picture, const std::string& tip) override;
    void removeIcon() override;
    bool iconPlaced() const override { return placed_; }
    int popUpMenu(const std::vector<std::string>& items) override;

    // The user clicks the icon; nothing happens while no icon is shown.
    void leftClick() { click(kLeftClick); }
    void rightClick() { click(kRightClick); }
    void click(int action);

    bool hasTray = true;
    std::string picture, tip;
    // Each popped-up menu's items, and the captions the user picks, one per menu; an
    // empty queue dismisses the menu.
    std::vector<std::vector<std::string>> menus;
    std::deque<std::string> menuAnswers;

private:
    bool placed_ = false;
};

class SimDesktop final : public Desktop {
public:
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    void endProcess(int exitCode) override { this->exitCode = exitCode; }
    void notice(const std::string& line) override { notices.push_back(line); }

    std::vector<std::string> openedUrls;
    std::optional<int> exitCode;  // set once the program has ended itself
    std::vector<std::string> notices;
};

}  // namespace varnel::sim
