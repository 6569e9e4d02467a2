// What a MIDI output device driver offers the keyboard's MIDI output component.
// Implemented by the built-in synthesizer plus the system's MIDI ports (real sound) and
// by a recording output on the virtual-time platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnel {

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual int deviceCount() = 0;
    virtual std::string deviceName(int index) = 0;
    // What tells device `index` apart from every other one, the same for as long as the
    // device stays plugged in, wherever it moves in the list. The name, unless a driver
    // knows better.
    virtual std::string deviceId(int index) { return deviceName(index); }
    // False when the device cannot be opened; the output then stays closed.
    virtual bool open(int index) = 0;
    virtual void close() = 0;  // silences whatever still sounds on the device
    // Raw channel messages; every data byte is below 128 by the time it gets here.
    virtual void programChange(std::uint8_t channel, std::uint8_t program) = 0;
    virtual void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) = 0;
    virtual void noteOff(std::uint8_t channel, std::uint8_t note) = 0;
    // A controller (the sustain pedal, a MIDI input's controllers), pitch bend and pressure;
    // a device that cannot take them ignores them.
    virtual void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {}
    virtual void pitchBend(std::uint8_t channel, std::uint16_t value) {}  // 0 to 16383, 8192 the centre
    virtual void channelPressure(std::uint8_t channel, std::uint8_t value) {}
    virtual void keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) {}
    // The notes sent until the next call are due at `dueUs` on the program's clock, which
    // may already have passed a little; nullopt: at once. A device that can schedule
    // plays them at exactly that time, a fixed lead later; others play them at once.
    virtual void setDueTime(std::optional<std::int64_t> dueUs) {}
};

}  // namespace varnel
