#include "sound/devices/midi_ports.h"

#include <RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varnel::sound {

namespace {

constexpr const char* kAlsaClientName = "Varnel keyboard";
constexpr const char* kPortName = "Varnel keyboard out";
constexpr std::uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kKeyPressure = 0xA0, kControlChange = 0xB0,
                       kProgramChange = 0xC0, kChannelPressure = 0xD0, kPitchBend = 0xE0;
constexpr std::uint8_t kAllNotesOff = 123;

bool inRange(std::uint8_t channel) { return channel < 16; }
bool isData(std::uint8_t byte) { return byte <= 127; }

// RtMidi prints its errors on stderr (and throws) unless a callback takes them. A port
// that vanishes while playing is not worth a message per note.
void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// The keyboard's own ports (its MIDI input, or another copy of the program).
bool ownPort(MidiPorts::Api api, const std::string& name) {
    return api == MidiPorts::Api::Alsa ? name.rfind(std::string(kAlsaClientName) + ":", 0) == 0
                                       : name.rfind(kJackMidiClientName, 0) == 0;
}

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
    return controlChangeMessage(channel, kAllNotesOff, 0);
}

std::optional<MidiMessage> controlChangeMessage(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    if (!inRange(channel) || !isData(controller) || !isData(value)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kControlChange | channel), controller, value}, 3};
}

std::optional<MidiMessage> pitchBendMessage(std::uint8_t channel, std::uint16_t value) {
    if (!inRange(channel) || value > 16383) return std::nullopt;
    return MidiMessage{{std::uint8_t(kPitchBend | channel), std::uint8_t(value & 0x7F), std::uint8_t(value >> 7)}, 3};
}

std::optional<MidiMessage> channelPressureMessage(std::uint8_t channel, std::uint8_t value) {
    if (!inRange(channel) || !isData(value)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kChannelPressure | channel), value, 0}, 2};
}

std::optional<MidiMessage> keyPressureMessage(std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    if (!inRange(channel) || !isData(note) || !isData(value)) return std::nullopt;
    return MidiMessage{{std::uint8_t(kKeyPressure | channel), note, value}, 3};
}

MidiPorts::MidiPorts(const JackPresence* jack) : jack_(jack) { connectAlsa(); }

MidiPorts::~MidiPorts() {
    close();
    if (jackOut_ && !jackAlive()) reap(std::move(jackOut_));
    for (std::thread& t : reapers_) t.join();
}

bool MidiPorts::connectAlsa() {
    if (alsaOut_) return true;
    // Without the sequencer device RtMidi still tries, and both ALSA and RtMidi print
    // several lines before the constructor throws. The device can appear later (the
    // sequencer module is loaded on demand), so this is tried again on each listing.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
    try {
        alsaOut_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kAlsaClientName);
        alsaOut_->setErrorCallback(&ignoreRtMidiError, nullptr);
    } catch (const std::exception&) {
        alsaOut_.reset();
    }
    return alsaOut_ != nullptr;
}

bool MidiPorts::jackAlive() const {
    return jack_ && jack_->running.load() && jack_->generation.load() == jackGeneration_;
}

RtMidiOut* MidiPorts::jackOut() {
    if (!jack_) return nullptr;
    if (jackOut_ && !jackAlive()) {
        // A client of a server that went away; the port open on it, if any, is closed.
        if (open_ && open_->api == Api::Jack) close();
        reap(std::move(jackOut_));
    }
    if (!jackOut_ && jack_->running.load() && !jackOpenStuck()) {
        silenceJackMessages();
        jackGeneration_ = jack_->generation.load();
        jackOut_ = openJackOut();
        // A client just activated takes a cycle or two to run: a port opened and closed
        // sooner would not get its bytes out.
        if (jackOut_) waitForJackCycles();
    }
    return jackOut_.get();
}

// RtMidi's JACK client, opened on a thread of its own: libjack's open has no time limit and
// a server that stops in the middle of it can keep it waiting for good, which the window
// must never do. Given up after a while; one that comes back later is let go of there.
struct MidiPorts::JackOpen {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    std::unique_ptr<RtMidiOut> out;
};

bool MidiPorts::jackOpenStuck() {
    if (!jackOpening_) return false;
    {
        std::lock_guard lock(jackOpening_->mutex);
        if (!jackOpening_->finished) return true;
    }
    jackOpening_.reset();
    return false;
}

std::unique_ptr<RtMidiOut> MidiPorts::openJackOut() {
    auto pending = std::make_shared<JackOpen>();
    std::thread([pending] {
        std::unique_ptr<RtMidiOut> out;
        try {
            out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, kJackMidiClientName);
            out->setErrorCallback(&ignoreRtMidiError, nullptr);
        } catch (const std::exception&) {
            out.reset();
        }
        std::unique_ptr<RtMidiOut> unwanted;
        {
            std::lock_guard lock(pending->mutex);
            pending->finished = true;
            (pending->abandoned ? unwanted : pending->out) = std::move(out);
        }
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(kJackOpenWaitMs), [&] { return pending->finished; })) {
        pending->abandoned = true;
        jackOpening_ = pending;
        return nullptr;
    }
    return std::move(pending->out);
}

void MidiPorts::waitForJackCycles() const {
    const int cycle = jack_ ? jack_->cycleUs.load() : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(2 * (cycle > 0 ? cycle : 21'333) + 1000));
}

void MidiPorts::reap(std::unique_ptr<RtMidiOut> out) {
    if (!out) return;
    reapers_.emplace_back([out = std::shared_ptr<RtMidiOut>(std::move(out))]() mutable {
        try {
            out->closePort();
        } catch (const std::exception&) {}
        out.reset();
    });
}

std::vector<MidiPorts::Port> MidiPorts::ports() {
    std::vector<Port> list;
    const auto add = [&](Api api, RtMidiOut* out) {
        if (!out) return;
        try {
            const unsigned count = out->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                std::string name = out->getPortName(i);
                if (!name.empty() && !ownPort(api, name)) list.push_back({api, std::move(name)});
            }
        } catch (const std::exception&) {}
    };
    add(Api::Alsa, connectAlsa() ? alsaOut_.get() : nullptr);
    add(Api::Jack, jackOut());
    return list;
}

bool MidiPorts::open(const Port& port) {
    close();
    RtMidiOut* out = port.api == Api::Alsa ? (connectAlsa() ? alsaOut_.get() : nullptr) : jackOut();
    if (!out || ownPort(port.api, port.name)) return false;
    try {
        // Port numbers shift when a device is plugged in or out, so the port is found by
        // the name the user chose, in a listing of the very client that opens it.
        const unsigned count = out->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (out->getPortName(i) != port.name) continue;
            out->openPort(i, kPortName);
            if (out->isPortOpen()) open_ = port;
            // JACK makes the connection part of its graph from a cycle that has not begun yet:
            // what is sent sooner (the instrument, or the note-offs of a close at once) would
            // go nowhere.
            if (isOpen() && port.api == Api::Jack) waitForJackCycles();
            return isOpen();
        }
    } catch (const std::exception&) {
        open_.reset();
    }
    return false;
}

RtMidiOut* MidiPorts::openOut() {
    if (!open_) return nullptr;
    return open_->api == Api::Alsa ? alsaOut_.get() : jackOut_.get();
}

void MidiPorts::close() {
    if (!open_) return;
    if (open_->api == Api::Jack && !jackAlive()) {
        // Nothing reaches a server that is gone, and closing waits for it.
        open_.reset();
        for (auto& notes : sounding_) notes.reset();
        reap(std::move(jackOut_));
        return;
    }
    // Explicit note-offs first: not every device honours All Notes Off (a synthesizer in
    // omni mode may ignore it), and a hanging note on external hardware outlives us.
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        for (std::uint8_t note = 0; note < 128; ++note)
            if (sounding_[channel].test(note)) send(noteOffMessage(channel, note));
    send(allNotesOffMessage(0));
    for (auto& notes : sounding_) notes.reset();
    const bool jack = open_->api == Api::Jack;
    try {
        // On JACK this waits for the next cycle, which takes the bytes out.
        if (RtMidiOut* out = openOut()) out->closePort();
    } catch (const std::exception&) {}
    open_.reset();
    // Taken out is not yet delivered: the cycle that carries them must be over before the
    // keyboard may end (退出 ends the process right after), or the peer never gets them.
    if (jack) waitForCyclesToPass();
}

void MidiPorts::waitForCyclesToPass() const {
    if (!jack_ || !jack_->running.load()) return;
    // Two cycles of our input client begun after this point: the one under way is over.
    // Bounded: a server that stopped running cycles must not hold up the window.
    const unsigned from = jack_->cycles.load(std::memory_order_acquire);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCyclesWaitMs);
    while (jack_->cycles.load(std::memory_order_acquire) - from < 2) {
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

void MidiPorts::pitchBend(std::uint8_t channel, std::uint16_t value) { send(pitchBendMessage(channel, value)); }

void MidiPorts::channelPressure(std::uint8_t channel, std::uint8_t value) {
    send(channelPressureMessage(channel, value));
}

void MidiPorts::keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    send(keyPressureMessage(channel, note, value));
}

void MidiPorts::send(const std::optional<MidiMessage>& message) {
    RtMidiOut* out = openOut();
    if (!out || !message) return;
    try {
        out->sendMessage(message->bytes.data(), message->size);
    } catch (const std::exception&) {}
}

}  // namespace varnel::sound
