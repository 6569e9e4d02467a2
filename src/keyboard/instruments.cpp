#include "keyboard/instruments.h"

#include <string>

#include "keyboard/key_labels.h"
#include "keyboard/input_play.h"
#include "keyboard/midi_inputs_window.h"
#include "keyboard/sound.h"

namespace varnel::keyboard {

void instrumentButtonClicked(App& app, int button) {
    for (int n = 1; n <= 12; ++n) app.main("效果" + std::to_string(n)).setChecked(false);
    app.main("效果" + std::to_string(button)).setChecked(true);
    const int program = kInstrumentButtonPrograms[static_cast<std::size_t>(button - 1)];
    app.main("乐器名组合框").setSelection(program);
    app.midi().midiSetInstrument(program);
}

std::string keyName(int transpose) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(kNames[transpose % 12]) + "调";
}

namespace {

void sliderChanged(App& app, Control& slider, Control& label) {
    app.g.settingsShown = 1;
    app.g.transpose = static_cast<std::uint8_t>(slider.value() & 0xFF);
    label.setCaption(keyName(app.g.transpose));
    transpositionChanged(app);
}

void okClicked(App& app, ControlId window) {
    WindowModel& ui = app.ui();
    MidiOutput& midi = app.midi();
    // The notes the MIDI inputs hold would hang on the device being closed.
    releaseInputNotes(app);
    midi.midiClose();
    Control& devices = app.main("设备名组合框");
    devices.setSelection(ui.get(window, "设备名组合框1").selection());
    openChosenDevice(app);
    Control& instruments = app.main("乐器名组合框");
    instruments.setSelection(ui.get(window, "乐器名组合框1").selection());
    midi.midiSetInstrument(instruments.selection());
    settleInputControllers(app);
    ui.close(window);
}

}  // namespace

ControlId openSettingsWindow(App& app) {
    WindowModel& ui = app.ui();
    // The window appears over the middle of the keyboard.
    const Rect& main = ui.find(app.mainWindow)->geometry();
    Control& w =
        ui.createWindow("settingsWindow", {main.left + (786 - 317) / 2, main.top + 30, 317, 265}, kSettingsWindowTitle);
    const ControlId id = w.id();
    auto make = [&](const char* name, ControlKind kind, Rect r, const char* text = "") -> Control& {
        Control& c = ui.create(id, name, kind, r);
        c.setFont({"宋体", 12, false});
        if (*text) c.setCaption(text);
        return c;
    };
    make("分组框1", ControlKind::GroupBox, {16, 16, 280, 56}, "选择设备:");
    Control& deviceList = make("设备名组合框1", ControlKind::ComboBox, {32, 38, 248, 20});
    make("分组框2", ControlKind::GroupBox, {16, 76, 280, 56}, "选择乐器:");
    Control& instrumentList = make("乐器名组合框1", ControlKind::ComboBox, {32, 98, 248, 20});
    make("分组框3", ControlKind::GroupBox, {16, 137, 280, 47}, "设置音调:");
    Control& slider = make("滑块条1", ControlKind::Slider, {25, 152, 215, 24});
    slider.setRange(0, kSliderMaximum);
    slider.setValue(36);
    Control& label = make("标签1", ControlKind::Label, {248, 151, 38, 25});
    Control& ok = make("按钮1", ControlKind::PushButton, {79, 195, 72, 24}, "确认(&O)");
    Control& cancel = make("按钮2", ControlKind::PushButton, {160, 195, 72, 24}, "取消(&C)");
    // The key labels sit in the free strip under OK and Cancel, at the left edge of the
    // boxes above; like the slider, a click takes effect at once.
    Control& labels = make(kKeyLabelsBox, ControlKind::CheckBox, {16, 231, 60, 20}, kKeyLabelsCaption);
    labels.setToggle(true);
    labels.setChecked(app.g.keyLabelsShown);
    labels.onClick = [&app](Control& box) { keyLabelsChosen(app, box.checked()); };
    // Below OK and Cancel, in the strip the window has free: the MIDI inputs.
    Control& inputs = make("按钮3", ControlKind::PushButton, {79, 229, 153, 24}, "MIDI输入(&M)...");

    // Created: the lists copied from the hidden ones, the devices as they are now.
    refreshDeviceList(app);
    const Control& devices = app.main("设备名组合框");
    deviceList.setItems(devices.items());
    deviceList.setSelection(devices.selection());
    const Control& instruments = app.main("乐器名组合框");
    instrumentList.setItems(instruments.items());
    instrumentList.setSelection(instruments.selection());
    // The slider shows the transposition in force: opening the window never changes
    // the pitch (the slider's resting position of 36 is three octaves up).
    slider.onChange = [&app, sliderId = slider.id(), labelId = label.id()](Control&) {
        Control* s = app.ui().find(sliderId);
        Control* l = app.ui().find(labelId);
        if (s && l) sliderChanged(app, *s, *l);
    };
    slider.setValue(app.g.transpose);
    sliderChanged(app, slider, label);

    ok.onClick = [&app, id](Control&) { okClicked(app, id); };
    cancel.onClick = [&app, id](Control&) { app.ui().close(id); };
    inputs.onClick = [&app](Control&) { openMidiInputWindow(app); };

    ui.showModal(id);
    return id;
}

void refreshSettingsDeviceList(App& app) {
    Control* w = app.ui().findWindow("settingsWindow");
    if (!w) return;
    Control& list = app.ui().get(w->id(), "设备名组合框1");
    const Control& devices = app.main("设备名组合框");
    // What the user picked and has not confirmed stays picked, wherever it is now.
    const int picked = list.selection();
    const std::string name =
        picked >= 0 && picked < static_cast<int>(list.items().size()) ? list.items()[picked] : std::string();
    list.setItems(devices.items());
    int keep = devices.selection();
    for (std::size_t i = 0; i < devices.items().size(); ++i)
        if (!name.empty() && devices.items()[i] == name) keep = static_cast<int>(i);
    list.setSelection(keep);
}

void attachInstrumentHandlers(App& app) {
    for (int n = 1; n <= 12; ++n)
        app.main("效果" + std::to_string(n)).onClick = [&app, n](Control&) { instrumentButtonClicked(app, n); };
    for (const char* button : {"图形按钮3", "图形按钮4"})
        app.main(button).onClick = [&app](Control&) { openSettingsWindow(app); };
}

}  // namespace varnel::keyboard
