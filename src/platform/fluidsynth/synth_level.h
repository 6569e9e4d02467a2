// The built-in synthesizer's output level, as the mixer's synthesizer line shows it: a
// left and a right volume of 0 to 65535. Like a system mixer's level it lasts between runs,
// in sound.ini (section "synthesizer level", keys "left" and "right"); a first run starts
// at full level.
//
// A change never reaches the synthesizers as one step. FluidSynth takes a new gain in
// at its next piece of sound and fades it in over 64 samples (1.3 ms), so a big change
// clicks on a held note and a dragged knob steps like a zipper. The level therefore
// glides to its new value over kGlide, in steps of kGlideStep from a thread of its own,
// evenly in loudness (along the knob's own scale, see levelOf). The same thread saves
// the level once it has settled, so a drag never waits for the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mixer.h"

namespace varnel::sound {

class SynthLevel {
public:
    static constexpr std::chrono::milliseconds kGlide{30};
    static constexpr std::chrono::milliseconds kGlideStep{2};
    // Sets the synthesizers' level, 0 (silent) to 1 (full); called at once with the
    // starting level, later from the level's own thread.
    using Apply = std::function<void(double level)>;
    // Keeps a level for the next run; called from the level's own thread.
    using Save = std::function<void(MixerVolume v)>;

    SynthLevel(MixerVolume start, Apply apply, Save save, std::chrono::milliseconds glide = kGlide);
    ~SynthLevel();  // the last level is saved before this returns
    SynthLevel(const SynthLevel&) = delete;
    SynthLevel& operator=(const SynthLevel&) = delete;

    MixerVolume volume() const;
    void setVolume(MixerVolume v);  // clamped to 0..65535

    // The level kept in `soundIni`; full for a missing or unreadable value.
    static MixerVolume recall(const std::string& soundIni);
    // Keeps `v` in `soundIni`. A failure is told once on stderr: the level works all the
    // same and is only not kept for the next run.
    static void remember(const std::string& soundIni, MixerVolume v);

    // The synthesizers' level for a volume: the mean of the two channels, cubed, so that
    // equal steps of the knob sound like equal steps in loudness (and the bottom step
    // ends in silence rather than a jump to it).
    static double levelOf(MixerVolume v);
    static double levelOf(double share);  // the same for the mean as a share of full

private:
    void run();
    const Apply apply_;
    const Save save_;
    const std::chrono::milliseconds glide_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    MixerVolume volume_;
    // The mean volume as a share of full: where the synthesizers are, and the glide.
    double applied_ = 1.0, from_ = 1.0, target_ = 1.0;
    std::chrono::steady_clock::time_point glideStart_;
    bool savePending_ = false, stopping_ = false;
    std::thread thread_;
};

}  // namespace varnel::sound
