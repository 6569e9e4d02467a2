/*
 * Turns key and song notes into note-on and note-off messages on the app's MIDI output, defers to
 * notes a MIDI input already holds, and records the keys' notes in lastNote and liveNotes so they
 * can be stopped later. It also keeps 设备名组合框 in step with g.deviceIds, index for index, and falls
 * back to device 0 when the chosen device is missing. setUpMidiOutput fills both lists, and the
 * other device functions rely on them.
 */
#include "keyboard/sound.h"

#include <algorithm>

namespace varnel::keyboard {

void soundNote(App& app, std::uint8_t note) {
    // Worked example: note 60 with transpose 12 sends 72. Note 250 with transpose 10 gives 260,
    // and its low 8 bits send 4.
    const unsigned sum = unsigned{note} + unsigned{app.g.transpose};
    const auto sent = static_cast<std::uint8_t>(sum & 0xFF);
    // A note a MIDI input sounds already is struck again: the output holds one note-on per note.
    if (app.g.inputNotes.sounds(sent)) app.midi().midiNoteOff(sent);
    app.midi().midiNoteOn(sent);
    app.g.lastNote = sent;
    // Sums from 128 to 255 are sent but never recorded, so silenceLiveNotes will not stop them.
    if (sent < 128) app.g.liveNotes[sent] = true;
}

void stopNote(App& app, std::uint8_t note) {
    // A note a MIDI input still holds sounds on until the input lets go of it too.
    if (app.g.inputNotes.sounds(note)) {
        app.g.liveNotes[note] = false;
        return;
    }
    // The note-off goes out even for 128 and above; only the liveNotes bookkeeping is guarded.
    app.midi().midiNoteOff(note);
    if (note < 128) app.g.liveNotes[note] = false;
}

void soundSongNote(App& app, std::uint8_t note) {
    if (app.g.inputNotes.sounds(note)) app.midi().midiNoteOff(note);
    app.midi().midiNoteOn(note);
}

void silenceLiveNotes(App& app) {
    // Goes through stopNote, so a note a MIDI input holds keeps sounding while its flag is
    // cleared.
    for (int n = 0; n < 128; ++n)
        if (app.g.liveNotes[static_cast<std::size_t>(n)]) stopNote(app, static_cast<std::uint8_t>(n));
}

namespace {

// The chosen device has gone: device 0 takes its place, once and for all, and the user
// hears why the sound changed.
void chosenDeviceGone(App& app, const std::string& name) {
    Control& devices = app.main("设备名组合框");
    devices.setSelection(0);
    const std::string instead = devices.items().empty() ? std::string("内置合成器") : devices.items()[0];
    app.sys.dialogs.messageBox("MIDI设备“" + name + "”已不存在，改用“" + instead + "”。", MessageIcon::Warning);
}

}  // namespace

void openChosenDevice(App& app) {
    MidiOutput& midi = app.midi();
    Control& devices = app.main("设备名组合框");
    const int chosen = devices.selection();
    // No selection (-1), device 0, and an index past deviceIds all open device 0.
    if (chosen <= 0 || chosen >= static_cast<int>(app.g.deviceIds.size())) {
        midi.midiOpen(0);
        return;
    }
    // The device is opened by its identity, not by its list position, so one that moved in the
    // list still opens; true means it opened.
    if (midi.midiOpenId(app.g.deviceIds[static_cast<std::size_t>(chosen)])) return;
    // The name comes from the combo box, which must have as many items as deviceIds.
    chosenDeviceGone(app, devices.items()[static_cast<std::size_t>(chosen)]);
    midi.midiOpen(0);
}

void reopenChosenDevice(App& app) {
    MidiOutput& midi = app.midi();
    // An open device is left as it is, with its instrument.
    if (midi.midiIsOpen()) return;
    openChosenDevice(app);
    // The instrument is set from 乐器名组合框's selection only after a device is open.
    midi.midiSetInstrument(app.main("乐器名组合框").selection());
}

void refreshDeviceList(App& app) {
    MidiOutput& midi = app.midi();
    Control& devices = app.main("设备名组合框");
    const int chosen = devices.selection();
    // The choice's identity and name are saved before the list is replaced, because its index may
    // change.
    const bool validChoice = chosen > 0 && chosen < static_cast<int>(app.g.deviceIds.size());
    const std::string chosenId = validChoice ? app.g.deviceIds[static_cast<std::size_t>(chosen)] : std::string();
    const std::string chosenName = validChoice ? devices.items()[static_cast<std::size_t>(chosen)] : std::string();

    std::vector<std::string> names, ids;
    const int count = midi.midiDeviceCount();
    for (int i = 0; i < count; ++i) {
        names.push_back(midi.midiDeviceName(i));
        ids.push_back(midi.midiDeviceId(i));
    }
    // With no selection (-1), the box stays unselected; device 0 or an index out of range becomes
    // 0. Worked example: a chosen id now at position 3 gives keep 3, and a missing one gives -1.
    int keep = chosen < 0 ? chosen : 0;
    if (validChoice) {
        const auto at = std::find(ids.begin(), ids.end(), chosenId);
        keep = at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
    }
    devices.setItems(names);
    app.g.deviceIds = std::move(ids);
    if (keep >= 0 || !validChoice) {
        devices.setSelection(keep);
        return;
    }
    // Only the selection and the warning change here; nothing is reopened.
    chosenDeviceGone(app, chosenName);
}

void setUpMidiOutput(App& app) {
    MidiOutput& midi = app.midi();
    Control& devices = app.main("设备名组合框");
    const int count = midi.midiDeviceCount();
    for (int i = 0; i < count; ++i) {
        devices.addItem(midi.midiDeviceName(i));
        app.g.deviceIds.push_back(midi.midiDeviceId(i));
    }
    // Device 0 is opened and selected, matching the fallback used everywhere else.
    midi.midiOpen(0);
    devices.setSelection(0);

    Control& instruments = app.main("乐器名组合框");
    // Names are fetched by numbers 1 through midiInstrumentCount, while kStartInstrument serves as
    // both the selection index and the instrument number, as reopenChosenDevice later passes the
    // selection index.
    for (int k = 1; k <= midi.midiInstrumentCount(); ++k) instruments.addItem(midi.midiInstrumentName(k));
    instruments.setSelection(kStartInstrument);
    midi.midiSetInstrument(kStartInstrument);
}

}  // namespace varnel::keyboard
