// The level the keyboard's audio output plays at: the mixer's synthesizer line, which
// 软件合成器钮 sets. It is applied to the mix rather than to the synthesizers, and each
// output glides to it sample by sample (kGlideMs), so a knob moved under a held note neither
// clicks nor sounds like a zipper. The level is the knob's share of its travel cubed.
#pragma once

#include <atomic>

namespace varnel::sound {

class OutputLevel {
public:
    static constexpr double kGlideMs = 10.0;

    // The knob's share of full volume, 0 to 1; from any thread.
    void set(double share);
    double share() const { return share_.load(std::memory_order_relaxed); }
    // The gain for a share.
    static double gainOf(double share);

    // One output's way to the level, on its audio thread. It starts where the level is, so
    // an output opened at a low level does not begin with a burst at full level.
    class Follower {
    public:
        // Scales the mixed `frames` of `left` and `right`.
        void process(const OutputLevel& level, float* left, float* right, int frames, int sampleRate);
        // The gain it applies now.
        double gain(const OutputLevel& level) const { return gainOf(share_ < 0 ? level.share() : share_); }

    private:
        double share_ = -1;  // not started
    };

private:
    std::atomic<double> share_{1.0};
};

}  // namespace varnel::sound
