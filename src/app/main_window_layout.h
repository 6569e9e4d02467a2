// mainWindow as its layout gives it: every control at its place with its picture.
#pragma once

#include "platform/window_model.h"

namespace varnel {

inline constexpr const char* kMainWindowTitle = "Varnel电子琴1.68";
inline constexpr int kMainWindowWidth = 786;
inline constexpr int kMainWindowHeight = 325;

// The display plate's colour, shared by both display boards and the notation labels.
inline constexpr Rgb kDisplayColour{32, 170, 223};

// Creates mainWindow and its controls (hidden; the caller shows it). Handlers are
// attached by the subsystems, not here.
Control& createMainWindow(WindowModel& ui);

}  // namespace varnel
