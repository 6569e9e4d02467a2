#include "keyboard/key_labels.h"

#include <algorithm>

#include "keyboard/on_screen_keyboard.h"
#include "platform/ini_file.h"

namespace varnel::keyboard {

namespace {

constexpr Rgb kWhiteKeyText{52, 60, 78};     // slate, dark on the white face lit or not
constexpr Rgb kBlackKeyText{206, 210, 218};  // pale grey on the black key
constexpr int kLabelPx = 9;
constexpr int kBlackLabelPx = 7;  // "C#" in the eleven pixels of a black key's face

// The cap printed on a US keyboard's key, by Windows virtual-key code.
std::string capOf(int code) {
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
    switch (code) {
        case 189: return "-";
        case 187: return "=";
        case 220: return "\\";
        case 8: return "⌫";
        case 219: return "[";
        case 221: return "]";
        case 188: return ",";
        case 190: return ".";
        case 191: return "/";
        case 186: return ";";
        case 222: return "'";
        case 46: return "Del";
        case 35: return "End";
        case 34: return "PgDn";
        case 45: return "Ins";
        case 36: return "Home";
        case 33: return "PgUp";
        default: return {};
    }
}

bool isBlackNote(int note) {
    switch (note % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

void applyLabels(App& app) {
    GlobalState& g = app.g;
    for (ControlId id : g.keyControls) {
        Control* key = app.ui().find(id);
        if (!key) continue;
        const int note = std::atoi(key->tag().c_str());
        if (!g.keyLabelsShown) {
            key->setCaption({});
            continue;
        }
        const bool black = isBlackNote(note);
        key->setFont({"DejaVu Sans", black ? kBlackLabelPx : kLabelPx, !black});
        key->setColours(std::nullopt, black ? kBlackKeyText : kWhiteKeyText);
        key->setCaption(keyLabel(g, note, g.transpose));
    }
}

}  // namespace

std::string noteName(int note) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0 || note > 127) return {};
    // Middle C (60) is C4: the octave number changes at every C, starting from -1.
    return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

std::string pcKeyCap(const GlobalState& g, int note) {
    const auto it = std::find(g.pcKeyNotes.begin(), g.pcKeyNotes.end(), note);
    if (it == g.pcKeyNotes.end()) return {};
    return capOf(g.pcKeyCodes[static_cast<std::size_t>(it - g.pcKeyNotes.begin())]);
}

std::string keyLabel(const GlobalState& g, int note, std::uint8_t transpose) {
    // What the key sounds: the same low 8 bits of the sum that soundNote sends.
    const int sounded = (note + transpose) & 0xFF;
    const std::string name = noteName(sounded);
    if (isBlackNote(note)) {
        // Twelve pixels take two characters at most: the octave goes below.
        if (name.empty()) return {};
        const auto digits = name.find_first_of("-0123456789");
        return name.substr(0, digits) + "\n" + name.substr(digits);
    }
    return pcKeyCap(g, note) + "\n" + name;
}

std::string keyLabelsFile(const App& app) {
    const std::string& config = app.g.configFilePath;
    const auto slash = config.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : config.substr(0, slash)) + "/" + kKeyLabelsFile;
}

void loadKeyLabels(App& app) {
    // Anything but "yes" (a missing file among it) leaves them off, as the window is drawn.
    showKeyLabels(app, ini::read(keyLabelsFile(app), kKeyLabelsSection, kKeyLabelsKey) == "yes");
}

void showKeyLabels(App& app, bool shown) {
    app.g.keyLabelsShown = shown;
    applyLabels(app);
}

void transpositionChanged(App& app) {
    if (app.g.keyLabelsShown) applyLabels(app);
}

void keyLabelsChosen(App& app, bool shown) {
    showKeyLabels(app, shown);
    const std::string file = keyLabelsFile(app);
    const files::WriteResult written = ini::write(file, kKeyLabelsSection, kKeyLabelsKey, shown ? "yes" : "no");
    if (!written.ok)
        app.sys.dialogs.messageBox(
            "键名的设置无法保存到“" + file + "”：" + written.error + "\n下次启动时不会记得这个选择。",
            MessageIcon::Warning);
}

}  // namespace varnel::keyboard
