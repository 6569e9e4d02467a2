// The tray and the desktop of the virtual-time platform: the icon is a record, the user's
// clicks on it are calls, the menu a right click shows answers from a script, and ending
// the process runs the end steps and records the exit code.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/tray.h"

namespace varnel::sim {

class SimTray final : public Tray {
public:
    bool systemHasTray() const override { return hasTray; }
    void setMenu(const std::vector<std::string>& items) override { menu_ = items; }
    void placeIcon(const std::string& picture, const std::string& tip) override;
    void removeIcon() override;
    bool iconPlaced() const override { return placed_; }

    // The user clicks the icon; nothing happens while no icon is shown. A right click
    // shows the menu, when one is set, and picks from it what menuAnswers says.
    void leftClick() { click(kLeftClick); }
    void rightClick();
    void click(int action);

    bool hasTray = true;
    std::string picture, tip;
    // Each menu shown, as its items, and the captions the user picks, one per menu; an
    // empty queue dismisses the menu.
    std::vector<std::vector<std::string>> menus;
    std::deque<std::string> menuAnswers;

private:
    bool placed_ = false;
    std::vector<std::string> menu_;
};

class SimDesktop final : public Desktop {
public:
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    void endProcess(int exitCode) override;
    void notice(const std::string& line) override { notices.push_back(line); }
    void atEnd(std::function<void()> step) override { endSteps_.push_back(std::move(step)); }
    void runEndSteps() override;

    std::vector<std::string> openedUrls;
    std::optional<int> exitCode;  // set once the program has ended itself
    std::vector<std::string> notices;

private:
    std::vector<std::function<void()>> endSteps_;
};

}  // namespace varnel::sim
