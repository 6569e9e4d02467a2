// MIDI inputs a test plays: the bytes a port would deliver go through the real byte reader
// and the real hand-over to the user-interface thread (run it with SimUiThread::runPending),
// on the virtual clock. Ports are plugged in and pulled out by the test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/midi_input.h"
#include "platform/ui_thread.h"
#include "sound/midi_byte_parser.h"
#include "sound/midi_input_delivery.h"

namespace varnel::sim {

class SimMidiInput final : public MidiInput {
public:
    SimMidiInput(UiThread& ui, const Clock& clock);

    // Bytes arriving at port `port` (0 to 3), as one chunk.
    void send(std::uint8_t port, const std::vector<std::uint8_t>& bytes);
    // An event pushed as is (SourceLost, or more than the parser would make of bytes).
    void push(const MidiInputEvent& event) { delivery_.push(event); }
    // A source appears, playing through `port`; connected as `source.connected` says.
    void plug(const MidiInputSource& source, std::uint8_t port = 0);
    // A source goes away: when it was connected, whatever its port holds is let go.
    void unplug(const std::string& id);
    // Tells the keyboard that the ports changed, as the real inputs do after a listing.
    void announceDevicesChanged();

    void start() override { log.push_back("start"); }
    std::vector<MidiInputSource> sources() override;
    void setConnected(const std::string& id, bool on) override;
    std::vector<std::string> ownPorts() override { return ownPorts_; }

    std::vector<std::string> ownPorts_ = {"Varnel keyboard:in (ALSA)"};
    std::vector<std::string> log;  // "connect <id>", "disconnect <id>", "start"

private:
    struct Plugged {
        MidiInputSource source;
        std::uint8_t port;
    };
    UiThread& ui_;
    std::array<sound::MidiByteParser, MidiInputEvent::kMaxSources> parsers_;
    std::vector<Plugged> plugged_;
    sound::MidiInputDelivery delivery_;
};

}  // namespace varnel::sim
