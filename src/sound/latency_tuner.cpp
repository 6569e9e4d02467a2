#include "sound/latency_tuner.h"

#include <algorithm>
#include <cmath>

namespace varnel::sound {

namespace {
// Sizes move in steps of half again (six steps lead from kLowBufferMs to kMaxBufferMs), or
// further when the stall that caused the underrun was longer than that step covers.
constexpr int kGrowNumerator = 3, kGrowDenominator = 2;
// Sizes are whole multiples of this many frames: the synthesizer renders in blocks of 64,
// and half a block keeps the steps fine at low rates.
constexpr int kGranule = 32;

int roundUp(int frames) { return (frames + kGranule - 1) / kGranule * kGranule; }
}  // namespace

int bufferFramesFor(double ms, int sampleRate) {
    return static_cast<int>(std::ceil(ms * sampleRate / 1000.0 / kGranule)) * kGranule;
}

LatencyTuner::LatencyTuner(Options options, std::string output, LatencyMemory* memory, const Clock& clock)
    : options_(options), output_(std::move(output)), memory_(memory), clock_(clock) {
    floorFrames_ = clampToLimits(options_.lowFrames);
    frames_ = std::max(floorFrames_, clampToLimits(options_.firstFrames.value_or(floorFrames_)));
    if (options_.pinnedFrames) {
        frames_ = *options_.pinnedFrames;
    } else if (memory_) {
        if (const auto us = memory_->recall(output_); us && *us > 0)
            frames_ = std::max(floorFrames_, clampToLimits(static_cast<int>(*us * options_.sampleRate / 1'000'000)));
    }
    changedUs_ = cleanSinceUs_ = clock_.nowUs();
}

int LatencyTuner::clampToLimits(int frames) const {
    const int low = std::max(options_.minFrames, 1);
    return std::clamp(frames, low, std::max(low, options_.maxFrames));
}

int LatencyTuner::grownSize(int longestWaitFrames) const {
    const int step = frames_ * kGrowNumerator / kGrowDenominator;
    return clampToLimits(roundUp(std::max(step, StallWatch::bufferForWait(std::max(longestWaitFrames, 0)))));
}

int LatencyTuner::shrunkSize() const {
    return std::max(floorFrames_, clampToLimits(roundUp(frames_ * kGrowDenominator / kGrowNumerator)));
}

void LatencyTuner::accepted(int frames) {
    if (frames <= 0 || frames == frames_) return;
    // Refusing the smallest size shows the output's own minimum: shrinking stops there.
    if (frames_ <= floorFrames_) floorFrames_ = frames;
    frames_ = frames;
}

void LatencyTuner::change(int frames) {
    frames_ = frames;
    changedUs_ = cleanSinceUs_ = clock_.nowUs();
    if (memory_) memory_->remember(output_, std::int64_t{frames_} * 1'000'000 / options_.sampleRate);
}

int LatencyTuner::update(std::uint64_t underrunsSoFar, int longestWaitFrames) {
    const std::int64_t now = clock_.nowUs();
    // A reopened output counts from zero again.
    if (underrunsSoFar < underrunsSeen_) underrunsSeen_ = 0;
    const bool ranDry = underrunsSoFar > underrunsSeen_;
    underrunsSeen_ = underrunsSoFar;
    if (pinned()) return frames_;

    if (ranDry) {
        cleanSinceUs_ = now;
        if (now - changedUs_ < kSettleUs) {
            // The old size's underruns, most likely; but a wait that even the new size
            // cannot ride out says how much more it takes.
            const int forWait = clampToLimits(roundUp(StallWatch::bufferForWait(std::max(longestWaitFrames, 0))));
            if (forWait > frames_) {
                if (lastChangeWasShrink_) shrinkAfterUs_ = std::min(shrinkAfterUs_ * 2, kMaxShrinkAfterUs);
                lastChangeWasShrink_ = false;
                change(forWait);
            }
            return frames_;
        }
        if (lastChangeWasShrink_) shrinkAfterUs_ = std::min(shrinkAfterUs_ * 2, kMaxShrinkAfterUs);
        lastChangeWasShrink_ = false;
        const int grown = grownSize(longestWaitFrames);
        if (grown != frames_) change(grown);
        return frames_;
    }

    if (now - cleanSinceUs_ >= shrinkAfterUs_) {
        const int shrunk = shrunkSize();
        if (shrunk < frames_) {
            change(shrunk);
            lastChangeWasShrink_ = true;
        } else {
            cleanSinceUs_ = now;
            lastChangeWasShrink_ = false;
        }
    }
    return frames_;
}

}  // namespace varnel::sound
