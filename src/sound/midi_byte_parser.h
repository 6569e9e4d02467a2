// The bytes a MIDI port delivers, read into channel messages. One parser per port: the
// stream is read across the chunks it arrives in (a JACK event, an ALSA message), since a
// sender may split a message or run its status over several of them.
//
// What it takes, as a receiver must:
// - running status: data bytes after a complete message start another of the same status;
// - real-time bytes (F8 to FE: clock, start, stop, active sensing) anywhere, even between
//   a message's bytes, are skipped without disturbing it; FF (system reset) gives a Reset
//   event and forgets the message under way;
// - a system-exclusive message of any length is skipped. It ends at F7 or at the next
//   status byte, which counts as that status: a sender that never ends its SysEx cannot
//   swallow the note-offs that follow it;
// - system common messages (F1 to F6) and their data are skipped;
// - data bytes with no status, a message cut short by a new status, and a stray F7 are
//   dropped.
// Program changes are read and dropped: the window chooses the instrument.
// Allocates nothing; each byte costs the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/midi_input.h"

namespace varnel::sound {

class MidiByteParser {
public:
    explicit MidiByteParser(std::uint8_t source = 0) : source_(source) {}

    // Reads `size` bytes and calls `emit(const MidiInputEvent&)` for each message they complete.
    template <class Emit>
    void feed(const std::uint8_t* bytes, std::size_t size, Emit&& emit) {
        for (std::size_t i = 0; i < size; ++i) {
            MidiInputEvent e;
            if (take(bytes[i], e)) emit(e);
        }
    }
    // Forgets the message under way and the running status (the stream broke off).
    void reset();

private:
    // Reads one byte; true when it completed a message, given in `out`.
    bool take(std::uint8_t byte, MidiInputEvent& out);

    std::uint8_t source_;
    std::uint8_t status_ = 0;  // the running status; 0 when none
    std::uint8_t data_[2] = {0, 0};
    std::uint8_t have_ = 0;  // data bytes of the message under way
    std::uint8_t skip_ = 0;  // data bytes of a system common message still to skip
    bool inSysEx_ = false;
};

}  // namespace varnel::sound
