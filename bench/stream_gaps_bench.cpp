// How late the sound server asks for sound, at one fixed buffer size: plays a quiet
// counting ramp through the keyboard's own PulseStream for a while and reports the
// underruns the server told us of and the gaps between two of its requests (usually a
// quarter of the buffer; a gap near the whole buffer is an underrun in the making).
//
//   export PULSE_SERVER=$(tools/private-pulseaudio.sh)
//   build/bench/stream_gaps_bench [seconds=30] [frames=480]
//
// A machine whose idle processors wake late shows long gaps even though nothing is
// busy; keeping the processors from idling (for example two `chrt -i 0` spinners) shows
// how much of the gap that is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sound/output/audio_output.h"

using namespace varnel::sound;

namespace {

class Ramp final : public AudioRenderer {
public:
    explicit Ramp(std::size_t capacity) { wakeUps_.reserve(capacity); }
    void render(float* left, float* right, int frames) override {
        wakeUps_.push_back(std::chrono::steady_clock::now());  // reserved: no allocation here
        for (int i = 0; i < frames; ++i, ++n_) left[i] = right[i] = static_cast<float>(1 + n_ % 1000) / 32767.0f;
    }
    const std::vector<std::chrono::steady_clock::time_point>& wakeUps() const { return wakeUps_; }

private:
    std::vector<std::chrono::steady_clock::time_point> wakeUps_;
    std::int64_t n_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int frames = argc > 2 ? std::clamp(std::atoi(argv[2]), 64, 4800) : 480;
    // At most one request per 32 frames, pieces of one request included.
    Ramp ramp(static_cast<std::size_t>(seconds) * 48000 / 32 * 2 + 1024);
    StreamRequest request;
    request.renderer = &ramp;
    request.frames = frames;
    std::string name;
    std::unique_ptr<AudioStream> stream = openPulseStream(request, name);
    if (!stream) {
        std::fprintf(stderr, "stream_gaps_bench: no sound server (%s); set PULSE_SERVER\n", name.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::uint64_t underruns = stream->underruns();
    stream.reset();

    // Gaps between requests; pieces of one request come within 0.1 ms of each other.
    const auto& at = ramp.wakeUps();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
        if (ms > 0.1) gaps.push_back(ms);
    }
    if (gaps.size() > 10) gaps.erase(gaps.begin(), gaps.begin() + 10);  // the start-up fill
    std::sort(gaps.begin(), gaps.end());
    const auto q = [&](double p) {
        return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(p * gaps.size()))];
    };
    const double bufferMs = frames * 1000.0 / 48000;
    const auto over = [&](double limit) {
        return std::count_if(gaps.begin(), gaps.end(), [&](double g) { return g > limit; });
    };
    std::printf("buffer %d frames (%.1f ms) on %s for %d s: underruns %llu\n", frames, bufferMs, name.c_str(), seconds,
                static_cast<unsigned long long>(underruns));
    std::printf("gaps between requests: n=%zu median %.2f ms p99 %.2f ms p99.9 %.2f ms max %.2f ms\n", gaps.size(),
                q(0.5), q(0.99), q(0.999), gaps.empty() ? 0.0 : gaps.back());
    std::printf("gaps over half the buffer: %ld, over the whole buffer: %ld\n", static_cast<long>(over(bufferMs / 2)),
                static_cast<long>(over(bufferMs)));
    return 0;
}
