// The MIDI devices of the real program: device 0 is the built-in synthesizer, always listed
// even when it is silent, devices 1 and up the system's MIDI output ports (the ALSA
// sequencer's, then JACK's while a server runs).
#pragma once

#include <string>
#include <vector>

#include "platform/midi_backend.h"
#include "sound/devices/midi_ports.h"
#include "sound/sound_settings.h"
#include "sound/synth/builtin_synth.h"

namespace varnel::sound {

class SystemMidiBackend final : public MidiBackend {
public:
    static constexpr int kBuiltInDevice = 0;

    // Starts loading the built-in synthesizer at once, so that it loads while the window
    // is being built.
    // `jack`: whether a JACK server runs (the MIDI inputs watch it); none, no JACK ports.
    explicit SystemMidiBackend(const SoundSettings& settings, const JackPresence* jack = nullptr);
    ~SystemMidiBackend() override;

    // Lists the ports afresh, so that a device plugged in after start-up shows up.
    int deviceCount() override;
    std::string deviceName(int index) override;  // empty for an index out of range
    // "port:" and the port's name as the sequencer gives it (client and port numbers
    // included), or "jack:" and its JACK name, by which MidiPorts opens it; the built-in
    // synthesizer's is fixed.
    std::string deviceId(int index) override;
    bool open(int index) override;
    void close() override;
    void programChange(std::uint8_t channel, std::uint8_t program) override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t channel, std::uint8_t note) override;
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) override;
    void pitchBend(std::uint8_t channel, std::uint16_t value) override;
    void channelPressure(std::uint8_t channel, std::uint8_t value) override;
    void keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) override;
    void setDueTime(std::optional<std::int64_t> dueUs) override { dueUs_ = dueUs; }

    BuiltInSynth& builtIn() { return synth_; }

private:
    template <typename Send>
    void toOpenDevice(const Send& send);

    BuiltInSynth synth_;
    MidiPorts ports_;
    std::vector<MidiPorts::Port> portList_;  // as last listed: device k is portList_[k - 1]
    int open_ = -1;
    std::optional<std::int64_t> dueUs_;  // only the built-in synthesizer can schedule
};

}  // namespace varnel::sound
