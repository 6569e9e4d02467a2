// Shared pieces of the picture generator: the window places the pictures are drawn for,
// and the drawing entry points of each group of pictures.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "app/picture_catalog.h"

namespace varnel::picgen {

// Where the main window shows each picture, in window coordinates. These mirror the main
// window layout; the background is drawn around them (speakers behind the grilles, a track
// behind each knob, a socket under each cap) and buttons with rounded edges take the
// background at their place into their corners, so they blend in wherever they sit.
namespace place {
inline constexpr QRect window{0, 0, 786, 325};
// The window's shape: a rounded rectangle a little inside the outline picture.
inline constexpr double bodyLeft = 2, bodyTop = 2, bodyWidth = 778, bodyHeight = 321, bodyRadius = 14;

inline constexpr QRect greeting{147, 24, 453, 12};
inline constexpr QRect greetingSave{606, 24, 24, 12};

inline constexpr QRect grilleLeft{40, 59, 76, 75};
inline constexpr QRect grilleRight{663, 60, 76, 75};
// Check boxes the program draws with their captions, under the speakers.
inline constexpr QRect checkBoxes[4] = {{36, 132, 30, 15}, {75, 132, 30, 15}, {672, 132, 30, 15}, {711, 132, 30, 15}};

// Knobs are 17 x 26 at these lefts; the top runs from knobTopMin to knobTopMax.
inline constexpr int knobLeft[2] = {185, 228};
inline constexpr int knobTopMin = 68, knobTopMax = 116, knobTopStart = 96;
inline constexpr QRect knobSize{0, 0, 17, 26};

inline constexpr QRect display{292, 72, 164, 44};
inline constexpr QRect ballWave{363, 122, 23, 23};
inline constexpr QRect ballValues{392, 122, 23, 23};
inline constexpr QRect record{304, 157, 32, 21};
inline constexpr QRect stop{356, 157, 33, 21};
inline constexpr QRect play{406, 157, 33, 21};

// Captions the program writes over the display console; the body keeps their spots calm.
struct Caption {
    QRect r;
    const char* text;
};
inline constexpr Caption displayCaptions[4] = {
    {{309, 144, 24, 12}, "录音"}, {{339, 126, 24, 12}, "音波"}, {{414, 123, 24, 18}, "音值"}, {{411, 144, 27, 12}, "播放"}};

inline constexpr int instrumentColumns[3] = {485, 523, 561};
inline constexpr int instrumentRows[4] = {73, 91, 109, 128};
inline constexpr QRect instrument(int n) {  // n = 1..12, numbered left to right
    return {instrumentColumns[(n - 1) % 3], instrumentRows[(n - 1) / 3], 33, 17};
}

inline constexpr QRect settingsLeft{191, 158, 46, 22};
inline constexpr QRect settingsRight{513, 158, 46, 22};
inline constexpr QRect tool{102, 159, 48, 21};
inline constexpr QRect open{610, 160, 48, 19};
inline constexpr QRect save{660, 160, 48, 19};
inline constexpr QRect help{713, 160, 48, 19};
inline constexpr QRect minimise{672, 4, 35, 23};
inline constexpr QRect exit{711, 4, 35, 23};

// The keyboard bed; white keys every 18 px from its left + 3, black keys from its left + 12.
inline constexpr QRect bed{64, 191, 648, 111};
inline constexpr int keyStride = 18, whiteKeyOffset = 3, blackKeyOffset = 12;
}  // namespace place

// Where registryBackupWindow shows its pictures, in its own coordinates (the group box's
// controls moved by the group's place).
namespace registryPlace {
inline constexpr QRect window{0, 0, 478, 449};
inline constexpr QRect text{9, 9, 453, 318};
inline constexpr QRect group{9, 330, 453, 78};
inline constexpr QRect backup{9 + 6, 330 + 15, 90, 21};
inline constexpr QRect restore{9 + 6, 330 + 48, 90, 21};
// The waiting box is 24 x 33 at 114, 354 and shows the middle of the 64 x 64 animation
// centred on it, which starts 20 and 15 pixels further up and to the left.
inline constexpr QRect waitingAnimation{114 - 20, 354 - 15, 64, 64};
}  // namespace registryPlace

// The whole window body, 786 x 325.
QImage drawBackground();
// The window's shape: white inside, pure black outside.
QImage drawOutline();
// The four key pictures.
QImage drawWhiteKey(bool down);
QImage drawBlackKey(bool down);
// Every button picture by its catalog name; a null image when the name is not a button.
// Buttons take their corners from the background at their place.
QImage drawButton(std::string_view name, const QImage& background);

// The picture frames' default picture, frame by frame: 90 x 90, shown 100 ms each.
std::vector<QImage> drawFrameDefault();
inline constexpr int kFrameDefaultDelayCentiseconds = 10;
// The whole window put together the way the program shows it (buttons, knobs, keys, and a
// sketch of what the program draws itself), before the outline cuts its shape; `load`
// gives each picture by its catalog name. `pressed` shows everything pressed.
QImage composeWindow(const std::function<QImage(std::string_view)>& load, bool pressed);

// The pictures of the shell by their catalog names (tray icon, splash, about window); a
// null image when the name is not one of them. `picture` draws any other catalog picture.
QImage drawShellPicture(std::string_view name, const std::function<QImage(std::string_view)>& picture);

// The registry tool's window body, its two buttons by catalog name (a null image for any
// other name), and its waiting animation, frame by frame.
QImage drawRegistryBackground();
QImage drawRegistryButton(std::string_view name, const QImage& background);
std::vector<QImage> drawRegistryWaiting(const QImage& background);
inline constexpr int kRegistryWaitingFrames = 11;
inline constexpr int kRegistryWaitingDelayCentiseconds = 9;
// The program's icon for desktop menus and task bars: the tray icon's badge drawn at
// `size` x `size`, clear around the tile. Desktops ask for these sizes.
QImage drawProgramIcon(int size);
inline constexpr int kProgramIconSizes[] = {32, 64, 128, 256};

// Composes the whole window from the pictures in `assets` into `out`, and a second view with
// every button pressed, a few keys down and the grilles lit into `pressedOut`.
// Returns an error message, empty on success.
QString composePreview(const QString& assets, const QString& out, const QString& pressedOut);

}  // namespace varnel::picgen
