/*
 * Keeps the synthesizer's left and right volume in an ini file, maps a volume to a cubed level,
 * and moves the level toward each new volume from a thread of its own. The constructor applies the
 * starting level on the calling thread before that thread starts; setVolume records a new target
 * and glide start under mutex_ and wakes it. The thread steps applied_ toward target_ on a timer,
 * then saves once the glide has ended. The destructor sets stopping_ and joins, and a pending save
 * still runs before the thread returns.
 */
#include "platform/fluidsynth/synth_level.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>

#include "platform/ini_file.h"

namespace varnel::sound {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kSection = "synthesizer level";

int recallChannel(const std::string& soundIni, const char* key) {
    const std::string text = ini::read(soundIni, kSection, key);
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, v);
    // Empty text, a number out of int's range or anything after the digits (such as "12x") means
    // full level; a negative number parses and is clamped to 0 below.
    if (text.empty() || ec != std::errc() || next != end) return MixerLine::kMaxVolume;
    return std::clamp(v, 0, MixerLine::kMaxVolume);
}

}  // namespace

MixerVolume SynthLevel::recall(const std::string& soundIni) {
    return {recallChannel(soundIni, "left"), recallChannel(soundIni, "right")};
}

void SynthLevel::remember(const std::string& soundIni, MixerVolume v) {
    files::WriteResult result = ini::write(soundIni, kSection, "left", std::to_string(v.left));
    // The right channel is written only when the left one was, so the error told is the first
    // failure.
    if (result.ok) result = ini::write(soundIni, kSection, "right", std::to_string(v.right));
    // One flag for the whole process: only the first failure of any file is printed.
    static std::atomic<bool> told{false};
    if (!result.ok && !told.exchange(true))
        std::fprintf(stderr, "varnel: the synthesizer's level is not kept for the next start: %s\n",
                     result.error.c_str());
}

namespace {

// For example, left 65535 and right 0 give 0.5, whose level is 0.125.
double shareOf(MixerVolume v) { return std::clamp((v.left + v.right) / 2.0 / MixerLine::kMaxVolume, 0.0, 1.0); }

}  // namespace

double SynthLevel::levelOf(double share) {
    const double x = std::clamp(share, 0.0, 1.0);
    return x * x * x;
}

double SynthLevel::levelOf(MixerVolume v) { return levelOf(shareOf(v)); }

SynthLevel::SynthLevel(MixerVolume start, Apply apply, Save save, std::chrono::milliseconds glide)
    : apply_(std::move(apply)), save_(std::move(save)), glide_(glide) {
    volume_ = {std::clamp(start.left, 0, MixerLine::kMaxVolume), std::clamp(start.right, 0, MixerLine::kMaxVolume)};
    // All three equal, so the thread starts with no glide to run.
    applied_ = from_ = target_ = shareOf(volume_);
    apply_(levelOf(applied_));
    thread_ = std::thread([this] { run(); });
}

SynthLevel::~SynthLevel() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

MixerVolume SynthLevel::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void SynthLevel::setVolume(MixerVolume v) {
    v.left = std::clamp(v.left, 0, MixerLine::kMaxVolume);
    v.right = std::clamp(v.right, 0, MixerLine::kMaxVolume);
    {
        std::lock_guard lock(mutex_);
        // An unchanged volume neither restarts the glide nor schedules a save.
        if (v == volume_) return;
        volume_ = v;
        savePending_ = true;
        // A new glide starts from wherever the last one has got to.
        from_ = applied_;
        target_ = shareOf(v);
        glideStart_ = SteadyClock::now();
    }
    wake_.notify_all();
}

void SynthLevel::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (applied_ != target_ && !stopping_) {
            const auto elapsed = SteadyClock::now() - glideStart_;
            // For example, a 30 ms glide 15 ms in gives t = 0.5, halfway from from_ to target_.
            const double t = elapsed >= glide_ ? 1.0
                                               : std::chrono::duration<double>(elapsed) /
                                                     std::chrono::duration<double>(glide_);
            const double next = t >= 1.0 ? target_ : from_ + (target_ - from_) * t;
            // apply_ runs unlocked so setVolume never waits on it; a target changed meanwhile is
            // picked up on the next pass.
            lock.unlock();
            apply_(levelOf(next));
            lock.lock();
            applied_ = next;
            // Only stopping_ cuts this pause short; a new target waits for the step to end.
            if (applied_ != target_) wake_.wait_for(lock, kGlideStep, [this] { return stopping_; });
            continue;
        }
        // Reached only once the glide has settled or is abandoned for stopping, so a drag saves
        // once, with the volume copied under the lock.
        if (savePending_) {
            const MixerVolume v = volume_;
            savePending_ = false;
            lock.unlock();
            if (save_) save_(v);
            lock.lock();
            continue;
        }
        if (stopping_) return;
        wake_.wait(lock);
    }
}

}  // namespace varnel::sound
