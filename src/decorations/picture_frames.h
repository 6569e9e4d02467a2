// The two picture frames over the speakers: a picture file chosen with "写入" or the
// built-in animated default picture chosen with "默认", each placed by a display mode and
// kept in config.ini for the next start.
#pragma once

#include <string>

#include "app/app.h"

namespace varnel::decorations {

struct PictureFrame {
    const char* box;         // the picture box
    const char* chooseBox;   // "写入"
    const char* defaultBox;  // "默认"
    const char* section;     // its section in config.ini
};

inline constexpr PictureFrame kPictureFrames[2] = {
    {"图片框2", "选择图片框2背景", "默认背景", "图片框2配置"},
    {"图片框3", "选择图片框3背景", "默认背景1", "图片框3配置"},
};

// What "底图" holds for the default picture.
inline constexpr const char* kDefaultPictureMarker = "默认2";

inline constexpr const char* kPictureFilter = "JPG图片|*.jpg|GIF动画|*.gif|位图|*.bmp";
inline constexpr const char* kDisplayModePrompt =
    "输入（1）代表平铺。  输入（2）代表居中。\r\n按取消按钮为图片居左上。\r\n当前时钟直径为200像素。";
inline constexpr const char* kDisplayModeTitle = "选择图片显示方式";

// Start-up: the left frame, then the right one, from config.ini.
void loadPictureFrames(App& app);

void attachPictureFrameHandlers(App& app);

// The whole-number part of a number written as text: leading blanks and a sign are
// allowed, the fraction is dropped, and text without a number counts as 0.
int wholeNumber(const std::string& text);

}  // namespace varnel::decorations
