// The bar display (音波画板, ticks of 时钟4) and the two buttons that switch between it
// and the numbered-notation board.
#pragma once

#include "app/app.h"

namespace varnel::playback {

inline constexpr std::size_t kLevelBars = 16;

void levelTick(App& app);
void showWaveBoard(App& app);   // 音波
void showValueBoard(App& app);  // 音值

}  // namespace varnel::playback
