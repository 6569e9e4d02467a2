#include "keyboard/input_play.h"

#include "keyboard/instruments.h"
#include "keyboard/midi_inputs_window.h"
#include "keyboard/on_screen_keyboard.h"
#include "keyboard/sound.h"
#include "songs/recording.h"

namespace varnel::keyboard {

namespace {

constexpr std::uint8_t kAllNotesOff = 123;

class WindowSink final : public InputNoteSink {
public:
    explicit WindowSink(App& app) : app_(app) {}

    bool othersSound(std::uint8_t note) override {
        return (note < app_.g.liveNotes.size() && app_.g.liveNotes[note]) || app_.g.songNote == note;
    }
    // An input note sounds as it is: no transposition (a hardware key has its own pitch).
    void noteOn(std::uint8_t note, std::uint8_t velocity) override { app_.midi().midiNoteOn(note, velocity); }
    void noteOff(std::uint8_t note) override { app_.midi().midiNoteOff(note); }
    void keyChanged(std::uint8_t note) override { redrawKey(app_, note); }
    // Recorded as the PC keys are. Note 0 is not recorded: its slot means "no note".
    void keyDown(std::uint8_t note) override {
        if (note == 0) return;
        app_.g.keyFound = 1;
        songs::recordKeyDown(app_, note);
    }
    void keyUp(std::uint8_t note) override {
        if (note == 0) return;
        app_.g.keyFound = 1;
        songs::recordKeyUp(app_);
    }
    void control(std::uint8_t controller, std::uint8_t value) override { app_.midi().midiControl(controller, value); }
    void pitchBend(std::uint16_t value) override { app_.midi().midiPitchBend(value); }
    void channelPressure(std::uint8_t value) override { app_.midi().midiChannelPressure(value); }
    void keyPressure(std::uint8_t note, std::uint8_t value) override { app_.midi().midiKeyPressure(note, value); }

private:
    App& app_;
};

bool isListed(MidiOutput& midi, const std::string& id) {
    const int count = midi.midiDeviceCount();
    for (int i = 0; i < count; ++i)
        if (midi.midiDeviceId(i) == id) return true;
    return false;
}

}  // namespace

// Once the inputs hold nothing and nothing else sounds, an all-notes-off makes sure of it:
// under a flood the built-in synthesizer's queue may have been full when a note-off came.
static void makeSureNothingHangs(App& app) {
    const GlobalState& g = app.g;
    if (g.inputNotes.any() || g.songNote != 255) return;
    for (const bool live : g.liveNotes)
        if (live) return;
    app.midi().midiControl(kAllNotesOff, 0);
}

void inputEvent(App& app, const MidiInputEvent& event) {
    WindowSink sink(app);
    if (event.kind == MidiInputEvent::Kind::NoteOn && event.data2 > 0 && !app.midi().midiIsOpen()) {
        // A key struck on a hardware keyboard should sound, as a mouse press does, also
        // after the media player closed the output.
        reopenChosenDevice(app);
        settleInputControllers(app);
    }
    const bool held = app.g.inputNotes.any();
    app.g.inputNotes.handle(event, app.g.sustain, sink);
    const bool letGoOfAll = event.kind == MidiInputEvent::Kind::SourceLost ||
                            event.kind == MidiInputEvent::Kind::Reset ||
                            (event.kind == MidiInputEvent::Kind::Control && (event.data1 == 120 || event.data1 == 123));
    // A port lost while it held nothing has nothing to end: a busy machine's missed JACK
    // cycles would otherwise send a chosen output port an all-notes-off each.
    if (letGoOfAll && (held || event.kind != MidiInputEvent::Kind::SourceLost)) makeSureNothingHangs(app);
}

void releaseInputNotes(App& app) {
    WindowSink sink(app);
    app.g.inputNotes.releaseAll(app.g.sustain, sink);
    if (app.midi().midiIsOpen()) app.g.inputNotes.resetControllers(sink);
}

void settleInputControllers(App& app) {
    if (!app.midi().midiIsOpen()) return;
    WindowSink sink(app);
    app.g.inputNotes.resetControllers(sink);
}

void pressPedal(App& app, Sustain::Pedal pedal) { app.g.sustain.press(pedal); }

void liftPedal(App& app, Sustain::Pedal pedal) {
    WindowSink sink(app);
    app.g.inputNotes.endHeldBack(app.g.sustain.lift(pedal), sink);
}

void midiDevicesChanged(App& app) {
    refreshMidiInputWindow(app);
    MidiOutput& midi = app.midi();
    if (!midi.midiIsOpen()) return;
    const std::string id = midi.openDeviceId();
    if (isListed(midi, id)) return;
    // The port the keyboard plays on went away: nothing may be left held for it, and the
    // built-in synthesizer takes its place at once, as the next opening would do.
    releaseInputNotes(app);
    midi.midiClose();
    refreshDeviceList(app);
    openChosenDevice(app);
    midi.midiSetInstrument(app.main("乐器名组合框").selection());
    settleInputControllers(app);
    refreshSettingsDeviceList(app);
}

void attachInputHandlers(App& app) {
    MidiInput& input = app.sys.midiInput;
    input.onEvent = [&app](const MidiInputEvent& e) { inputEvent(app, e); };
    input.onDevicesChanged = [&app] { midiDevicesChanged(app); };
    input.onProblem = [&app](const std::string& text) { app.sys.dialogs.messageBox(text, MessageIcon::Warning); };
}

}  // namespace varnel::keyboard
