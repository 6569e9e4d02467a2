// The main window's MIDI output component: one device open at a time, the instrument
// last selected, note on and note off. Only the behaviour the keyboard relies on lives
// here; the device driver behind it is a MidiBackend.
//
// Note numbers above 127 are not MIDI: transposed far enough, a key gives one. Such a
// note is never sent; its note-on and note-off are both dropped, so it is silent and
// can never hang.
#pragma once

#include <cstdint>
#include <string>

#include "platform/midi_backend.h"

namespace varnel {

class MidiOutput {
public:
    static constexpr std::uint8_t kChannel = 0;
    static constexpr std::uint8_t kVelocity = 100;

    explicit MidiOutput(MidiBackend& backend) : backend_(backend) {}

    int midiDeviceCount();
    std::string midiDeviceName(int index);
    std::string midiDeviceId(int index);
    void midiOpen(int index);
    // Opens the device whose identity (midiDeviceId) is `id`, wherever it is in the list
    // now; false when it is gone or cannot be opened, and the output stays closed.
    bool midiOpenId(const std::string& id);
    bool midiIsOpen() const { return open_; }
    void midiClose();
    void midiSetInstrument(int program);
    int midiGetInstrument() const { return program_; }
    int midiInstrumentCount() const { return 128; }
    std::string midiInstrumentName(int k) const;  // k is 1-based and names program k - 1
    void midiNoteOn(std::uint8_t note) { midiNoteOn(note, kVelocity); }
    void midiNoteOn(std::uint8_t note, std::uint8_t velocity);  // a velocity of 0 or above 127 is dropped
    void midiNoteOff(std::uint8_t note);
    // A controller on the keyboard's channel; out-of-range values are dropped. A device is
    // never closed with the sustain pedal down: closing lets it up first, since the next
    // notes (or the next program on an external synthesizer) would ring on otherwise.
    void midiControl(std::uint8_t controller, std::uint8_t value);
    static constexpr std::uint8_t kSustainPedal = 64;
    void midiPitchBend(std::uint16_t value);  // 0 to 16383, 8192 the centre
    void midiChannelPressure(std::uint8_t value);
    void midiKeyPressure(std::uint8_t note, std::uint8_t value);

    int openDevice() const { return device_; }  // -1 when closed
    // The identity (midiDeviceId) of the open device as it was opened; empty when closed.
    const std::string& openDeviceId() const { return openId_; }

    // Within its lifetime the notes sent are due at `dueUs` (a timer tick's due time), so a
    // device that can schedule them keeps their spacing exact even when the tick runs late.
    class DueTime {
    public:
        DueTime(MidiOutput& out, std::optional<std::int64_t> dueUs) : out_(out) { out_.backend_.setDueTime(dueUs); }
        ~DueTime() { out_.backend_.setDueTime(std::nullopt); }
        DueTime(const DueTime&) = delete;
        DueTime& operator=(const DueTime&) = delete;

    private:
        MidiOutput& out_;
    };

private:
    MidiBackend& backend_;
    bool open_ = false;
    int device_ = -1;
    bool sustained_ = false;  // the sustain pedal was sent down and not up since
    std::string openId_;
    int program_ = 0;
};

// The 128 General MIDI program names, index = program number.
const char* generalMidiName(int program);

}  // namespace varnel
