/*
 * Scripted tray icon and desktop for tests. Clicks reach onEvent only while an icon is placed. A
 * right click records the current menu and takes the next caption from menuAnswers to choose an
 * item. The desktop queues end steps and runs them when the process ends, and only then records
 * the exit code.
 */
#include "platform/sim/sim_tray.h"

#include <algorithm>
#include <utility>

namespace varnel::sim {

void SimTray::placeIcon(const std::string& pictureName, const std::string& tipText) {
    picture = pictureName;
    tip = tipText;
    placed_ = true;
}

void SimTray::removeIcon() {
    placed_ = false;
    picture.clear();
    tip.clear();
}

void SimTray::rightClick() {
    if (!placed_) return;
    click(kRightClick);
    if (menu_.empty()) return;
    menus.push_back(menu_);
    if (menuAnswers.empty()) return;  // dismissed
    const std::string answer = menuAnswers.front();
    menuAnswers.pop_front();
    auto it = std::find(menu_.begin(), menu_.end(), answer);
    // The answer is used up even when it picks nothing: an unknown caption, a separator or a
    // missing handler chooses no item. The index is the first match, so with the menu {"Open",
    // "-", "Quit"} the answer "Quit" gives 2.
    if (it == menu_.end() || answer == "-" || !onMenuItem) return;
    // A copy keeps the callable alive if the handler reassigns onMenuItem.
    auto handler = onMenuItem;
    handler(static_cast<int>(it - menu_.begin()));
}

void SimTray::click(int action) {
    if (placed_ && onEvent) {
        auto handler = onEvent;  // the handler may remove the icon
        handler(action);
    }
}

}  // namespace varnel::sim

namespace varnel::sim {

void SimDesktop::endProcess(int code) {
    runEndSteps();
    // Set only after the end steps have run.
    exitCode = code;
}

void SimDesktop::runEndSteps() {
    // The list is emptied before any step runs, so each step runs once. A step queued by another
    // step waits for a later call.
    auto steps = std::exchange(endSteps_, {});
    for (auto& step : steps) step();
}

}  // namespace varnel::sim
