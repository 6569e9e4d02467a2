// The tray icon, its menu 菜单 and the window commands 最小化 and 退出.
//
// mainWindow starts hidden behind the tray icon. A desktop without a notification area
// could never show it again, so there the window starts shown and closing it is the way
// out, as usual.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace varnel::shell {

// The captions of 菜单, top to bottom; "-" is a separator.
const std::vector<std::string>& trayMenuItems();

// Start-up stage 2: the icon with its tip and its menu.
void placeTrayIcon(App& app);
// Start-up stage 3: mainWindow hidden, the tray icon being the way back.
void hideMainWindowAtStartUp(App& app);
// The end of start-up: with no tray to bring it back, mainWindow is shown, and one line
// says why.
void showMainWindowWithoutTray(App& app);
// Whether a hidden mainWindow can be brought back through the tray. A window that hides
// mainWindow (the registry tool) shows it again when this is false.
bool systemHasTray(App& app);

void removeTrayIcon(App& app);
// A tray action: 1 shows mainWindow; anything else does nothing here (on a right click
// the desktop shows 菜单, set with the icon).
void trayEvent(App& app, int action);
// The user chose item `item` of 菜单 (an index into trayMenuItems()).
void menuItemChosen(App& app, int item);

void showMainWindow(App& app);
void hideMainWindow(App& app);
void openWebSite(App& app);
// Destroys mainWindow; its close removes the tray icon, and the program ends.
void closeMainWindow(App& app);

void minimiseClicked(App& app);
// Removes the tray icon, silences the MIDI output and ends the program at once.
void exitClicked(App& app);

// Hands a hyperlink control's address (its tag) to the desktop.
void activateHyperlink(App& app, const Control& link);

// The tray, mainWindow's close, 最小化, 退出 and 关于.
void attachShellHandlers(App& app);

}  // namespace varnel::shell
