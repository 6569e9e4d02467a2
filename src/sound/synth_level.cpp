#include "sound/synth_level.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/ini_file.h"

namespace varnel::sound {

namespace {

constexpr const char* kSection = "synthesizer level";

int recallChannel(const std::string& soundIni, const char* key) {
    const std::string text = ini::read(soundIni, kSection, key);
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || next != end) return MixerLine::kMaxVolume;
    return std::clamp(v, 0, MixerLine::kMaxVolume);
}

}  // namespace

MixerVolume SynthLevel::recall(const std::string& soundIni) {
    return {recallChannel(soundIni, "left"), recallChannel(soundIni, "right")};
}

void SynthLevel::remember(const std::string& soundIni, MixerVolume v) {
    files::WriteResult result = ini::write(soundIni, kSection, "left", std::to_string(v.left));
    if (result.ok) result = ini::write(soundIni, kSection, "right", std::to_string(v.right));
    static std::atomic<bool> told{false};
    if (!result.ok && !told.exchange(true))
        std::fprintf(stderr, "varnel: the synthesizer's level is not kept for the next start: %s\n",
                     result.errorNumber ? std::strerror(result.errorNumber) : result.error.c_str());
}

double SynthLevel::shareOf(MixerVolume v) {
    return std::clamp((v.left + v.right) / 2.0 / MixerLine::kMaxVolume, 0.0, 1.0);
}

SynthLevel::SynthLevel(MixerVolume start, Apply apply, Save save) : apply_(std::move(apply)), save_(std::move(save)) {
    volume_ = {std::clamp(start.left, 0, MixerLine::kMaxVolume), std::clamp(start.right, 0, MixerLine::kMaxVolume)};
    apply_(shareOf(volume_));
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
        if (v == volume_) return;
        volume_ = v;
        savePending_ = true;
    }
    apply_(shareOf(v));
    wake_.notify_all();
}

void SynthLevel::run() {
    // While the knob moves the volume changes every few milliseconds; it is written once
    // it has rested this long (or at the end), not on every move.
    constexpr auto kSettle = std::chrono::milliseconds(200);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return savePending_ || stopping_; });
        if (!savePending_) return;
        // Wait for the volume to rest: every change restarts the wait.
        MixerVolume seen = volume_;
        while (!stopping_ && wake_.wait_for(lock, kSettle, [&] { return stopping_ || !(volume_ == seen); }))
            seen = volume_;
        if (!savePending_) continue;  // flush() saved it meanwhile
        saveLocked(lock);
    }
}

void SynthLevel::flush() {
    std::unique_lock lock(mutex_);
    // A save already under way on the level's thread is the latest but one at most: let it
    // finish, then write what is still pending here.
    wake_.wait(lock, [this] { return !saving_; });
    if (!savePending_) return;
    saveLocked(lock);
}

// Saves the pending volume with the lock let go meanwhile, so that a knob's move is never held
// up by the save; saving_ tells flush() that one is under way.
void SynthLevel::saveLocked(std::unique_lock<std::mutex>& lock) {
    const MixerVolume v = volume_;
    savePending_ = false;
    saving_ = true;
    lock.unlock();
    if (save_) save_(v);
    lock.lock();
    saving_ = false;
    wake_.notify_all();
}

}  // namespace varnel::sound
