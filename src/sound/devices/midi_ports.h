// The system's MIDI output ports (hardware and software synthesizers) through RtMidi: on
// the ALSA sequencer, and on JACK while a JACK server runs. RtMidi's JACK API crashes when
// it opens a port with no server, so a JACK port is only ever opened by a name its own
// fresh listing gave, and JACK is used only while the MIDI inputs' client sees a server
// (JackPresence). A machine without the sequencer or a server simply has no such ports.
// The keyboard's own ports are never listed: playing into them would loop.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/devices/jack_presence.h"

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
std::optional<MidiMessage> pitchBendMessage(std::uint8_t channel, std::uint16_t value);
std::optional<MidiMessage> channelPressureMessage(std::uint8_t channel, std::uint8_t value);
std::optional<MidiMessage> keyPressureMessage(std::uint8_t channel, std::uint8_t note, std::uint8_t value);

class MidiPorts {
public:
    // How long the window waits for JACK's client to open before it goes on without it.
    static constexpr int kJackOpenWaitMs = 2000;
    enum class Api { Alsa, Jack };
    struct Port {
        Api api;
        std::string name;  // as the sequencer or JACK names it
        bool operator==(const Port&) const = default;
    };

    // `jack`: whether a JACK server runs; none, no JACK ports.
    explicit MidiPorts(const JackPresence* jack = nullptr);
    ~MidiPorts();  // closes the open port the way close() does
    MidiPorts(const MidiPorts&) = delete;
    MidiPorts& operator=(const MidiPorts&) = delete;

    // The ports a keyboard can play on now: the ALSA sequencer's, then JACK's.
    std::vector<Port> ports();
    // Opens that port (closing the one open); false when it is gone.
    bool open(const Port& port);
    bool isOpen() const { return open_.has_value(); }
    // Ends the notes still sounding, then disconnects. A JACK port whose server went away
    // is let go of by a thread of its own: RtMidi waits a second for the dead server.
    void close();

    void programChange(std::uint8_t channel, std::uint8_t program);
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t note);
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
    void pitchBend(std::uint8_t channel, std::uint16_t value);
    void channelPressure(std::uint8_t channel, std::uint8_t value);
    void keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value);

private:
    bool connectAlsa();
    // The JACK client of the server that runs now; null when none runs.
    RtMidiOut* jackOut();
    bool jackAlive() const;
    // Two cycles of the JACK server (the longest usual one when it is not known).
    void waitForJackCycles() const;
    // Until JACK has run the cycle under way to its end, at most kCyclesWaitMs.
    void waitForCyclesToPass() const;
    static constexpr int kCyclesWaitMs = 500;
    void reap(std::unique_ptr<RtMidiOut> out);
    // JACK's client for the outputs; null when it could not be opened in time.
    std::unique_ptr<RtMidiOut> openJackOut();
    // An open given up on has not come back yet (libjack's lock is held meanwhile).
    bool jackOpenStuck();
    RtMidiOut* openOut();
    void send(const std::optional<MidiMessage>& message);

    const JackPresence* jack_;
    std::unique_ptr<RtMidiOut> alsaOut_, jackOut_;
    unsigned jackGeneration_ = 0;
    std::optional<Port> open_;
    std::array<std::bitset<128>, 16> sounding_;  // notes on without their note-off yet
    std::vector<std::thread> reapers_;
    struct JackOpen;
    std::shared_ptr<JackOpen> jackOpening_;
};

}  // namespace varnel::sound
