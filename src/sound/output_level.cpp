#include "sound/output_level.h"

#include <algorithm>
#include <cmath>

namespace varnel::sound {

void OutputLevel::set(double share) { share_.store(std::clamp(share, 0.0, 1.0), std::memory_order_relaxed); }

double OutputLevel::gainOf(double share) {
    const double x = std::clamp(share, 0.0, 1.0);
    return x * x * x;
}

void OutputLevel::Follower::process(const OutputLevel& level, float* left, float* right, int frames, int sampleRate) {
    const double target = level.share();
    if (share_ < 0) share_ = target;
    if (share_ == target) {
        const auto gain = static_cast<float>(gainOf(target));
        if (gain == 1.0f) return;
        for (int i = 0; i < frames; ++i) {
            left[i] *= gain;
            right[i] *= gain;
        }
        return;
    }
    // A first-order glide: each sample closes the same fraction of the way that is left,
    // until what is left could not be heard (-120 dB).
    const double step = 1.0 - std::exp(-1000.0 / (kGlideMs * sampleRate));
    const double targetGain = gainOf(target);
    for (int i = 0; i < frames; ++i) {
        share_ += (target - share_) * step;
        double g = gainOf(share_);
        if (std::abs(g - targetGain) < 1e-6) {
            share_ = target;
            g = targetGain;
        }
        const auto gain = static_cast<float>(g);
        left[i] *= gain;
        right[i] *= gain;
    }
}

}  // namespace varnel::sound
