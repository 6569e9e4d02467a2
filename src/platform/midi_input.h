// What the system's MIDI inputs offer the keyboard: a hardware keyboard, a sequencer or
// another program playing into it. Implemented by the real ports (ALSA sequencer, JACK)
// and by a test-driven input on the virtual-time platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel {

// One channel message (or what became of a port), as the keyboard acts on it.
struct MidiInputEvent {
    enum class Kind : std::uint8_t {
        NoteOn,           // data1 note, data2 velocity (never 0: that is a NoteOff)
        NoteOff,          // data1 note
        Control,          // data1 controller, data2 value
        PitchBend,        // data1 low 7 bits, data2 high 7 bits
        ChannelPressure,  // data1 pressure
        KeyPressure,      // data1 note, data2 pressure
        Reset,            // the sender asked every receiver to reset (byte FF)
        SourceLost,       // a sender of that port went away, or what it sent was lost
    };
    static constexpr int kMaxSources = 4;

    Kind kind = Kind::NoteOn;
    std::uint8_t source = 0;  // the port it came through, below kMaxSources
    std::uint8_t channel = 0, data1 = 0, data2 = 0;
    bool operator==(const MidiInputEvent&) const = default;
};

// A port that can play into the keyboard.
struct MidiInputSource {
    std::string id;    // stable for as long as the port exists, and across runs
    std::string name;  // as the user is shown it
    bool hardware = false;
    bool connected = false;  // it plays into the keyboard now
    bool operator==(const MidiInputSource&) const = default;
};

class MidiInput {
public:
    virtual ~MidiInput() = default;
    // Begins listening; called once, when the window is ready to be played.
    virtual void start() {}
    // The ports that can play into the keyboard now, hardware first.
    virtual std::vector<MidiInputSource> sources() = 0;
    // Connects or disconnects a port and remembers the choice for later runs.
    virtual void setConnected(const std::string& id, bool on) = 0;
    // The names other programs see the keyboard's own input ports by; empty when there is
    // no MIDI system to listen to.
    virtual std::vector<std::string> ownPorts() = 0;

    // Set by the keyboard before start(); each runs on the user-interface thread.
    std::function<void(const MidiInputEvent&)> onEvent;  // in the order the events came
    std::function<void()> onDevicesChanged;              // a MIDI port came or went (inputs or outputs)
    std::function<void(const std::string&)> onProblem;   // a message for the user
};

// No MIDI input at all.
class NoMidiInput final : public MidiInput {
public:
    std::vector<MidiInputSource> sources() override { return {}; }
    void setConnected(const std::string&, bool) override {}
    std::vector<std::string> ownPorts() override { return {}; }
};

}  // namespace varnel
