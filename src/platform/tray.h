// The icon in the desktop's notification area (the tray) and the menu it pops up.
//
// A window that hides itself can only be reached again through this icon, so callers
// ask systemHasTray() before they hide anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varnel {

class Tray {
public:
    virtual ~Tray() = default;

    // The desktop shows notification-area icons (a tray host runs).
    virtual bool systemHasTray() const = 0;
    // Shows the icon (a design picture by name) with its tip; replaces one already shown.
    virtual void placeIcon(const std::string& picture, const std::string& tip) = 0;
    // Takes the icon away; nothing happens when there is none.
    virtual void removeIcon() = 0;
    virtual bool iconPlaced() const = 0;
    // Pops up a menu at the mouse pointer and waits for the user (timers go on ticking).
    // An item "-" is a separator. Returns the index of the chosen item, or -1 when the
    // menu was dismissed.
    virtual int popUpMenu(const std::vector<std::string>& items) = 0;

    // Tray actions: 1 = the icon was clicked with the left button, 3 = with the right one.
    static constexpr int kLeftClick = 1;
    static constexpr int kRightClick = 3;
    std::function<void(int action)> onEvent;
};

}  // namespace varnel
