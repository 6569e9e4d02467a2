// registryBackupWindow: the registry tool, opened from 超级按钮1. Backs the registry up
// into a compressed ".rbak" file and restores it from one, through the registry editor.
#pragma once

#include <string>

#include "app/app.h"

namespace varnel::registry {

// 超级按钮1 opens the tool.
void attachRegistryToolHandlers(App& app);

// Hides mainWindow and opens the tool modally; returns the window (the virtual-time
// platform returns while it is still open). mainWindow stays hidden afterwards, unless
// the desktop has no tray to bring it back from.
ControlId openRegistryTool(App& app);

// 按钮_备份注册表 and 按钮_恢复注册表: choose the file, then start the job.
void backupClicked(App& app);
void restoreClicked(App& app);

// The name offered for a new backup: the lunar date, the time of day, ".rbak".
std::string defaultBackupFileName(App& app);

bool jobRunning(const App& app);
// `path` lies in the private scratch folder, directly or through a symbolic link: no place
// for a backup, which the job would take for its scratch file.
bool isScratchPlace(App& app, const std::string& path);

// A control of the tool's window, or nullptr when the window is not open.
Control* findInToolWindow(App& app, const std::string& name);
void setJobButtonsEnabled(App& app, bool enabled);

}  // namespace varnel::registry
