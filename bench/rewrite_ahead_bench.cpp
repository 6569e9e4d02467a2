// How soon the sound server plays sound that overwrites what is already queued: the way a
// key could sound at once even with a large, safe buffer. Plays silence through a stream
// with a large buffer and, now and then, overwrites the queued silence with a short burst
// (480 frames at 0.5) starting `ahead` ms after what is being heard now (the stream's
// interpolated playing time). Prints one line per burst, with the steady clock at the
// moment of the write, for bench/rewrite_ahead.py to find in a recording of the sink.
//
//   build/bench/rewrite_ahead_bench [buffer frames=1968] [ahead ms=5] [bursts=20]
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBytesPerFrame = 8;  // float stereo
constexpr int kBurst = 480;

pa_threaded_mainloop* loop = nullptr;
long long written = 0;  // frames
int underruns = 0;

void onWrite(pa_stream* s, size_t bytes, void*) {
    std::vector<float> silence(bytes / sizeof(float), 0.0f);
    pa_stream_write(s, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
    written += static_cast<long long>(bytes / kBytesPerFrame);
}
void wake(pa_context*, void*) { pa_threaded_mainloop_signal(loop, 0); }
void wakeStream(pa_stream*, void*) { pa_threaded_mainloop_signal(loop, 0); }
void onUnderflow(pa_stream*, void*) { ++underruns; }

double steadySeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::clamp(std::atoi(argv[1]), 256, 9600) : 1968;
    const double aheadMs = argc > 2 ? std::atof(argv[2]) : 5.0;
    const int bursts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;

    loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "rewrite ahead");
    pa_context_set_state_callback(context, wake, nullptr);
    pa_threaded_mainloop_start(loop);
    pa_threaded_mainloop_lock(loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "rewrite_ahead_bench: no sound server; set PULSE_SERVER\n");
        return 1;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::fprintf(stderr, "rewrite_ahead_bench: no sound server; set PULSE_SERVER\n");
            return 1;
        }
        pa_threaded_mainloop_wait(loop);
    }
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, 2};
    pa_stream* stream = pa_stream_new(context, "rewrite ahead", &format, nullptr);
    pa_stream_set_state_callback(stream, wakeStream, nullptr);
    pa_stream_set_write_callback(stream, onWrite, nullptr);
    pa_stream_set_underflow_callback(stream, onUnderflow, nullptr);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(frames * kBytesPerFrame);
    attr.minreq = static_cast<std::uint32_t>(frames * kBytesPerFrame / 4);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr);
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return 1;
        pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the null sink's start-up

    for (int k = 0; k < bursts; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + (k * 37) % 100));
        pa_threaded_mainloop_lock(loop);
        pa_usec_t playing = 0;
        const bool known = pa_stream_get_time(stream, &playing) == 0;
        const long long heard = static_cast<long long>(static_cast<double>(playing) * kRate / 1e6);
        const long long at = heard + static_cast<long long>(aheadMs * kRate / 1000);
        const long long end = written;
        if (known && at < end) {
            std::vector<float> sound(static_cast<std::size_t>(end - at) * 2, 0.0f);
            std::fill(sound.begin(), sound.begin() + std::min<long long>(kBurst, end - at) * 2, 0.5f);
            const double when = steadySeconds();
            pa_stream_write(stream, sound.data(), sound.size() * sizeof(float), nullptr, at * kBytesPerFrame,
                            PA_SEEK_ABSOLUTE);
            std::printf("t=%.6f burst %d at frame %lld, %.1f ms before the end of what is queued\n", when, k, at,
                        static_cast<double>(end - at) * 1000.0 / kRate);
        } else {
            std::printf("skipped %d\n", k);
        }
        pa_threaded_mainloop_unlock(loop);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("underruns %d\n", underruns);
    pa_threaded_mainloop_stop(loop);
    return 0;
}
