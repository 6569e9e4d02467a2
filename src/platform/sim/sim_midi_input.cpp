/*
 * A MIDI input a test drives. Bytes sent to a port go through that port's own parser, and every
 * event that results goes to the delivery, which calls onEvent. So do events pushed directly and
 * those made by unplugging. Changes to the device list reach onDevicesChanged only through a post
 * to the user-interface thread.
 */
#include "platform/sim/sim_midi_input.h"

#include <algorithm>

namespace varnel::sim {

SimMidiInput::SimMidiInput(UiThread& ui, const Clock& clock)
    : ui_(ui),
      parsers_{sound::MidiByteParser(0), sound::MidiByteParser(1), sound::MidiByteParser(2), sound::MidiByteParser(3)},
      delivery_(ui, clock, [this](const MidiInputEvent& e) {
          if (onEvent) onEvent(e);
      }) {}

void SimMidiInput::send(std::uint8_t port, const std::vector<std::uint8_t>& bytes) {
    // Bytes for a port that has no parser are dropped silently.
    if (port >= parsers_.size()) return;
    parsers_[port].feed(bytes.data(), bytes.size(), [this](const MidiInputEvent& e) { delivery_.push(e); });
}

void SimMidiInput::plug(const MidiInputSource& source, std::uint8_t port) {
    plugged_.push_back({source, port});
    announceDevicesChanged();
}

void SimMidiInput::unplug(const std::string& id) {
    const auto at = std::find_if(plugged_.begin(), plugged_.end(), [&](const Plugged& p) { return p.source.id == id; });
    if (at == plugged_.end()) return;
    // Copied before the erase, which would leave the iterator dangling.
    const Plugged gone = *at;
    plugged_.erase(at);
    if (gone.source.connected) delivery_.push({MidiInputEvent::Kind::SourceLost, gone.port});
    announceDevicesChanged();
}

void SimMidiInput::announceDevicesChanged() {
    ui_.post([this] {
        if (onDevicesChanged) onDevicesChanged();
    });
}

std::vector<MidiInputSource> SimMidiInput::sources() {
    std::vector<MidiInputSource> list;
    // Hardware sources come first, then the rest, each group in plug order.
    for (const Plugged& p : plugged_)
        if (p.source.hardware) list.push_back(p.source);
    for (const Plugged& p : plugged_)
        if (!p.source.hardware) list.push_back(p.source);
    return list;
}

void SimMidiInput::setConnected(const std::string& id, bool on) {
    // Logged on every call, even one that changes nothing. A SourceLost is pushed only when a
    // connected source is switched off.
    log.push_back((on ? "connect " : "disconnect ") + id);
    for (Plugged& p : plugged_) {
        if (p.source.id != id || p.source.connected == on) continue;
        p.source.connected = on;
        if (!on) delivery_.push({MidiInputEvent::Kind::SourceLost, p.port});
    }
}

}  // namespace varnel::sim
