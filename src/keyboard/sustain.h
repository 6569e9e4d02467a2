// Sustain pedals, as a piano's: while any pedal is down, a key let go keeps its note
// sounding, and the notes held back that way end when the last pedal goes up. A key
// struck again under the pedal sounds again and is held by the key once more.
//
// The pedals are held by our own code rather than sent on, so they work the same on the
// built-in synthesizer and on any port, and any number of sources may own one: each
// channel of each MIDI input, or a key of the PC keyboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnel::keyboard {

class Sustain {
public:
    // A pedal and a held-back note, each as its owner names it. Owners keep their names
    // apart by the high bits (see kInputHolds).
    using Pedal = std::uint32_t;
    using Hold = std::uint32_t;
    static constexpr Hold kInputHolds = 1u << 24;  // the MIDI inputs' notes

    bool down() const { return !pedals_.empty(); }
    bool isDown(Pedal pedal) const;
    void press(Pedal pedal);
    // Lifts `pedal`. When that was the last one down, returns the notes held back, in the
    // order they were, for their owners to end; otherwise nothing.
    [[nodiscard]] std::vector<Hold> lift(Pedal pedal);

    // A key of `hold` was let go: true when a pedal is down and its note is held back now,
    // false when it ends at once.
    bool holdBack(Hold hold);
    // The note is no longer held back: struck again, or ended otherwise.
    void forget(Hold hold);
    bool heldBack(Hold hold) const;
    std::size_t heldBackCount() const { return holds_.size(); }

private:
    std::vector<Pedal> pedals_;
    std::vector<Hold> holds_;
};

}  // namespace varnel::keyboard
