/*
 * Puts the built-in synthesizer and the system's MIDI ports behind one numbered device list.
 * kBuiltInDevice is the synthesizer, and each index from 1 on is portList_[index - 1]. open_
 * records which device is open (-1 for none), and every message is routed by it to synth_, to
 * ports_, or nowhere. portList_ is refreshed only by deviceCount and at construction, so
 * deviceName, deviceId and open read the listing taken by the latest count.
 */
#include "sound/devices/system_midi_backend.h"

namespace varnel::sound {

namespace {
constexpr const char* kBuiltInName = "内置合成器 (General MIDI)";
constexpr const char* kAlsaPrefix = "MIDI 端口: ";
constexpr const char* kJackPrefix = "JACK MIDI 端口: ";
}  // namespace

// portList_ is filled here so that names and ids can be asked for before the first deviceCount.
SystemMidiBackend::SystemMidiBackend(const SoundSettings& settings, const JackPresence* jack)
    // The synthesizer is built first: it quiets ALSA's own messages before anything
    // touches ALSA.
    : synth_(settings), ports_(jack), portList_(ports_.ports()) {}

SystemMidiBackend::~SystemMidiBackend() { close(); }

int SystemMidiBackend::deviceCount() {
    // Relisting can shift the ports, so an index taken before this call may now name a different
    // port.
    portList_ = ports_.ports();
    return 1 + static_cast<int>(portList_.size());
}

std::string SystemMidiBackend::deviceName(int index) {
    if (index == kBuiltInDevice) return kBuiltInName;
    if (index < 1 || index > static_cast<int>(portList_.size())) return {};
    const MidiPorts::Port& p = portList_[index - 1];
    return (p.api == MidiPorts::Api::Alsa ? kAlsaPrefix : kJackPrefix) + p.name;
}

std::string SystemMidiBackend::deviceId(int index) {
    if (index == kBuiltInDevice) return "builtin";
    if (index < 1 || index > static_cast<int>(portList_.size())) return {};
    const MidiPorts::Port& p = portList_[index - 1];
    // The ids keep the same split as the names: a JACK port "synth:in" gets the id
    // "jack:synth:in".
    return (p.api == MidiPorts::Api::Alsa ? "port:" : "jack:") + p.name;
}

bool SystemMidiBackend::open(int index) {
    // Closing first ends the previous device's sounds. If the new device then fails to open, open_
    // stays at the -1 that close() set, and no device is open.
    close();
    if (index == kBuiltInDevice) {
        // Opening never fails: a synthesizer still loading, or silent for good, is still
        // the device the user chose, and a missing sound has already been reported.
        open_ = kBuiltInDevice;
        return true;
    }
    if (index < 1 || index > static_cast<int>(portList_.size())) return false;
    if (!ports_.open(portList_[index - 1])) return false;
    open_ = index;
    return true;
}

void SystemMidiBackend::close() {
    // The synthesizer is only silenced, while a port's close() also sends note-offs for the
    // sounding notes and disconnects.
    if (open_ == kBuiltInDevice)
        synth_.allSoundsOff();
    else if (open_ > 0)
        ports_.close();
    open_ = -1;
}

// The message goes to the open device: the built-in synthesizer or a MIDI port, whose
// functions have the same names; with no device open, nowhere.
template <typename Send>
void SystemMidiBackend::toOpenDevice(const Send& send) {
    if (open_ == kBuiltInDevice)
        send(synth_);
    else if (open_ > 0)
        send(ports_);
}

void SystemMidiBackend::programChange(std::uint8_t channel, std::uint8_t program) {
    toOpenDevice([&](auto& device) { device.programChange(channel, program); });
}

void SystemMidiBackend::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    // When dueUs_ holds a time, the built-in synthesizer's note is scheduled at it. MIDI ports
    // always get the note at once.
    if (open_ == kBuiltInDevice && dueUs_)
        synth_.noteOnAt(channel, note, velocity, *dueUs_);
    else if (open_ == kBuiltInDevice)
        synth_.noteOn(channel, note, velocity);
    else if (open_ > 0)
        ports_.noteOn(channel, note, velocity);
}

void SystemMidiBackend::noteOff(std::uint8_t channel, std::uint8_t note) {
    if (open_ == kBuiltInDevice && dueUs_)
        synth_.noteOffAt(channel, note, *dueUs_);
    else if (open_ == kBuiltInDevice)
        synth_.noteOff(channel, note);
    else if (open_ > 0)
        ports_.noteOff(channel, note);
}

void SystemMidiBackend::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    toOpenDevice([&](auto& device) { device.controlChange(channel, controller, value); });
}

void SystemMidiBackend::pitchBend(std::uint8_t channel, std::uint16_t value) {
    toOpenDevice([&](auto& device) { device.pitchBend(channel, value); });
}

void SystemMidiBackend::channelPressure(std::uint8_t channel, std::uint8_t value) {
    toOpenDevice([&](auto& device) { device.channelPressure(channel, value); });
}

void SystemMidiBackend::keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    toOpenDevice([&](auto& device) { device.keyPressure(channel, note, value); });
}

}  // namespace varnel::sound
