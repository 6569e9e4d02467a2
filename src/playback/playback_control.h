// Play, pause, resume and Stop for the three sources: the recording (playSource 0), a
// MIDI file (1) and a song file (2).
#pragma once

#include <string>

#include "app/app.h"

namespace varnel::playback {

inline constexpr const char* kMediaQuestion = "本MIDI音乐暂不支持模拟按键效果，您确定继续播放吗？";
inline constexpr const char* kNothingToPlay = "没有要播放的曲目！";
inline constexpr const char* kNotASongFile = "不是KorimoMIDI音乐文本文件！";

void playClicked(App& app);
void stopClicked(App& app);
void startSongPlayback(App& app, std::string text);
void startSongPlayback(App& app, songs::TokenList tokens);
void blinkTick(App& app);
void mediaEndWatchTick(App& app);

void attachPlaybackHandlers(App& app);

}  // namespace varnel::playback
