// How big the audio buffer is, learned from the output itself: the buffer's contract, which
// every stream and the audio output keep.
//
// - A tuned buffer lies between kLowBufferMs and kMaxBufferMs. It grows on every underrun and
//   every close call (StallWatch), by at least half, and at once far enough for the longest
//   wait seen with it; after kShrinkAfterUs without either it shrinks a step.
// - The size that worked is remembered per output (LatencyMemory), so the next start begins
//   there. With nothing remembered, an output whose keys wait for the buffer starts at
//   kLowBufferMs; one that writes a key's note over its queue starts at kMaxBufferMs, since a
//   small buffer buys its keys nothing, and comes down a step per clean stretch.
// - A size the user pinned is taken as it is and never tuned.
// Plain logic on the program's clock. docs/sound.md says why, with measured figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace varnel::sound {

// The limits of a tuned buffer. At kLowBufferMs a key that waits for the buffer still
// sounds as it is pressed; kMaxBufferMs is the most a keyboard may lag.
inline constexpr double kLowBufferMs = 5.0;
inline constexpr double kMaxBufferMs = 50.0;
// A buffer of `ms` at `sampleRate`, in frames: whole multiples of 32, rounded up.
int bufferFramesFor(double ms, int sampleRate);

// Where learned buffer sizes are kept between runs, by output.
class LatencyMemory {
public:
    virtual ~LatencyMemory() = default;
    // The buffer last remembered for `output`, in microseconds.
    virtual std::optional<std::int64_t> recall(const std::string& output) = 0;
    virtual void remember(const std::string& output, std::int64_t bufferUs) = 0;
};

// Watches the times at which the stream's thread is asked for sound. The stream wakes
// every `wakeFrames` (the piece the sound server or the device asks for at a time) and has
// the rest of the buffer to spare; a wake-up that comes later than the usual interval plus
// half of that spare is a close call. Pieces of one request come back to back and count
// as one wake-up.
class StallWatch {
public:
    // Called on the stream's thread for each piece; true when this one came late.
    bool piece(std::int64_t nowUs, int bufferFrames, int wakeFrames, int sampleRate) {
        const std::int64_t last = lastUs_;
        lastUs_ = nowUs;
        lastWaitUs_ = last < 0 ? 0 : nowUs - last;
        if (last < 0 || sampleRate <= 0 || bufferFrames <= 0) return false;
        const int wake = wakeFrames > 0 && wakeFrames < bufferFrames ? wakeFrames : bufferFrames / 4;
        const std::int64_t limitFrames = wake + (bufferFrames - wake) / 2;
        return (nowUs - last) * sampleRate > limitFrames * 1'000'000;
    }

    // The time since the piece before the last one, in microseconds.
    std::int64_t lastWaitUs() const { return lastWaitUs_; }
    // The buffer in which a wait of `waitFrames` is no close call (with the usual wake-up
    // every quarter of it, a wait may take up to five eighths).
    static int bufferForWait(int waitFrames) { return waitFrames * 8 / 5; }

private:
    std::int64_t lastUs_ = -1;
    std::int64_t lastWaitUs_ = 0;
};

class LatencyTuner {
public:
    struct Options {
        int sampleRate = 48000;
        int minFrames = 64;   // the smallest buffer the output accepts
        int lowFrames = 256;  // the size tuning aims for and never shrinks below: kLowBufferMs
        // Where an output with nothing remembered starts (unset: lowFrames).
        std::optional<int> firstFrames;
        int maxFrames = 2400;             // never grown beyond: kMaxBufferMs
        std::optional<int> pinnedFrames;  // the user's own size: no tuning at all
    };

    // A grown buffer needs a moment to fill before it can show whether it is enough;
    // underruns within this time of a change are the old size's.
    static constexpr std::int64_t kSettleUs = 500'000;
    // A stretch this long without an underrun lets the buffer shrink one step. After a
    // shrink that had to be undone, the next one waits twice as long.
    static constexpr std::int64_t kShrinkAfterUs = 10LL * 60 * 1'000'000;
    static constexpr std::int64_t kMaxShrinkAfterUs = 8LL * 60 * 60 * 1'000'000;

    LatencyTuner(Options options, std::string output, LatencyMemory* memory, const Clock& clock);

    // The buffer to use now, in frames.
    int frames() const { return frames_; }
    bool pinned() const { return options_.pinnedFrames.has_value(); }
    double milliseconds() const { return frames_ * 1000.0 / options_.sampleRate; }

    // The output could not take frames() and took `frames` instead (its own minimum, or
    // a size rounded to its granularity): that is the size from now on.
    void accepted(int frames);

    // Told the output's count of underruns and close calls since it started (one running
    // count of both), and the longest wait between two requests for sound since the last
    // call, in frames (0: not known); returns frames(), which may have changed. A growth
    // takes at least a step of half again, and makes room for a wait as long as the
    // longest seen, so that one stall teaches the size it needs at once.
    int update(std::uint64_t underrunsSoFar, int longestWaitFrames = 0);

private:
    int clampToLimits(int frames) const;
    int grownSize(int longestWaitFrames) const;
    int shrunkSize() const;
    void change(int frames);

    const Options options_;
    const std::string output_;
    LatencyMemory* const memory_;
    const Clock& clock_;
    int floorFrames_;  // shrinking stops here: lowFrames, or the output's own minimum
    int frames_;
    std::uint64_t underrunsSeen_ = 0;
    std::int64_t changedUs_;
    std::int64_t cleanSinceUs_;
    std::int64_t shrinkAfterUs_ = kShrinkAfterUs;
    bool lastChangeWasShrink_ = false;
};

}  // namespace varnel::sound
