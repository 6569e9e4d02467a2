// Every design picture the windows use: its name (the file stem in the assets folder),
// its size and its file format. The layout refers to pictures by these names, and the
// picture generator draws exactly this list, so the two cannot drift apart.
#pragma once

#include <array>
#include <string_view>

namespace varnel::pictures {

enum class Format { Png, Gif };

struct Picture {
    std::string_view name;
    int width;
    int height;
    Format format;
};

// Window body and shape.
inline constexpr std::string_view background = "background";
inline constexpr std::string_view outline = "outline";
// Keys.
inline constexpr std::string_view whiteKeyUp = "whiteKeyUp";
inline constexpr std::string_view whiteKeyDown = "whiteKeyDown";
inline constexpr std::string_view blackKeyUp = "blackKeyUp";
inline constexpr std::string_view blackKeyDown = "blackKeyDown";
// Hardware buttons under the display plate.
inline constexpr std::string_view recordUp = "recordUp", recordDown = "recordDown";
inline constexpr std::string_view stopUp = "stopUp", stopDown = "stopDown";
inline constexpr std::string_view playUp = "playUp", playDown = "playDown";
// File and help buttons, window caps.
inline constexpr std::string_view openUp = "openUp", openDown = "openDown";
inline constexpr std::string_view saveUp = "saveUp", saveDown = "saveDown";
inline constexpr std::string_view helpUp = "helpUp", helpDown = "helpDown";
inline constexpr std::string_view toolUp = "toolUp", toolDown = "toolDown";
inline constexpr std::string_view minimiseUp = "minimiseUp", minimiseDown = "minimiseDown";
inline constexpr std::string_view exitUp = "exitUp", exitDown = "exitDown";
// Settings ovals, knobs, speaker grilles, display balls, the greeting's save button.
inline constexpr std::string_view settingsUp = "settingsUp", settingsDown = "settingsDown";
inline constexpr std::string_view knob = "knob";
inline constexpr std::string_view grilleLeft = "grilleLeft", grilleRight = "grilleRight";
inline constexpr std::string_view ballUp = "ballUp", ballDown = "ballDown";
inline constexpr std::string_view greetingSave = "greetingSave";
// The picture frames' default picture: an animated GIF, larger than the frames.
inline constexpr std::string_view frameDefault = "frameDefault";
// The shell: the tray icon, the splash, the about window and its pictures.
inline constexpr std::string_view trayIcon = "trayIcon";
inline constexpr std::string_view splash = "splash";
// The splash's two captions in their 楷体, drawn once by the generator: the font file need
// not be read at start-up for two lines shown for a second.
inline constexpr std::string_view splashWelcome = "splashWelcome", splashName = "splashName";
inline constexpr std::string_view aboutBackground = "aboutBackground";
inline constexpr std::string_view emblem = "emblem";
inline constexpr std::string_view aboutCloseUp = "aboutCloseUp", aboutCloseDown = "aboutCloseDown";
// The registry tool: its window's body, its two buttons, its waiting animation (larger than
// its box, which shows the middle).
inline constexpr std::string_view registryBackground = "registryBackground";
inline constexpr std::string_view registryBackupUp = "registryBackupUp", registryBackupDown = "registryBackupDown";
inline constexpr std::string_view registryRestoreUp = "registryRestoreUp", registryRestoreDown = "registryRestoreDown";
inline constexpr std::string_view registryWaiting = "registryWaiting";
// Instrument buttons: "instrument<n>Up" (dark lamp) and "instrument<n>Down" (green lamp),
// n = 1 to 12.

inline constexpr int kInstrumentButtons = 12;

// The whole list, instrument buttons included.
inline constexpr auto catalog = [] {
    std::array<Picture, 33 + 8 + 6 + 2 * kInstrumentButtons> list{};
    std::size_t i = 0;
    auto add = [&](std::string_view n, int w, int h, Format f = Format::Png) { list[i++] = {n, w, h, f}; };
    add(background, 786, 325);
    add(outline, 782, 325);
    add(whiteKeyUp, 18, 111, Format::Gif);
    add(whiteKeyDown, 18, 111, Format::Gif);
    add(blackKeyUp, 12, 70, Format::Gif);
    add(blackKeyDown, 12, 70, Format::Gif);
    add(recordUp, 32, 21);
    add(recordDown, 32, 21);
    add(stopUp, 33, 21);
    add(stopDown, 33, 21);
    add(playUp, 33, 21);
    add(playDown, 33, 21);
    add(openUp, 48, 19);
    add(openDown, 48, 19);
    add(saveUp, 48, 19);
    add(saveDown, 48, 19);
    add(helpUp, 48, 19);
    add(helpDown, 48, 19);
    add(toolUp, 48, 21);
    add(toolDown, 48, 21);
    add(minimiseUp, 35, 23);
    add(minimiseDown, 35, 23);
    add(exitUp, 35, 23);
    add(exitDown, 35, 23);
    add(settingsUp, 46, 22);
    add(settingsDown, 46, 22);
    add(knob, 17, 26);
    add(grilleLeft, 76, 75);
    add(grilleRight, 76, 75);
    add(ballUp, 23, 23);
    add(ballDown, 23, 23);
    add(greetingSave, 24, 12);
    add(frameDefault, 90, 90, Format::Gif);
    add(trayIcon, 32, 32);
    add(splash, 496, 372);
    add(splashWelcome, 364, 49);
    add(splashName, 254, 57);
    add(aboutBackground, 394, 258);
    add(emblem, 51, 50);
    add(aboutCloseUp, 88, 28);
    add(aboutCloseDown, 88, 28);
    add(registryBackground, 478, 449);
    add(registryBackupUp, 90, 21);
    add(registryBackupDown, 90, 21);
    add(registryRestoreUp, 90, 21);
    add(registryRestoreDown, 90, 21);
    add(registryWaiting, 64, 64, Format::Gif);
    constexpr std::string_view up[kInstrumentButtons] = {
        "instrument1Up", "instrument2Up", "instrument3Up", "instrument4Up",  "instrument5Up",  "instrument6Up",
        "instrument7Up", "instrument8Up", "instrument9Up", "instrument10Up", "instrument11Up", "instrument12Up"};
    constexpr std::string_view down[kInstrumentButtons] = {"instrument1Down",  "instrument2Down",  "instrument3Down",
                                                           "instrument4Down",  "instrument5Down",  "instrument6Down",
                                                           "instrument7Down",  "instrument8Down",  "instrument9Down",
                                                           "instrument10Down", "instrument11Down", "instrument12Down"};
    for (int n = 0; n < kInstrumentButtons; ++n) {
        add(up[n], 33, 17);
        add(down[n], 33, 17);
    }
    return list;
}();

inline constexpr const char* extension(Format f) { return f == Format::Gif ? ".gif" : ".png"; }

}  // namespace varnel::pictures
