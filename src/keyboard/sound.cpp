#include "keyboard/sound.h"

namespace varnel::keyboard {

void soundNote(App& app, std::uint8_t note) {
    const unsigned sum = unsigned{note} + unsigned{app.g.transpose};
    const auto sent = static_cast<std::uint8_t>(sum & 0xFF);
    app.midi().midiNoteOn(sent);
    app.g.lastNote = sent;
    if (sent < 128) app.g.liveNotes[sent] = true;
}

void stopNote(App& app, std::uint8_t note) {
    app.midi().midiNoteOff(note);
    if (note < 128) app.g.liveNotes[note] = false;
}

void silenceLiveNotes(App& app) {
    for (int n = 0; n < 128; ++n)
        if (app.g.liveNotes[static_cast<std::size_t>(n)]) stopNote(app, static_cast<std::uint8_t>(n));
}

int chosenDevice(App& app) {
    const int chosen = app.main("设备名组合框").selection();
    return chosen > 0 ? chosen : 0;
}

void reopenChosenDevice(App& app) {
    MidiOutput& midi = app.midi();
    if (midi.midiIsOpen()) return;
    midi.midiOpen(chosenDevice(app));
    midi.midiSetInstrument(app.main("乐器名组合框").selection());
}

void setUpMidiOutput(App& app) {
    MidiOutput& midi = app.midi();
    Control& devices = app.main("设备名组合框");
    const int count = midi.midiDeviceCount();
    for (int i = 0; i < count; ++i) devices.addItem(midi.midiDeviceName(i));
    midi.midiOpen(0);
    devices.setSelection(0);

    Control& instruments = app.main("乐器名组合框");
    for (int k = 1; k <= midi.midiInstrumentCount(); ++k) instruments.addItem(midi.midiInstrumentName(k));
    instruments.setSelection(kStartInstrument);
    midi.midiSetInstrument(kStartInstrument);
}

}  // namespace varnel::keyboard
