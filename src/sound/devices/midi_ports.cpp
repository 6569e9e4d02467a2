#include "sound/devices/midi_ports.h"

#include <RtMidi.h>
#include <unistd.h>

namespace varnel::sound {

namespace {

constexpr const char* kClientName = "Varnel keyboard";
constexpr const char* kPortName = "Varnel keyboard out";
constexpr std::uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kControlChange = 0xB0, kProgramChange = 0xC0;
constexpr std::uint8_t kAllNotesOff = 123;

bool inRange(std::uint8_t channel) { return channel < 16; }
bool isData(std::uint8_t byte) { return byte <= 127; }

// RtMidi prints its errors on stderr (and throws) unless a callback takes them. A port
// that vanishes while playing is not worth a message per note.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

std::optional<MidiMessage> noteOnMessage(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (!inRange(channel) || !isData(note) || !isData(velocity)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kNoteOn | channel), note, velocity}, 3};
}

std::optional<MidiMessage> noteOffMessage(std::uint8_t channel, std::uint8_t note) {
    if (!inRange(channel) || !isData(note)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kNoteOff | channel), note, 0}, 3};
}

std::optional<MidiMessage> programChangeMessage(std::uint8_t channel, std::uint8_t program) {
    if (!inRange(channel) || !isData(program)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kProgramChange | channel), program, 0}, 2};
}

std::optional<MidiMessage> allNotesOffMessage(std::uint8_t channel) {
    if (!inRange(channel)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kControlChange | channel), kAllNotesOff, 0}, 3};
}

std::optional<MidiMessage> controlChangeMessage(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    if (!inRange(channel) || !isData(controller) || !isData(value)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kControlChange | channel), controller, value}, 3};
}

MidiPorts::MidiPorts() { connect(); }

MidiPorts::~MidiPorts() { close(); }

bool MidiPorts::connect() {
    if (out_) return true;
    // Without the sequencer device RtMidi still tries, and both ALSA and RtMidi print
    // several lines before the constructor throws. The device can appear later (the
    // sequencer module is loaded on demand), so this is tried again on each listing.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
    try {
        out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        out_->setErrorCallback(&ignoreRtMidiError, nullptr);
    } catch (const RtMidiError&) {
        out_.reset();
    } catch (const std::exception&) {
        out_.reset();
    }
    return out_ != nullptr;
}

std::vector<std::string> MidiPorts::portNames() {
    std::vector<std::string> names;
    if (!connect()) return names;
    try {
        const unsigned count = out_->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            std::string name = out_->getPortName(i);
            if (!name.empty()) names.push_back(std::move(name));
        }
    } catch (const RtMidiError&) {
        names.clear();
    }
    return names;
}

bool MidiPorts::open(const std::string& name) {
    close();
    if (!connect()) return false;
    try {
        // Port numbers shift when a device is plugged in or out, so the port is found by
        // the name the user chose.
        const unsigned count = out_->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (out_->getPortName(i) != name) continue;
            out_->openPort(i, kPortName);
            open_ = out_->isPortOpen();
            return open_;
        }
    } catch (const RtMidiError&) {
        open_ = false;
    }
    return false;
}

void MidiPorts::close() {
    if (!open_) return;
    // Explicit note-offs first: not every device honours All Notes Off (a synthesizer in
    // omni mode may ignore it), and a hanging note on external hardware outlives us.
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (std::uint8_t note = 0; note < 128; ++note)
            if (sounding_[channel].test(note)) send(noteOffMessage(channel, note));
    send(allNotesOffMessage(0));
    for (auto& notes : sounding_) notes.reset();
    try {
        out_->closePort();
    } catch (const RtMidiError&) {}
    open_ = false;
}

void MidiPorts::programChange(std::uint8_t channel, std::uint8_t program) {
    send(programChangeMessage(channel, program));
}

void MidiPorts::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    const auto message = noteOnMessage(channel, note, velocity);
    if (!message || !open_) return;
    send(message);
    // A note-on with velocity 0 is a note-off.
    sounding_[channel].set(note, velocity > 0);
}

void MidiPorts::noteOff(std::uint8_t channel, std::uint8_t note) {
    const auto message = noteOffMessage(channel, note);
    if (!message || !open_) return;
    send(message);
    sounding_[channel].reset(note);
}

void MidiPorts::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    send(controlChangeMessage(channel, controller, value));
}

void MidiPorts::send(const std::optional<MidiMessage>& message) {
    if (!open_ || !message) return;
    try {
        out_->sendMessage(message->bytes.data(), message->size);
    } catch (const RtMidiError&) {}
}

}  // namespace varnel::sound
