#include "platform/sim/sim_tray.h"

#include <algorithm>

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

int SimTray::popUpMenu(const std::vector<std::string>& items) {
    menus.push_back(items);
    if (menuAnswers.empty()) return -1;
    const std::string answer = menuAnswers.front();
    menuAnswers.pop_front();
    auto it = std::find(items.begin(), items.end(), answer);
    if (it == items.end() || answer == "-") return -1;
    return static_cast<int>(it - items.begin());
}

void SimTray::click(int action) {
    if (placed_ && onEvent) {
        auto handler = onEvent;  // the handler may remove the icon
        handler(action);
    }
}

}  // namespace varnel::sim
