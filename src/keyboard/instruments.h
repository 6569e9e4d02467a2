// The twelve instrument buttons and the settings window (device, instrument and
// transposition).
#pragma once

#include <array>

#include "app/app.h"

namespace varnel::keyboard {

// Program of 效果1 to 效果12.
inline constexpr std::array<int, 12> kInstrumentButtonPrograms = {4, 9, 10, 11, 15, 117, 17, 19, 113, 26, 39, 56};

void instrumentButtonClicked(App& app, int button);  // button 1 to 12

inline constexpr const char* kSettingsWindowTitle = "Varnel电子琴设置窗口";
inline constexpr int kSliderMaximum = 87;

// Creates settingsWindow from the hidden lists and the transposition and shows it
// modally. Returns its id (already gone again when the modal run closed it).
ControlId openSettingsWindow(App& app);
// The settings window's device list shows the devices as they are now, if it is open.
void refreshSettingsDeviceList(App& app);
// "C调" … "B调" for a transposition.
std::string keyName(int transpose);

void attachInstrumentHandlers(App& app);

}  // namespace varnel::keyboard
