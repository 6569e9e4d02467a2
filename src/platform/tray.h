// The icon in the desktop's notification area (the tray) and its menu.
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
    // The icon's menu, set once before the icon is placed. The desktop shows it on a right
    // click on the icon, whichever way its tray speaks (an embedded icon window, or a menu
    // read over D-Bus), and the chosen item comes back through onMenuItem. An item "-" is
    // a separator.
    virtual void setMenu(const std::vector<std::string>& items) = 0;
    // Shows the icon (a design picture by name) with its tip; replaces one already shown.
    virtual void placeIcon(const std::string& picture, const std::string& tip) = 0;
    // Takes the icon away; nothing happens when there is none.
    virtual void removeIcon() = 0;
    virtual bool iconPlaced() const = 0;

    // Tray actions: 1 = the icon was clicked with the left button, 3 = with the right one.
    // Both arrive from the event loop, never from inside the desktop's own handling of the
    // click, so a handler may open windows, wait for them and take the icon away.
    static constexpr int kLeftClick = 1;
    static constexpr int kRightClick = 3;
    std::function<void(int action)> onEvent;
    // The index into the menu's items of the item the user chose.
    std::function<void(int item)> onMenuItem;
};

}  // namespace varnel
