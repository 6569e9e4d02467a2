/*
 * Builds the modal MIDI-input window from ten check boxes and two labels. Each box carries an
 * input source's id in its tag; one label counts the inputs left over, and the other lists the
 * keyboard's own port names. fill copies the sources' current state into the boxes, and
 * refreshMidiInputWindow runs it again while the window is open. A click on a box connects or
 * disconnects that source, unless the source would loop back into the open output.
 */
#include "keyboard/midi_inputs_window.h"

#include <string>

namespace varnel::keyboard {

namespace {

constexpr const char* kWindowName = "midiInputWindow";

// Each line is preceded by a newline, so the list starts on the line after the caption's prefix.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "\n" + l;
    return text;
}

// The output port's name without the address the ALSA sequencer appends ("14:0").
std::string withoutAddress(const std::string& name) {
    // Example: "Midi Through Port-0 14:0" splits at its last space, and the tail "14:0" has a
    // colon and only digits and colons, so "Midi Through Port-0" is returned; a tail like "Port-0"
    // keeps the whole name.
    const auto space = name.rfind(' ');
    if (space == std::string::npos) return name;
    const std::string tail = name.substr(space + 1);
    const bool address =
        tail.find(':') != std::string::npos && tail.find_first_not_of("0123456789:") == std::string::npos;
    return address ? name.substr(0, space) : name;
}

// An ALSA port that is both the open output and an input (Midi Through) would send every
// note round and round.
bool loopsBack(App& app, const std::string& sourceId) {
    const std::string out = app.midi().openDeviceId();
    const std::string kPort = "port:", kAlsa = "alsa:";
    // Only an output opened by port name ("port:") and an ALSA source ("alsa:") can be compared;
    // any other pair counts as no loop.
    if (out.rfind(kPort, 0) != 0 || sourceId.rfind(kAlsa, 0) != 0) return false;
    return withoutAddress(out.substr(kPort.size())) == sourceId.substr(kAlsa.size());
}

void boxClicked(App& app, Control& box) {
    const std::string id = box.tag();
    // A hidden box has an empty tag, so a click on it does nothing.
    if (id.empty()) return;
    // Only ticking is checked for a loop; unticking always goes through to setConnected.
    if (box.checked() && loopsBack(app, id)) {
        box.setChecked(false);
        app.sys.dialogs.messageBox("“" + box.caption() + "”就是本琴正在使用的MIDI输出设备，连接它会让音符来回循环。",
                                   MessageIcon::Warning);
        return;
    }
    app.sys.midiInput.setConnected(id, box.checked());
}

void fill(App& app, ControlId window) {
    WindowModel& ui = app.ui();
    const std::vector<MidiInputSource> sources = app.sys.midiInput.sources();
    for (int k = 1; k <= kMidiInputBoxes; ++k) {
        Control& box = ui.get(window, "输入" + std::to_string(k));
        const auto i = static_cast<std::size_t>(k - 1);
        // Sources beyond the tenth get no box, and the 标签3 caption counts them instead.
        if (i < sources.size()) {
            box.setCaption(sources[i].name);
            box.setTag(sources[i].id);
            box.setChecked(sources[i].connected);
            box.setVisible(true);
        } else {
            box.setTag("");
            box.setChecked(false);
            box.setVisible(false);
        }
    }
    Control& more = ui.get(window, "标签3");
    if (sources.empty())
        more.setCaption("（现在没有可连接的MIDI输入）");
    else if (sources.size() > static_cast<std::size_t>(kMidiInputBoxes))
        more.setCaption("另有 " + std::to_string(sources.size() - kMidiInputBoxes) + " 个输入未列出");
    else
        more.setCaption("");
    const std::vector<std::string> own = app.sys.midiInput.ownPorts();
    ui.get(window, "标签2")
        .setCaption(own.empty() ? std::string("没有ALSA音序器，也没有运行中的JACK服务器。")
                                : "其他程序可连接到：" + joined(own));
}

}  // namespace

ControlId openMidiInputWindow(App& app) {
    WindowModel& ui = app.ui();
    const Rect& main = ui.find(app.mainWindow)->geometry();
    Control& w =
        ui.createWindow(kWindowName, {main.left + (786 - 317) / 2, main.top + 20, 317, 380}, kMidiInputsWindowTitle);
    const ControlId id = w.id();
    auto make = [&](const std::string& name, ControlKind kind, Rect r, const char* text = "") -> Control& {
        Control& c = ui.create(id, name, kind, r);
        c.setFont({"宋体", 12, false});
        if (*text) c.setCaption(text);
        return c;
    };
    make("标签1", ControlKind::TransparentLabel, {16, 10, 285, 32},
         "勾选的MIDI输入连接到本琴，\n新插入的键盘会自动连接。");
    for (int k = 1; k <= kMidiInputBoxes; ++k) {
        Control& box = make("输入" + std::to_string(k), ControlKind::CheckBox, {24, 46 + 22 * (k - 1), 270, 20});
        box.onClick = [&app](Control& b) { boxClicked(app, b); };
    }
    make("标签3", ControlKind::TransparentLabel, {24, 268, 270, 18});
    make("标签2", ControlKind::TransparentLabel, {16, 290, 285, 50});
    Control& close = make("按钮1", ControlKind::PushButton, {122, 346, 72, 24}, "关闭(&C)");
    close.onClick = [&app, id](Control&) { app.ui().close(id); };
    // The window is filled before showModal, because the modal run returns only once the window
    // has closed again.
    fill(app, id);
    ui.showModal(id);
    return id;
}

void refreshMidiInputWindow(App& app) {
    if (Control* w = app.ui().findWindow(kWindowName)) fill(app, w->id());
}

}  // namespace varnel::keyboard
