// What the MIDI inputs hold: the bookkeeping behind a hardware keyboard's notes, kept
// apart from the window so that it can be tested and fuzzed on its own.
//
// The inputs play chords: each (source, channel, note) is held on its own, every channel
// folded onto the keyboard's one. A note is sent once however many hold it: a note-on for
// a note already sounding (from another input, a PC key, the mouse or a song) strikes it
// again (note-off, then note-on), and it ends only when the last of its holders lets go.
// A key is lit while any input holds it down. Sustain pedals (controller 64) hold the
// notes of keys let go (see Sustain).
//
// Controllers: 120 and 123 (all sound off, all notes off) and a reset let go of what that
// input holds; 121 (reset controllers) is passed on and lifts that input's pedals. Bank
// select, data entry and the registered and non-registered parameters, local control and
// the mode messages are dropped: they would change the instrument, the tuning or the mode
// for the PC keys as well. Every other controller, pitch bend and pressure is passed on.
// Once any was, the controllers are put back to their defaults where the inputs let go
// of everything.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "keyboard/sustain.h"
#include "platform/midi_input.h"

namespace varnel::keyboard {

// Where the input notes take effect: the MIDI output, the on-screen keys, the recording.
class InputNoteSink {
public:
    virtual ~InputNoteSink() = default;
    // Whether a PC key, the mouse or a song sounds `note` too.
    virtual bool othersSound(std::uint8_t note) = 0;
    virtual void noteOn(std::uint8_t note, std::uint8_t velocity) = 0;
    virtual void noteOff(std::uint8_t note) = 0;
    // Whether the key of `note` is lit may have changed.
    virtual void keyChanged(std::uint8_t note) = 0;
    // A key went down or up, for the recording.
    virtual void keyDown(std::uint8_t note) = 0;
    virtual void keyUp(std::uint8_t note) = 0;
    virtual void control(std::uint8_t controller, std::uint8_t value) = 0;
    virtual void pitchBend(std::uint16_t value) = 0;  // 0 to 16383, 8192 the centre
    virtual void channelPressure(std::uint8_t value) = 0;
    virtual void keyPressure(std::uint8_t note, std::uint8_t value) = 0;
};

class InputNotes {
public:
    static constexpr int kSources = MidiInputEvent::kMaxSources;
    static constexpr int kChannels = 16;

    void handle(const MidiInputEvent& event, Sustain& sustain, InputNoteSink& out);
    // Every input note ends and every key an input holds goes up (Stop, the settings
    // window's OK, the output giving way); the pedals of the inputs go up.
    void releaseAll(Sustain& sustain, InputNoteSink& out);
    // Ends the notes `holds` names, which a pedal held back and let go of now (the holds
    // of other owners are left alone).
    void endHeldBack(const std::vector<Sustain::Hold>& holds, InputNoteSink& out);
    // Puts the controllers back to their defaults, if an input changed any since.
    void resetControllers(InputNoteSink& out);

    bool sounds(std::uint8_t note) const { return note < 128 && holders_[note] > 0; }
    bool lit(std::uint8_t note) const { return note < 128 && down_[note] > 0; }
    // Whether any input holds any note.
    bool any() const;

    static Sustain::Pedal pedalOf(std::uint8_t source, std::uint8_t channel) {
        return Sustain::kInputHolds | (std::uint32_t{source} << 4) | channel;
    }
    static Sustain::Hold holdOf(std::uint8_t source, std::uint8_t channel, std::uint8_t note) {
        return Sustain::kInputHolds | (std::uint32_t{source} << 11) | (std::uint32_t{channel} << 7) | note;
    }

private:
    enum class State : std::uint8_t { Up, Held, Sustained };
    State& entry(std::uint8_t source, std::uint8_t channel, std::uint8_t note) {
        return entries_[(static_cast<std::size_t>(source) * kChannels + channel) * 128 + note];
    }
    void press(std::uint8_t source, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sustain& sustain,
               InputNoteSink& out);
    void letGo(std::uint8_t source, std::uint8_t channel, std::uint8_t note, Sustain& sustain, InputNoteSink& out);
    // One holder fewer; the note ends when it was the last.
    void dropHolder(std::uint8_t note, InputNoteSink& out);
    void releaseSource(std::uint8_t source, Sustain& sustain, InputNoteSink& out);
    void liftPedal(Sustain::Pedal pedal, Sustain& sustain, InputNoteSink& out);

    std::array<State, static_cast<std::size_t>(kSources) * kChannels * 128> entries_{};
    std::array<std::uint16_t, 128> holders_{};  // entries Held or Sustained, per note
    std::array<std::uint16_t, 128> down_{};     // entries Held, per note
    bool controllersTouched_ = false;
};

}  // namespace varnel::keyboard
