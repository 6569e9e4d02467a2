// Hands what the MIDI inputs played from their threads to the user-interface thread, which
// alone may sound notes, light keys and record.
//
// The queue is bounded and never blocks a sender: a flood cannot take memory without end,
// nor stall the window, nor leave a note sounding.
// - The window's thread takes at most kBatch events at a time and then lets the window
//   paint and answer the user before the next batch.
// - A controller, pitch bend or pressure that follows one of its own kind and number still
//   waiting replaces it: only the latest value counts.
// - Each source may start kNoteOnsPerSecond notes a second (kNoteOnBurst at once); more are
//   dropped, and their releases then find nothing to end.
// - Once the queue is three quarters full only releases are taken (note-off, pedal up,
//   all notes off, reset). Once it is full the source is given up: a SourceLost event
//   follows what was queued, and every note it holds ends.
// - A handler that runs a nested event loop (a message box) does not see the next events
//   delivered inside it: they wait, in order, until it returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/midi_input.h"
#include "platform/ui_thread.h"

namespace varnel::sound {

class MidiInputDelivery {
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::size_t kBatch = 256;
    static constexpr int kNoteOnsPerSecond = 1000;
    static constexpr int kNoteOnBurst = 100;

    // `deliver` runs on the user-interface thread, for each event in the order pushed.
    MidiInputDelivery(UiThread& ui, const Clock& clock, std::function<void(const MidiInputEvent&)> deliver);
    // Events still queued are dropped; a drain already posted does nothing.
    ~MidiInputDelivery();
    MidiInputDelivery(const MidiInputDelivery&) = delete;
    MidiInputDelivery& operator=(const MidiInputDelivery&) = delete;

    // Any thread; returns at once.
    void push(const MidiInputEvent& event);
    // Events waiting for the user-interface thread.
    std::size_t queued() const;

    // True for the events that end something sounding.
    static bool isRelease(const MidiInputEvent& event);

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace varnel::sound
