// The keyboard's one audio output, into which the synthesizers (the keyboard's own and the
// media player's) are mixed, and the contract of the streams behind it: one per kind of
// device (sound server, ALSA, a raw file, FluidSynth's own drivers), each in a file of its
// own. The buffer is tuned by LatencyTuner (see latency_tuner.h for its contract). The
// stream's thread renders without taking a lock that another thread holds and without
// allocating.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/latency_tuner.h"
#include "sound/sound_settings.h"

namespace varnel::sound {

// Something that adds its sound to the output's buffers, on the stream's thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Adds `frames` frames to `left` and `right` (which hold what was mixed before).
    // `nowUs` is the steady clock when the stream asked for them.
    virtual void addTo(float* left, float* right, int frames, std::int64_t nowUs) = 0;
    // Sound that should start at once, although the output has already written sound
    // ahead of what is heard: adds it to the last `frames` frames the source rendered (all
    // still to be heard; 0: it starts with the next piece). True when it added anything.
    // Only an output that can overwrite what it has queued calls this.
    virtual bool addLate(float* /*left*/, float* /*right*/, int /*frames*/, std::int64_t /*nowUs*/) { return false; }
    // True when addLate() would have something to add; any thread.
    virtual bool hasLateSound() const { return false; }
    // The output's buffer has grown by `frames`: the next requests come that much ahead of
    // what is heard. On the stream's thread, before the next addTo().
    virtual void bufferGrew(int /*frames*/) {}
    // The output ran dry: what is rendered from now on is heard later than before, by as
    // long as it was dry. On the stream's thread, before the next addTo().
    virtual void soundWasLost() {}
    // Sound still to come although nothing sounds now (events waiting, a song between two
    // notes): the output keeps running. On the stream's thread.
    virtual bool busy() const { return false; }
};

// What a stream calls from its thread for every piece of sound it needs.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    virtual void render(float* left, float* right, int frames) = 0;
    // Before the first piece of each request for sound (a request may come in several
    // pieces, kMaxRenderFrames).
    virtual void requestStarts() {}
    // The stream keeps `frames` more sound queued from now on, of its own accord.
    virtual void queueGrew(int /*frames*/) {}
    // The stream ran dry (an underrun); on its thread.
    virtual void ranDry() {}
    // For a stream that can overwrite sound it has queued: true when some sound should
    // start before the end of what was written. On the stream's thread, like render().
    virtual bool wantsRewrite() { return false; }
    // Gives in `left` and `right` the last `frames` frames rendered (or fewer: the count is
    // returned) as they should now sound, with that sound added; 0 when nothing changed.
    virtual int rewrite(float* /*left*/, float* /*right*/, int /*frames*/) { return 0; }
    // For a stream that can stand still (stop asking for sound until woken): true when
    // nothing has sounded for a while and nothing waits to. Asked after each request.
    virtual bool idle() { return false; }
    // The stream stands still from now on; it runs again when woken, and then calls
    // resumed() before it asks for sound or for a rewrite.
    virtual void standsStill() {}
    virtual void resumed() {}
};

// A stream to one device, driven by its own thread.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // The buffer in frames as the device took it.
    virtual int bufferFrames() const = 0;
    // Asks for another buffer size; it may be rounded or refused (bufferFrames says).
    // Changing it neither drops nor repeats sound.
    virtual void setBufferFrames(int frames) = 0;
    virtual bool reportsUnderruns() const = 0;
    // Underruns since the stream started.
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // The smallest buffer the device takes.
    virtual int minimumFrames() const { return 64; }
    // How much the stream asks for at a time, in frames: its thread wakes this often.
    virtual int wakeFrames() const { return bufferFrames() / 4; }
    // Any thread: some sound should start at once. A stream that can overwrite what it
    // has queued wakes its thread to do so (AudioRenderer::rewrite); one that stands still
    // runs again; others ignore it.
    virtual void wake() {}
    // Whether it overwrites queued sound when woken.
    virtual bool rewrites() const { return false; }

protected:
    std::atomic<std::uint64_t> underruns_{0};
};

// The largest piece rendered at once; a stream asking for more gets several.
inline constexpr int kMaxRenderFrames = 1024;

// The time each piece of a request stands for. The stream asks for all of it at once; the
// pieces after the first are timed as if asked for one after another at the sample rate,
// the way they will be heard. Timed the moment each is rendered, the later pieces of a
// request larger than usual (the one after a stall) would look like sound asked for early,
// and the song's clock map would move all later notes by as much.
class RequestClock {
public:
    void start(std::int64_t nowUs) {
        startUs_ = nowUs;
        frames_ = 0;
    }
    std::int64_t piece(std::int64_t nowUs, int frames, int sampleRate) {
        if (startUs_ < 0 || sampleRate <= 0) return nowUs;  // a stream that does not say
        const std::int64_t at = startUs_ + frames_ * 1'000'000 / sampleRate;
        frames_ += frames;
        return at;
    }

private:
    std::int64_t startUs_ = -1;
    std::int64_t frames_ = 0;
};

// Makes the calling thread a real-time thread if the system lets this process (root, or
// RLIMIT_RTPRIO); otherwise raises its priority as far as allowed. Says which it got.
enum class ThreadPriority { RealTime, Raised, Normal };
ThreadPriority makeAudioThread();

class AudioOutput final : private AudioRenderer {
public:
    static constexpr int kMaxSources = 4;

    // Opens the output the settings name, falling back to ALSA's default device. Returns
    // nullptr with `error` set when nothing opens. `memory` keeps the learned buffer per
    // output (may be null: nothing is remembered).
    static std::shared_ptr<AudioOutput> open(const SoundSettings& settings, std::shared_ptr<LatencyMemory> memory,
                                             std::string& error);
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // A source starts sounding with the next piece the stream asks for. detach() returns
    // once the stream no longer touches it (waiting out at most the piece under way).
    bool attach(AudioSource* source);
    void detach(AudioSource* source);
    // Any thread, after giving a source sound that should start at once (a key's note), or
    // anything to do: an output that stands still runs again.
    void wake() {
        if (stream_) stream_->wake();
    }
    // Whether a source's late sound (AudioSource::addLate) is heard before the buffer ends.
    bool rewrites() const { return stream_ && stream_->rewrites(); }
    // How much of what was rendered is kept, to be overwritten by sound that starts late.
    static constexpr int kHistoryFrames = 8192;

    const std::string& driver() const { return driver_; }  // "pulseaudio", "alsa", ...
    int sampleRate() const { return sampleRate_; }
    int bufferFrames() const;
    double bufferMs() const { return bufferFrames() * 1000.0 / sampleRate_; }
    bool tuned() const { return tuned_; }
    std::uint64_t underruns() const;
    // Wake-ups of the stream's thread that nearly ran the buffer dry (StallWatch).
    std::uint64_t closeCalls() const { return closeCalls_.load(std::memory_order_relaxed); }
    // Whether the stream stands still: after the settings' idleAfterMs with nothing
    // sounding and nothing waiting, a stream that can (the sound server's, ALSA's) stops
    // asking for sound, and costs no processor time, until something is played.
    bool standingStill() const { return still_.load(std::memory_order_acquire); }
    // How often the stream's thread has asked the sources for anything so far (any
    // thread): it stays the same while the stream stands still.
    std::uint64_t pieces() const { return renders_.load(std::memory_order_relaxed); }

private:
    AudioOutput() = default;
    void render(float* left, float* right, int frames) override;
    void requestStarts() override;
    void queueGrew(int frames) override {
        if (frames > 0) grownFrames_.fetch_add(frames);
    }
    void ranDry() override { ranDry_ = true; }
    bool wantsRewrite() override;
    int rewrite(float* left, float* right, int frames) override;
    bool idle() override;
    void standsStill() override { still_.store(true, std::memory_order_release); }
    void resumed() override;
    void supervise();
    void watchSizes();

    std::unique_ptr<AudioStream> stream_;
    std::string driver_, outputName_;
    int sampleRate_ = 48000;
    bool tuned_ = false;
    std::shared_ptr<LatencyMemory> memory_;
    std::shared_ptr<OutputLevel> level_;   // none: full level
    OutputLevel::Follower levelFollower_;  // the stream's thread's own
    std::unique_ptr<LatencyTuner> tuner_;
    SteadyClock clock_;

    std::array<std::atomic<AudioSource*>, kMaxSources> sources_{};
    std::atomic<bool> rendering_{false};
    std::atomic<std::uint64_t> renders_{0};
    std::atomic<std::int64_t> lastSoundUs_{0};            // when the mix last held sound, or the stream (re)started
    std::int64_t idleUs_ = 0;                             // 0: never stand still
    std::atomic<bool> still_{false};                      // the stream stands still
    StallWatch stallWatch_;                               // the stream's thread's own
    RequestClock requestClock_;                           // likewise
    std::atomic<int> watchedBuffer_{0}, watchedWake_{0};  // 0: not watching yet
    std::atomic<std::uint64_t> closeCalls_{0};
    std::atomic<std::int64_t> longestWaitUs_{0};  // between two requests, since the supervisor last looked
    std::atomic<int> grownFrames_{0};             // queued sound added, not yet told to the sources
    // The stream's thread's own: an underrun not yet told to the sources.
    bool ranDry_ = false;
    // The stream's thread's own: the mix as written, the last kHistoryFrames of it.
    std::vector<float> historyLeft_, historyRight_, lateLeft_, lateRight_;
    std::int64_t historyEnd_ = 0;  // frames rendered so far
    std::mutex attachMutex_;       // between attaching threads only; never taken by the stream

    std::thread supervisor_;
    std::mutex supervisorMutex_;
    std::condition_variable supervisorWake_;
    bool stopping_ = false;
};

// ---- the streams behind AudioOutput, one per kind of device ----------------------------

struct StreamRequest {
    std::string device;  // empty: the default one
    int sampleRate = 48000;
    int frames = 256;  // the buffer wanted at the start
    int maxFrames = 2400;
    AudioRenderer* renderer = nullptr;
};

// A stream to the sound server, or nullptr (`name` then says why) when none answers.
// On success `name` names the sink the server chose.
std::unique_ptr<AudioStream> openPulseStream(const StreamRequest& request, std::string& name);
// A stream to an ALSA device, or nullptr. On success `name` is the device.
std::unique_ptr<AudioStream> openAlsaStream(const StreamRequest& request, std::string& name);
// Raw 16-bit stereo into the file `request.device`, in real time.
std::unique_ptr<AudioStream> openFileStream(const StreamRequest& request, const SoundSettings& settings);
// One of FluidSynth's own drivers (jack, oss, sdl2) with the settings' buffer. Through JACK
// its ports are kJackClientName:left and :right, connected to the system's playback ports.
std::unique_ptr<AudioStream> openFluidDriverStream(const StreamRequest& request, const SoundSettings& settings,
                                                   const std::string& driver);
inline constexpr const char* kJackClientName = "varnel-keyboard";

// The sample rate of the JACK server that runs (the one $JACK_DEFAULT_SERVER names), or
// nothing when none does. JACK plays at its server's rate, which a synthesizer must render
// at to sound in tune.
std::optional<int> jackServerSampleRate();
// Settings for the output they name: through JACK, the server's rate unless the user chose
// one (VARNEL_SAMPLE_RATE). Called before any synthesizer starts.
void followAudioServer(SoundSettings& settings);

// How a buffer of `frames` (the whole latency, the sink's own included) is asked of the
// sound server. With ADJUST_LATENCY the server asks the sink for half of the whole less two
// requests and keeps the rest queued for us, so when a request is due only half is queued.
// A sink that runs at less than that share (another client asked it for less; `sinkFrames`
// as the sink says, -1 when not known) leaves part of it empty: then the whole is asked so
// that our own part plus the sink's latency is `frames`, and a stall of the server finds
// that much more sound waiting.
struct PulseBuffer {
    int whole;    // the stream's target length, in frames
    int request;  // how much the server asks for at a time: a quarter of `frames`
    int ours;     // what the server keeps queued for us at most: whole less the sink's share
};
inline constexpr int kSinkSlackFrames = 48;  // 1 ms at 48 kHz: closer than this, no change
inline PulseBuffer pulseBuffer(int frames, int sinkFrames) {
    const int request = frames / 4 > 32 ? frames / 4 : 32;
    const int share = (frames - 2 * request > 0 ? frames - 2 * request : 0) / 2;
    if (sinkFrames < 0 || sinkFrames + kSinkSlackFrames >= share) return {frames, request, frames - share};
    const int whole = 2 * (frames - request - sinkFrames);
    return {whole, request, whole - (whole - 2 * request) / 2};
}

// Interleaves a stereo piece into `out`.
inline void interleave(const float* left, const float* right, int frames, float* out) {
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

}  // namespace varnel::sound
