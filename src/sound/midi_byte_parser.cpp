#include "sound/midi_byte_parser.h"

namespace varnel::sound {

namespace {

using Kind = MidiInputEvent::Kind;

constexpr std::uint8_t kSysEx = 0xF0, kEndOfSysEx = 0xF7, kFirstRealTime = 0xF8, kSystemReset = 0xFF;

// Data bytes of a channel message of status `status`.
std::uint8_t dataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Data bytes of the system common message `status` (F1 to F6).
std::uint8_t commonDataBytes(std::uint8_t status) {
    switch (status) {
        case 0xF1: return 1;  // time code quarter frame
        case 0xF2: return 2;  // song position
        case 0xF3: return 1;  // song select
        default: return 0;    // F4, F5 (undefined), F6 (tune request)
    }
}

}  // namespace

void MidiByteParser::reset() {
    status_ = 0;
    have_ = 0;
    skip_ = 0;
    inSysEx_ = false;
}

bool MidiByteParser::take(std::uint8_t byte, MidiInputEvent& out) {
    if (byte >= kFirstRealTime) {
        if (byte != kSystemReset) return false;
        reset();
        out = {Kind::Reset, source_};
        return true;
    }
    if (byte & 0x80) {
        // Any status ends a system-exclusive message and whatever was under way.
        inSysEx_ = false;
        have_ = 0;
        skip_ = 0;
        if (byte < kSysEx) {
            status_ = byte;
            return false;
        }
        status_ = 0;  // system messages cancel the running status
        if (byte == kSysEx)
            inSysEx_ = true;
        else if (byte != kEndOfSysEx)
            skip_ = commonDataBytes(byte);
        return false;
    }
    if (inSysEx_) return false;
    if (skip_ > 0) {
        --skip_;
        return false;
    }
    if (status_ == 0) return false;
    data_[have_++] = byte;
    if (have_ < dataBytes(status_)) return false;
    have_ = 0;

    const std::uint8_t channel = status_ & 0x0F;
    switch (status_ & 0xF0) {
        case 0x80: out = {Kind::NoteOff, source_, channel, data_[0], data_[1]}; return true;
        case 0x90:
            out = {data_[1] == 0 ? Kind::NoteOff : Kind::NoteOn, source_, channel, data_[0], data_[1]};
            return true;
        case 0xA0: out = {Kind::KeyPressure, source_, channel, data_[0], data_[1]}; return true;
        case 0xB0: out = {Kind::Control, source_, channel, data_[0], data_[1]}; return true;
        case 0xD0: out = {Kind::ChannelPressure, source_, channel, data_[0], 0}; return true;
        case 0xE0: out = {Kind::PitchBend, source_, channel, data_[0], data_[1]}; return true;
        default: return false;  // program change
    }
}

}  // namespace varnel::sound
