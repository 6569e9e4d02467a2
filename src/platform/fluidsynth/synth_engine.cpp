#include "platform/fluidsynth/synth_engine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <limits>

namespace varnel::sound {

namespace {
// FluidSynth renders in blocks of this many frames; an event takes effect at the start of
// the block after it, so pieces are cut at block edges.
constexpr int kBlock = 64;
// The stream asks for sound a little late now and then, never early: the clock map keeps
// the earliest asks and lets go of them slowly, so it can follow a device clock that runs
// a little slow (1 ms per second is far more than any device drifts).
constexpr double kDriftPerSecond = 0.001;
// An event due further ahead than this is not plausible: it is played at once instead.
constexpr std::int64_t kMaxAheadUs = 2'000'000;
}  // namespace

bool SynthEngine::post(const SynthEvent& event) {
    std::lock_guard lock(producerMutex_);
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= kQueueSize) return false;
    ring_[tail % kQueueSize] = event;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

void SynthEngine::updateClock(std::int64_t nowUs) {
    const double offset = static_cast<double>(rendered_) - static_cast<double>(nowUs) * rate_ / 1e6;
    if (!haveClock_) {
        clockOffset_ = offset;
        haveClock_ = true;
    } else {
        clockOffset_ -= static_cast<double>(std::max<std::int64_t>(nowUs - lastNowUs_, 0)) * kDriftPerSecond * rate_ / 1e6;
        clockOffset_ = std::max(clockOffset_, offset);
    }
    lastNowUs_ = nowUs;
}

bool SynthEngine::mustFollow(const SynthEvent& later, const SynthEvent& earlier) {
    using K = SynthEvent::Kind;
    const auto isNote = [](const SynthEvent& e) { return e.kind == K::NoteOn || e.kind == K::NoteOff; };
    if (later.kind == K::AllNotesOff || later.kind == K::AllSoundsOff) return true;
    if (earlier.kind == K::AllNotesOff || earlier.kind == K::AllSoundsOff) return true;
    if (later.channel != earlier.channel) return false;
    if (!isNote(later) || !isNote(earlier)) return true;
    return later.key == earlier.key;
}

void SynthEngine::take(const SynthEvent& event) {
    std::int64_t frame = rendered_;
    if (event.dueUs != SynthEvent::kNow && haveClock_) {
        const double due = clockOffset_ + static_cast<double>(event.dueUs + kLeadUs) * rate_ / 1e6;
        if (due > static_cast<double>(rendered_) &&
            due < static_cast<double>(rendered_) + static_cast<double>(kMaxAheadUs) * rate_ / 1e6)
            frame = static_cast<std::int64_t>(due);
    }
    for (int i = 0; i < pendingCount_; ++i)
        if (mustFollow(event, pending_[i].event)) frame = std::max(frame, pending_[i].frame);
    if (pendingCount_ == kMaxPending) {
        // Never reached by hand or by a song; a flood is played at once rather than lost.
        apply(event);
        return;
    }
    pending_[pendingCount_++] = {event, frame};
}

void SynthEngine::apply(const SynthEvent& e) {
    switch (e.kind) {
    case SynthEvent::Kind::NoteOn: fluid_synth_noteon(synth_, e.channel, e.key, e.velocity); break;
    case SynthEvent::Kind::NoteOff: fluid_synth_noteoff(synth_, e.channel, e.key); break;
    case SynthEvent::Kind::Program: fluid_synth_program_change(synth_, e.channel, e.key); break;
    case SynthEvent::Kind::AllNotesOff: fluid_synth_all_notes_off(synth_, -1); break;
    case SynthEvent::Kind::AllSoundsOff: fluid_synth_all_sounds_off(synth_, -1); break;
    }
}

void SynthEngine::addTo(float* left, float* right, int frames, std::int64_t nowUs) {
    updateClock(nowUs);
    const std::uint32_t tail = tail_.load(std::memory_order_acquire);
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    for (; head != tail; ++head) take(ring_[head % kQueueSize]);
    head_.store(head, std::memory_order_release);

    int at = 0;
    while (at < frames) {
        // Everything due by now, in the order it was sent.
        std::int64_t next = std::numeric_limits<std::int64_t>::max();
        int kept = 0;
        for (int i = 0; i < pendingCount_; ++i) {
            if (pending_[i].frame <= rendered_ + at) {
                apply(pending_[i].event);
            } else {
                next = std::min(next, pending_[i].frame);
                pending_[kept++] = pending_[i];
            }
        }
        pendingCount_ = kept;

        int end = frames;
        if (next - rendered_ < frames) {
            // Up to the block edge at or after the next event.
            const std::int64_t edge = (next + kBlock - 1) / kBlock * kBlock;
            end = static_cast<int>(std::clamp<std::int64_t>(edge - rendered_, at + 1, frames));
        }
        float* out[2] = {left + at, right + at};
        float* fx[4] = {left + at, right + at, left + at, right + at};  // reverb and chorus into the mix
        fluid_synth_process(synth_, end - at, 4, fx, 2, out);
        at = end;
    }
    rendered_ += frames;
}

}  // namespace varnel::sound
