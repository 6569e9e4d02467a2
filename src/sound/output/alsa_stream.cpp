// The stream straight to an ALSA device, for machines without a sound server. The device's
// buffer is as large as the largest size we may want, and our thread keeps only the wanted
// amount of sound in it, so growing needs no new set-up and drops nothing. A device that is
// itself a program (a sound server's plugin) cannot say how much it holds: it gets the size
// asked for, kept full, and is not tuned. When nothing has sounded for a while the device is
// stopped, and the thread sleeps until something is played.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "sound/output/audio_output.h"

namespace varnel::sound {

namespace {

class AlsaStream final : public AudioStream {
public:
    ~AlsaStream() override {
        stop_.store(true);
        wake();
        if (thread_.joinable()) thread_.join();
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
        }
    }

    bool open(const StreamRequest& request, std::string& name) {
        renderer_ = request.renderer;
        name = request.device.empty() ? "default" : request.device;
        if (snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            pcm_ = nullptr;
            return false;
        }
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = static_cast<unsigned>(request.sampleRate);
        // Small periods: the thread wakes often and tops the buffer up in small pieces.
        const snd_pcm_type_t type = snd_pcm_type(pcm_);
        plugin_ = type == SND_PCM_TYPE_IOPLUG || type == SND_PCM_TYPE_EXTPLUG;
        snd_pcm_uframes_t period = plugin_ ? static_cast<snd_pcm_uframes_t>(std::max(64, request.frames / 2)) : 64;
        snd_pcm_uframes_t buffer = plugin_ ? static_cast<snd_pcm_uframes_t>(std::max(request.frames, 128))
                                           : static_cast<snd_pcm_uframes_t>(request.maxFrames) + 4 * period;
        if (snd_pcm_hw_params_any(pcm_, hw) < 0 ||
            snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_channels(pcm_, hw, 2) < 0 || snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1) < 0 ||
            snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0) < 0)
            return false;  // a rate other than the synthesizer's would put every note out of tune
        if (snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT) == 0) {
            floats_ = true;
        } else if (snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16) < 0) {
            return false;
        }
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
        if (snd_pcm_hw_params(pcm_, hw) < 0) return false;
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        period_ = static_cast<int>(period);
        buffer_ = static_cast<int>(buffer);
        // Two periods is the least a device can play from without running dry at once.
        minimum_ = std::min(2 * period_, buffer_);
        target_.store(plugin_ ? buffer_ : std::clamp(request.frames, minimum_, buffer_));

        left_.assign(kMaxRenderFrames, 0.0f);
        right_.assign(kMaxRenderFrames, 0.0f);
        interleaved_.assign(2 * kMaxRenderFrames, 0.0f);
        shorts_.assign(2 * kMaxRenderFrames, 0);
        if (!applyTarget(target_.load())) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    int bufferFrames() const override { return target_.load(); }
    int wakeFrames() const override { return period_; }
    bool reportsUnderruns() const override { return !plugin_; }
    int minimumFrames() const override { return minimum_; }
    void setBufferFrames(int frames) override {
        if (!plugin_) target_.store(std::clamp(frames, minimum_, buffer_));
    }
    void wake() override {
        if (woken_.exchange(true)) return;
        woken_.notify_one();
    }

private:
    // Wakes the thread once the sound in the buffer has fallen a period below the target,
    // and starts the device once the target is in it.
    bool applyTarget(int target) {
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        const auto availMin = static_cast<snd_pcm_uframes_t>(std::max(period_, buffer_ - target + period_));
        return snd_pcm_sw_params_current(pcm_, sw) == 0 &&
               snd_pcm_sw_params_set_avail_min(pcm_, sw, std::min<snd_pcm_uframes_t>(availMin, buffer_)) == 0 &&
               snd_pcm_sw_params_set_start_threshold(pcm_, sw, static_cast<snd_pcm_uframes_t>(target)) == 0 &&
               snd_pcm_sw_params(pcm_, sw) == 0;
    }

    void recover(int err) {
        // -EPIPE is the underrun itself; a suspended device (-ESTRPIPE) is one as well.
        underruns_.fetch_add(1, std::memory_order_relaxed);
        renderer_->ranDry();
        if (err == -ESTRPIPE)
            for (int i = 0; i < 50 && snd_pcm_resume(pcm_) == -EAGAIN; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        snd_pcm_prepare(pcm_);
    }

    bool writeFrames(int frames) {
        renderer_->requestStarts();
        while (frames > 0) {
            const int n = std::min(frames, kMaxRenderFrames);
            renderer_->render(left_.data(), right_.data(), n);
            interleave(left_.data(), right_.data(), n, interleaved_.data());
            const void* data = interleaved_.data();
            if (!floats_) {
                for (int i = 0; i < 2 * n; ++i)
                    shorts_[i] = static_cast<short>(std::clamp(interleaved_[i], -1.0f, 1.0f) * 32767.0f);
                data = shorts_.data();
            }
            int done = 0;
            while (done < n) {
                const char* at = static_cast<const char*>(data) + done * (floats_ ? 8 : 4);
                const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, at, static_cast<snd_pcm_uframes_t>(n - done));
                if (w == -EAGAIN) continue;
                if (w < 0) {
                    recover(static_cast<int>(w));
                    return false;
                }
                done += static_cast<int>(w);
            }
            frames -= n;
        }
        return true;
    }

    void run() {
        makeAudioThread();
        int applied = target_.load();
        while (!stop_.load()) {
            const int target = target_.load();
            if (target != applied && applyTarget(target)) applied = target;
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
            if (avail < 0) {
                recover(static_cast<int>(avail));
                continue;
            }
            const int filled = buffer_ - static_cast<int>(std::min<snd_pcm_sframes_t>(avail, buffer_));
            if (filled < target) {
                writeFrames(target - filled);
                continue;
            }
            // Cleared before asking: a wake after the answer is not lost.
            woken_.store(false);
            if (renderer_->idle()) {
                standStill();
                continue;
            }
            if (snd_pcm_wait(pcm_, 50) < 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) recover(-EPIPE);
        }
    }

    // What is queued is silence: dropped, and the device stopped until something is
    // played. It starts again once the buffer's target is written.
    void standStill() {
        snd_pcm_drop(pcm_);
        renderer_->standsStill();
        woken_.wait(false);
        snd_pcm_prepare(pcm_);
        renderer_->resumed();
    }

    AudioRenderer* renderer_ = nullptr;
    snd_pcm_t* pcm_ = nullptr;
    bool plugin_ = false;
    bool floats_ = false;
    int period_ = 64, buffer_ = 0, minimum_ = 128;
    std::atomic<int> target_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> woken_{false};  // something to play since the thread last looked
    std::thread thread_;
    std::vector<float> left_, right_, interleaved_;
    std::vector<short> shorts_;
};

}  // namespace

std::unique_ptr<AudioStream> openAlsaStream(const StreamRequest& request, std::string& name) {
    auto stream = std::make_unique<AlsaStream>();
    if (!stream->open(request, name)) return nullptr;
    return stream;
}

}  // namespace varnel::sound
