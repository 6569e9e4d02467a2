// The built-in synthesizer's level as the mixer's synthesizer line shows it: a left and a
// right volume of 0 to 65535. It lasts between runs in sound.ini (section "synthesizer
// level"), written by a thread of its own once it has settled, so a drag never waits for
// the disk.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mixer.h"

namespace varnel::sound {

class SynthLevel {
public:
    // Tells the synthesizers the share of full volume, 0 to 1: at once with the starting
    // volume, then with every change, on the caller's thread.
    using Apply = std::function<void(double share)>;
    // Keeps a volume for the next run; called from the level's own thread.
    using Save = std::function<void(MixerVolume v)>;

    SynthLevel(MixerVolume start, Apply apply, Save save);
    ~SynthLevel();  // a volume not yet saved is saved before this returns
    SynthLevel(const SynthLevel&) = delete;
    SynthLevel& operator=(const SynthLevel&) = delete;

    MixerVolume volume() const;
    void setVolume(MixerVolume v);  // clamped to 0..65535

    // Saves a volume not yet saved now, on the caller's thread, instead of once it has
    // rested: the program is about to end, and an end that skips destructors would lose it.
    void flush();

    static double shareOf(MixerVolume v);

    // The volume kept in `soundIni`; full for a missing or unreadable value.
    static MixerVolume recall(const std::string& soundIni);
    // Keeps `v` in `soundIni`. A failure is told once on stderr: the level works all the
    // same and is only not kept for the next run.
    static void remember(const std::string& soundIni, MixerVolume v);

private:
    void run();
    void saveLocked(std::unique_lock<std::mutex>& lock);

    const Apply apply_;
    const Save save_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    MixerVolume volume_;
    bool savePending_ = false, stopping_ = false, saving_ = false;
    std::thread thread_;
};

}  // namespace varnel::sound
