// The keyboard's synthesizer as the audio thread sees it: a FluidSynth instance fed with
// note events through a lock-free queue and rendered piece by piece.
//
// Events come from the user-interface thread; only the audio thread ever calls
// FluidSynth with them, between two pieces of sound, so a key press never waits for a
// render and a render never waits for the window.
//
// An event may carry a due time on the steady clock. The engine keeps a map from that
// clock to its own sample count (learned from the times the stream asks for sound) and
// plays the event at the sample its due time maps to, a fixed lead later. A song's notes
// thus keep their exact spacing in the sound however late the thread that sends them
// wakes up, as long as it is less late than the lead. Events without a due time sound at
// once, but never before an earlier event of the same note (or any earlier event that is
// not a note), so a key released right after a song note cannot leave that note hanging.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/fluidsynth/audio_output.h"

typedef struct _fluid_synth_t fluid_synth_t;

namespace varnel::sound {

struct SynthEvent {
    enum class Kind : std::uint8_t { NoteOn, NoteOff, Program, AllNotesOff, AllSoundsOff };
    static constexpr std::int64_t kNow = -1;

    Kind kind;
    std::uint8_t channel = 0;
    std::uint8_t key = 0;       // the note, or the program
    std::uint8_t velocity = 0;
    std::int64_t dueUs = kNow;  // steady clock, microseconds
};

class SynthEngine final : public AudioSource {
public:
    // How far behind its due time a timed event sounds: more than the sending thread's
    // usual lateness plus the time between two requests of the stream.
    static constexpr std::int64_t kLeadUs = 20'000;
    static constexpr int kQueueSize = 1024;

    SynthEngine(fluid_synth_t* synth, int sampleRate) : synth_(synth), rate_(sampleRate) {}

    // Any thread. False when the queue is full (the audio thread has stopped asking).
    bool post(const SynthEvent& event);

    // The audio thread.
    void addTo(float* left, float* right, int frames, std::int64_t nowUs) override;

    // Frames rendered so far; for the tests, on the audio thread or once it stopped.
    std::int64_t framesRendered() const { return rendered_; }

private:
    struct Pending {
        SynthEvent event;
        std::int64_t frame;
    };
    void updateClock(std::int64_t nowUs);
    void take(const SynthEvent& event);
    void apply(const SynthEvent& event);
    static bool mustFollow(const SynthEvent& later, const SynthEvent& earlier);

    fluid_synth_t* const synth_;
    const int rate_;

    // Single-consumer ring; producers take turns through producerMutex_, which the audio
    // thread never touches.
    std::array<SynthEvent, kQueueSize> ring_{};
    std::atomic<std::uint32_t> head_{0}, tail_{0};
    std::mutex producerMutex_;

    // The audio thread's own.
    static constexpr int kMaxPending = 256;
    std::array<Pending, kMaxPending> pending_{};
    int pendingCount_ = 0;
    std::int64_t rendered_ = 0;
    double clockOffset_ = 0;  // frames minus steady-clock time in frames, at its largest
    bool haveClock_ = false;
    std::int64_t lastNowUs_ = 0;
};

}  // namespace varnel::sound
