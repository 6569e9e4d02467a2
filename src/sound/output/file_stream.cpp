// The "file" output: the sound written to a file (raw 16-bit stereo) as it plays, in real
// time, for machines with no sound at all and for listening to a session afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sound/output/audio_output.h"

namespace varnel::sound {

namespace {

class FileStream final : public AudioStream {
public:
    ~FileStream() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool open(const StreamRequest& request, const SoundSettings& settings) {
        renderer_ = request.renderer;
        rate_ = request.sampleRate;
        frames_ = std::clamp(settings.periodSize, 1, kMaxRenderFrames);
        const std::string path = request.device.empty() ? "fluidsynth.raw" : request.device;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    int bufferFrames() const override { return frames_; }
    void setBufferFrames(int) override {}
    bool reportsUnderruns() const override { return false; }

private:
    void run() {
        std::vector<float> left(frames_), right(frames_);
        std::vector<short> out(2 * static_cast<std::size_t>(frames_));
        const auto piece = std::chrono::microseconds(1'000'000LL * frames_ / rate_);
        auto due = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            renderer_->requestStarts();
            renderer_->render(left.data(), right.data(), frames_);
            for (int i = 0; i < frames_; ++i) {
                out[2 * i] = static_cast<short>(std::clamp(left[i], -1.0f, 1.0f) * 32767.0f);
                out[2 * i + 1] = static_cast<short>(std::clamp(right[i], -1.0f, 1.0f) * 32767.0f);
            }
            if (::write(fd_, out.data(), out.size() * sizeof(short)) < 0) {
                // A full disk: keep the pace, the sound is lost either way.
            }
            due += piece;
            // After a stall, go on from now rather than rushing to catch up.
            if (std::chrono::steady_clock::now() - due > std::chrono::milliseconds(250))
                due = std::chrono::steady_clock::now();
            std::this_thread::sleep_until(due);
        }
    }

    AudioRenderer* renderer_ = nullptr;
    int rate_ = 48000, frames_ = 128, fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioStream> openFileStream(const StreamRequest& request, const SoundSettings& settings) {
    auto stream = std::make_unique<FileStream>();
    if (!stream->open(request, settings)) return nullptr;
    return stream;
}

}  // namespace varnel::sound
