// The stream to the sound server, through PulseAudio's asynchronous API (PipeWire desktops
// serve it too). The server asks for sound as its queue for us runs low and tells us when it
// ran dry; the buffer is the stream's whole latency and can change while it plays
// (pulseBuffer). A source's sound that should start at once (AudioOutput::wake) is written
// over what the server has queued and not yet played, from a few ms after what is heard.
// When nothing has sounded for a while the stream is corked: the server stops asking, and
// neither it nor we do any work for it until something is played.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sound/output/audio_output.h"
#include "sound/output/pulse_library.h"

namespace varnel::sound {

namespace {

constexpr int kBytesPerFrame = 2 * sizeof(float);
// How far after what is being heard a late sound starts: closer, and the server may have
// passed that point before our write reaches it. PulseAudio rewinds its sink for sound
// written over what the sink has already taken; PipeWire's server cannot take back what
// its graph has pulled, and with 5 ms some notes lost the start of their attack there.
constexpr double kAheadMs = 5.0;
constexpr double kAheadOnPipeWireMs = 10.0;
// How often the server is asked what is being heard, while the stream plays. (Asked by
// the library itself, it would go on asking while the stream is corked.)
constexpr std::int64_t kTimingUs = 100'000;
// How often the sink is asked at what latency it runs.
constexpr std::int64_t kSinkWatchUs = 2'000'000;

class PulseStream final : public AudioStream {
public:
    ~PulseStream() override { close(); }

    bool open(const StreamRequest& request, std::string& name) {
        renderer_ = request.renderer;
        rate_ = request.sampleRate;
        left_.assign(kMaxRenderFrames, 0.0f);
        right_.assign(kMaxRenderFrames, 0.0f);
        interleaved_.assign(2 * kMaxRenderFrames, 0.0f);
        lateLeft_.assign(AudioOutput::kHistoryFrames, 0.0f);
        lateRight_.assign(AudioOutput::kHistoryFrames, 0.0f);
        lateInterleaved_.assign(2 * AudioOutput::kHistoryFrames, 0.0f);

        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail(name, "the sound server's client cannot start");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Varnel keyboard");
        if (!context_ || pa_threaded_mainloop_start(loop_) < 0)
            return fail(name, "the sound server's client cannot start");

        pa_threaded_mainloop_lock(loop_);
        locked_ = true;
        pa_context_set_state_callback(context_, &PulseStream::signal, this);
        // PULSE_SERVER and the desktop's own server are found by the library itself.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(name, "no sound server");
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return fail(name, "no sound server");
            pa_threaded_mainloop_wait(loop_);
        }

        if (pa_operation* op = pa_context_get_server_info(context_, &PulseStream::onServerInfo, this)) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }

        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), 2};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context_, "Keyboard", &format, nullptr, props);
        pa_proplist_free(props);
        if (!stream_) return fail(name, "the sound server refuses the stream");
        pa_stream_set_state_callback(stream_, &PulseStream::signal, this);
        pa_stream_set_write_callback(stream_, &PulseStream::onWrite, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::onUnderflow, this);

        const pa_buffer_attr attr = attrFor(request.frames, -1);
        // Interpolated between the timing updates write() asks for, the stream tells what
        // is being heard at any moment.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, request.device.empty() ? nullptr : request.device.c_str(), &attr, flags,
                                       nullptr, nullptr) < 0)
            return fail(name, "the sound server refuses the stream");
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return fail(name, "the sound server refuses the stream");
            pa_threaded_mainloop_wait(loop_);
        }
        frames_.store(request.frames);
        tlength_ = request.frames;
        ours_ = pulseBuffer(request.frames, -1).ours;
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ >= 0) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &PulseStream::onWake, this);
        }
        if (const char* sink = pa_stream_get_device_name(stream_)) name = sink;
        pa_threaded_mainloop_unlock(loop_);
        locked_ = false;
        return true;
    }

    int bufferFrames() const override { return frames_.load(); }
    bool reportsUnderruns() const override { return true; }
    int minimumFrames() const override { return 64; }
    int wakeFrames() const override { return static_cast<int>(attrFor(frames_.load(), -1).minreq / kBytesPerFrame); }

    bool rewrites() const override { return wakeFd_ >= 0 && wakeEvent_; }

    void wake() override {
        if (wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a full counter is still a wake-up
    }

    void setBufferFrames(int frames) override {
        if (!loop_ || !stream_) return;
        pa_threaded_mainloop_lock(loop_);
        const pa_buffer_attr attr = attrFor(frames, sinkFrames_);
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
        tlength_ = static_cast<int>(attr.tlength / kBytesPerFrame);
        ours_ = pulseBuffer(frames, sinkFrames_).ours;
        frames_.store(frames);
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    // The buffer is the stream's whole latency, the sink's own included (pulseBuffer).
    static pa_buffer_attr attrFor(int frames, int sinkFrames) {
        const PulseBuffer split = pulseBuffer(frames, sinkFrames);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(split.whole * kBytesPerFrame);
        // The server asks again once a quarter of the buffer has played: small pieces
        // keep the buffer near full, which is what rides out a late wake-up.
        attr.minreq = static_cast<std::uint32_t>(split.request * kBytesPerFrame);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        return attr;
    }

    bool fail(std::string& why, const char* what) {
        why = what;
        close();
        return false;
    }

    void close() {
        if (loop_ && !locked_) pa_threaded_mainloop_lock(loop_);
        if (wakeEvent_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->io_free(wakeEvent_);
            wakeEvent_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
        locked_ = false;
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
    }

    static void signal(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
    }
    static void signal(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (info && info->server_name && std::strstr(info->server_name, "PipeWire"))
            self->aheadMs_ = kAheadOnPipeWireMs;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // On the main loop's thread too. The server says so after the request that follows
    // the underrun, so the sources hear of it from the next one on.
    static void onUnderflow(pa_stream*, void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        stream->underruns_.fetch_add(1, std::memory_order_relaxed);
        stream->renderer_->ranDry();
    }

    // On the main loop's thread, which is ours alone: it is the audio thread.
    static void onWrite(pa_stream* s, size_t bytes, void* self) { static_cast<PulseStream*>(self)->write(s, bytes); }

    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
        static_cast<PulseStream*>(self)->catchUp();
    }

    // Overwrites the queued sound from shortly after what is heard, if a source has sound
    // for it; a corked stream runs again.
    void catchUp() {
        if (!stream_) return;
        if (corked_) {
            resume();
            return;
        }
        if (!renderer_->wantsRewrite()) return;
        // Where the queue ends is known from the last timing update and our writes since.
        // Right after the queue was dropped (resume) it is not, until the update that the
        // resume asked for comes back.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        pa_usec_t heard = 0;
        if (!timing || timing->write_index_corrupt || pa_stream_get_time(stream_, &heard) != 0) {
            // Written as soon as the server has told where the queue ends (onTiming), not
            // left to the next request, which is heard a whole queue later.
            catchUpWhenTimed_ = true;
            if (!timingPending_) askTiming();
            return;
        }
        const std::int64_t written = timing->write_index / kBytesPerFrame;
        const auto from = static_cast<std::int64_t>((static_cast<double>(heard) / 1e6 + aheadMs_ / 1000.0) * rate_);
        const auto back = std::clamp<std::int64_t>(written - from, 0, AudioOutput::kHistoryFrames);
        const int n = renderer_->rewrite(lateLeft_.data(), lateRight_.data(), static_cast<int>(back));
        if (n <= 0) return;
        interleave(lateLeft_.data(), lateRight_.data(), n, lateInterleaved_.data());
        const auto bytes = static_cast<std::int64_t>(n) * kBytesPerFrame;
        pa_stream_write(stream_, lateInterleaved_.data(), static_cast<size_t>(bytes), nullptr, -bytes,
                        PA_SEEK_RELATIVE);
    }

    // The stream runs again. What it had queued is silence, and is dropped: the server
    // then asks for a whole buffer at once, which begins with whatever woke the stream.
    // (Written over the queue instead, the beginning of a note was lost: while the stream
    // stood still the sink had gone on without it, and had to take back the silence it
    // had already mixed.)
    void resume() {
        renderer_->resumed();
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        cork(false);
    }

    // On the stream's thread. Corked, the server asks for nothing and plays nothing of ours.
    void cork(bool on) {
        if (pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        corked_ = on;
        askTiming();
    }

    void askTiming() {
        timingAskedUs_ = static_cast<std::int64_t>(pa_rtclock_now());
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseStream::onTiming, this)) {
            timingPending_ = true;
            pa_operation_unref(op);
        }
    }

    // On the stream's thread. A late sound that came while the end of the queue was not
    // known (right after the stream ran again, when the queue was dropped) is written now.
    static void onTiming(pa_stream*, int, void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        stream->timingPending_ = false;
        if (std::exchange(stream->catchUpWhenTimed_, false)) stream->catchUp();
    }

    void write(pa_stream* s, size_t bytes) {
        if (!madeAudioThread_) {
            madeAudioThread_ = true;
            makeAudioThread();
        }
        catchUp();
        watchSink();
        if (static_cast<std::int64_t>(pa_rtclock_now()) - timingAskedUs_ >= kTimingUs) askTiming();
        auto frames = static_cast<int>(bytes / kBytesPerFrame);
        renderer_->requestStarts();
        while (frames > 0) {
            const int n = std::min(frames, kMaxRenderFrames);
            renderer_->render(left_.data(), right_.data(), n);
            interleave(left_.data(), right_.data(), n, interleaved_.data());
            if (pa_stream_write(s, interleaved_.data(), static_cast<size_t>(n) * kBytesPerFrame, nullptr, 0,
                                PA_SEEK_RELATIVE) < 0)
                return;
            frames -= n;
        }
        if (!corked_ && renderer_->idle()) {
            cork(true);
            renderer_->standsStill();
        }
    }

    // Every kSinkWatchUs the sink is asked at what latency it runs (the lowest any of its
    // clients asked for); when that moved, the buffer is split again. On the stream's thread.
    void watchSink() {
        const std::int64_t now = static_cast<std::int64_t>(pa_rtclock_now());
        if (now - askedSinkUs_ < kSinkWatchUs) return;
        askedSinkUs_ = now;
        if (pa_operation* op = pa_context_get_sink_info_by_index(context_, pa_stream_get_device_index(stream_),
                                                                 &PulseStream::onSinkInfo, this))
            pa_operation_unref(op);
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
        if (eol || !info || info->configured_latency == 0) return;
        static_cast<PulseStream*>(self)->splitFor(static_cast<int>(
            info->configured_latency * static_cast<std::uint64_t>(static_cast<PulseStream*>(self)->rate_) / 1'000'000));
    }

    void splitFor(int sink) {
        if (!stream_ || (sinkFrames_ >= 0 && std::abs(sink - sinkFrames_) <= kSinkSlackFrames)) return;
        sinkFrames_ = sink;
        const PulseBuffer split = pulseBuffer(frames_.load(), sinkFrames_);
        if (std::abs(split.whole - tlength_) <= kSinkSlackFrames) return;
        const pa_buffer_attr attr = attrFor(frames_.load(), sinkFrames_);
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
        // The next requests come that much further ahead of what is heard.
        if (split.ours > ours_) renderer_->queueGrew(split.ours - ours_);
        tlength_ = split.whole;
        ours_ = split.ours;
    }

    AudioRenderer* renderer_ = nullptr;
    int rate_ = 48000;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool locked_ = false;
    bool madeAudioThread_ = false;
    std::atomic<int> frames_{0};
    std::vector<float> left_, right_, interleaved_;
    std::vector<float> lateLeft_, lateRight_, lateInterleaved_;
    bool corked_ = false;  // the audio thread's own
    bool timingPending_ = false;     // likewise: a timing update is on its way
    bool catchUpWhenTimed_ = false;  // likewise: a late sound waits for it
    std::int64_t timingAskedUs_ = 0;
    // The sink's latency the buffer is split for (-1: not known), the whole buffer asked
    // for, our part of it, and when the sink was last asked; under the main loop's lock.
    int sinkFrames_ = -1;
    int tlength_ = 0;
    int ours_ = 0;
    std::int64_t askedSinkUs_ = 0;
    double aheadMs_ = kAheadMs;
    int wakeFd_ = -1;
    pa_io_event* wakeEvent_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioStream> openPulseStream(const StreamRequest& request, std::string& name) {
    if (!pulseAvailable()) {
        std::fprintf(stderr, "varnel: no sound server: %s\n", pulseProblem().c_str());
        name = "no sound server";
        return nullptr;
    }
    auto stream = std::make_unique<PulseStream>();
    if (!stream->open(request, name)) return nullptr;
    return stream;
}

}  // namespace varnel::sound
