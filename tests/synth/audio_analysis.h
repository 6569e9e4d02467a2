// Small signal measurements for checking what the synthesizer produced.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace varnel::sound::testing {

inline float peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::abs(x[i]));
    return p;
}

// Fundamental frequency by normalised autocorrelation, searched from 50 Hz to 2 kHz. The
// shortest period whose correlation comes within 10 % of the best is taken, so that a
// note is not mistaken for the octave below it (which correlates just as well at twice
// the period). Returns 0 for a signal with no clear period.
inline double estimatePitch(const std::vector<float>& x, int sampleRate) {
    const int minLag = sampleRate / 2000, maxLag = sampleRate / 50;
    const int n = static_cast<int>(x.size()) - maxLag - 1;
    if (n <= 0) return 0;
    std::vector<double> r(maxLag + 2, 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < n; ++i) {
            xy += double(x[i]) * x[i + lag];
            xx += double(x[i]) * x[i];
            yy += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    }
    const double best = *std::max_element(r.begin() + minLag + 1, r.begin() + maxLag + 1);
    if (best < 0.5) return 0;
    for (int lag = minLag + 1; lag <= maxLag; ++lag) {
        if (r[lag] < 0.9 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
        // A parabola through the peak and its neighbours places it between samples.
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double denom = a - 2 * b + c;
        const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0;
        return sampleRate / (lag + shift);
    }
    return 0;
}

}  // namespace varnel::sound::testing
