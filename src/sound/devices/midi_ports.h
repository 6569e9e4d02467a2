// The system's MIDI output ports (hardware and software synthesizers on the ALSA sequencer)
// through RtMidi's ALSA API. Its JACK API is never used: opening a port with it crashes when
// no JACK server runs. A machine without the ALSA sequencer simply has no ports.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RtMidiOut;

namespace varnel::sound {

// The bytes of the channel messages sent to a port; nullopt when the channel or a data
// byte is out of range, since such a byte would be read as a status byte and corrupt
// the stream for the device.
struct MidiMessage {
    std::array<std::uint8_t, 3> bytes{};
    std::size_t size = 0;
};
std::optional<MidiMessage> noteOnMessage(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
std::optional<MidiMessage> noteOffMessage(std::uint8_t channel, std::uint8_t note);
std::optional<MidiMessage> programChangeMessage(std::uint8_t channel, std::uint8_t program);
std::optional<MidiMessage> allNotesOffMessage(std::uint8_t channel);
std::optional<MidiMessage> controlChangeMessage(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);

class MidiPorts {
public:
    MidiPorts();
    ~MidiPorts();  // closes the open port the way close() does
    MidiPorts(const MidiPorts&) = delete;
    MidiPorts& operator=(const MidiPorts&) = delete;

    // The ports a keyboard can play on, as the sequencer names them now.
    std::vector<std::string> portNames();
    // Opens the port of that name (closing the one open); false when it is gone.
    bool open(const std::string& name);
    bool isOpen() const { return open_; }
    // Ends the notes still sounding, then disconnects.
    void close();

    void programChange(std::uint8_t channel, std::uint8_t program);
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t note);
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);

private:
    bool connect();
    void send(const std::optional<MidiMessage>& message);

    std::unique_ptr<RtMidiOut> out_;
    bool open_ = false;
    std::array<std::bitset<128>, 16> sounding_;  // notes on without their note-off yet
};

}  // namespace varnel::sound
