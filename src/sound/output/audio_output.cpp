#include "sound/output/audio_output.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace varnel::sound {

namespace {

// Above the desktop, below the sound server's own threads and the kernel's interrupt
// threads (50): the synthesizer must be fed in time, but the server mixes what it gets.
constexpr int kRealTimePriority = 10;
// The tuner is told the underrun count this often.
constexpr auto kSupervisePeriod = std::chrono::milliseconds(100);
// Below this the mix counts as silence (-80 dB).
constexpr float kSilence = 1e-4f;
constexpr std::int64_t kQuietUs = 1'000'000;

}  // namespace

ThreadPriority makeAudioThread() {
    sched_param param{};
    param.sched_priority = kRealTimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return ThreadPriority::RealTime;
    // Without the right to real time, the nicest priority the limits allow still keeps the
    // thread ahead of ordinary work.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    for (int nice = -11; nice < 0; ++nice)
        if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return ThreadPriority::Raised;
    return ThreadPriority::Normal;
}

std::shared_ptr<AudioOutput> AudioOutput::open(const SoundSettings& settings, std::shared_ptr<LatencyMemory> memory,
                                               std::string& error) {
    std::shared_ptr<AudioOutput> out(new AudioOutput());
    out->sampleRate_ = settings.sampleRate;
    out->memory_ = std::move(memory);
    out->level_ = settings.level;
    out->idleUs_ = std::max(settings.idleAfterMs, 0) * std::int64_t{1000};
    out->historyLeft_.assign(kHistoryFrames, 0.0f);
    out->historyRight_.assign(kHistoryFrames, 0.0f);
    out->lateLeft_.assign(kHistoryFrames, 0.0f);
    out->lateRight_.assign(kHistoryFrames, 0.0f);

    const int rate = settings.sampleRate;
    StreamRequest request;
    request.sampleRate = rate;
    request.frames =
        settings.bufferPinned ? settings.periodSize * settings.periods : bufferFramesFor(kLowBufferMs, rate);
    request.maxFrames = std::max(request.frames, bufferFramesFor(kMaxBufferMs, rate));
    request.renderer = out.get();

    // A sound server that was found but does not answer (a stale socket) should not leave
    // the keyboard mute while ALSA could still play: ALSA is the last resort.
    std::vector<std::string> drivers{settings.audioDriver};
    if (settings.audioDriver != "alsa") drivers.emplace_back("alsa");
    std::string tried;
    for (const std::string& driver : drivers) {
        request.device = driver == settings.audioDriver ? settings.audioDevice : std::string();
        std::string name;
        if (driver == "pulseaudio")
            out->stream_ = openPulseStream(request, name);
        else if (driver == "alsa")
            out->stream_ = openAlsaStream(request, name);
        else if (driver == "file")
            out->stream_ = openFileStream(request, settings);
        else
            out->stream_ = openFluidDriverStream(request, settings, driver);
        if (out->stream_) {
            out->driver_ = driver;
            out->outputName_ =
                driver + " " + (name.empty() ? (request.device.empty() ? "default" : request.device) : name);
            break;
        }
        tried += (tried.empty() ? "" : ", ") + driver;
    }
    if (!out->stream_) {
        error = "no audio output (" + tried + ")";
        return nullptr;
    }

    LatencyTuner::Options options;
    options.sampleRate = rate;
    options.minFrames = out->stream_->minimumFrames();
    options.lowFrames = bufferFramesFor(kLowBufferMs, rate);
    options.maxFrames = bufferFramesFor(kMaxBufferMs, rate);
    // A key skips this output's buffer: it can start where nothing clicks.
    if (out->stream_->rewrites()) options.firstFrames = options.maxFrames;
    if (settings.bufferPinned || !out->stream_->reportsUnderruns()) options.pinnedFrames = out->stream_->bufferFrames();
    out->tuned_ = !options.pinnedFrames;
    out->tuner_ = std::make_unique<LatencyTuner>(options, out->outputName_, out->memory_.get(), out->clock_);
    if (out->tuner_->frames() != out->stream_->bufferFrames()) out->stream_->setBufferFrames(out->tuner_->frames());
    out->tuner_->accepted(out->stream_->bufferFrames());

    std::fprintf(stderr, "varnel: sound through %s: %.1f ms buffer (%d frames at %d Hz), %s\n",
                 out->outputName_.c_str(), out->bufferMs(), out->bufferFrames(), rate,
                 out->tuned_             ? "grows if the sound breaks up"
                 : settings.bufferPinned ? "as set by VARNEL_AUDIO_PERIOD_SIZE and VARNEL_AUDIO_PERIODS"
                                         : "fixed for this driver");
    // Silence is counted from the start: a keyboard nobody plays stands still as soon.
    out->lastSoundUs_.store(out->clock_.nowUs());
    if (out->tuned_) {
        out->watchSizes();
        out->supervisor_ = std::thread([o = out.get()] { o->supervise(); });
    }
    return out;
}

AudioOutput::~AudioOutput() {
    if (supervisor_.joinable()) {
        {
            std::lock_guard lock(supervisorMutex_);
            stopping_ = true;
        }
        supervisorWake_.notify_all();
        still_.store(false);
        still_.notify_all();
        supervisor_.join();
    }
    stream_.reset();  // its thread stops before the sources could go
}

void AudioOutput::supervise() {
    std::unique_lock lock(supervisorMutex_);
    std::uint64_t seen = 0;
    std::int64_t waitUs = 0;
    bool holding = false;
    while (!supervisorWake_.wait_for(lock, kSupervisePeriod, [this] { return stopping_; })) {
        // A stream that stands still has nothing to tell: wait until it runs again.
        if (still_.load(std::memory_order_acquire)) {
            lock.unlock();
            still_.wait(true, std::memory_order_acquire);
            lock.lock();
            continue;
        }
        // Close calls count like underruns: the buffer grows before a click is heard.
        const std::uint64_t count = stream_->underruns() + closeCalls();
        waitUs = std::max(waitUs, longestWaitUs_.exchange(0, std::memory_order_relaxed));
        // An underrun can be reported before the stream's next request shows how long the
        // stall behind it was: a new one waits a round for that.
        if (count != seen && !holding) {
            holding = true;
            continue;
        }
        holding = false;
        seen = count;
        const int wanted = tuner_->update(count, static_cast<int>(waitUs * sampleRate_ / 1'000'000));
        waitUs = 0;
        const int now = stream_->bufferFrames();
        // A sound server throws away what no longer fits a smaller buffer: a shrink waits
        // for a quiet moment, where there is nothing to lose.
        const bool quiet = clock_.nowUs() - lastSoundUs_.load(std::memory_order_relaxed) > kQuietUs;
        if (wanted > now || (wanted < now && quiet)) {
            stream_->setBufferFrames(wanted);
            tuner_->accepted(stream_->bufferFrames());
            watchSizes();
            if (stream_->bufferFrames() > now) grownFrames_.fetch_add(stream_->bufferFrames() - now);
        }
    }
}

void AudioOutput::watchSizes() {
    watchedWake_.store(stream_->wakeFrames(), std::memory_order_relaxed);
    watchedBuffer_.store(stream_->bufferFrames(), std::memory_order_relaxed);
}

int AudioOutput::bufferFrames() const { return stream_ ? stream_->bufferFrames() : 0; }

std::uint64_t AudioOutput::underruns() const { return stream_ ? stream_->underruns() : 0; }

bool AudioOutput::attach(AudioSource* source) {
    std::lock_guard lock(attachMutex_);
    for (auto& slot : sources_) {
        if (slot.load() == nullptr) {
            slot.store(source);
            wake();  // an output that stands still runs again for it
            return true;
        }
    }
    return false;
}

void AudioOutput::detach(AudioSource* source) {
    std::lock_guard lock(attachMutex_);
    bool found = false;
    for (auto& slot : sources_) {
        if (slot.load() == source) {
            slot.store(nullptr);
            found = true;
        }
    }
    // The stream sets rendering_ before it reads the slots: once the piece under way (if
    // any) is finished, the stream either never saw the source or is done with it.
    if (!found) return;
    const std::uint64_t piece = renders_.load();
    while (rendering_.load() && renders_.load() == piece) std::this_thread::yield();
}

void AudioOutput::render(float* left, float* right, int frames) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    const std::int64_t now = clock_.nowUs();
    if (const int buffer = watchedBuffer_.load(std::memory_order_relaxed); buffer > 0) {
        if (stallWatch_.piece(now, buffer, watchedWake_.load(std::memory_order_relaxed), sampleRate_))
            closeCalls_.fetch_add(1, std::memory_order_relaxed);
        // The supervisor takes the longest wait now and then (exchanging it for 0).
        const std::int64_t wait = stallWatch_.lastWaitUs();
        std::int64_t longest = longestWaitUs_.load(std::memory_order_relaxed);
        while (wait > longest && !longestWaitUs_.compare_exchange_weak(longest, wait, std::memory_order_relaxed)) {}
    }
    const std::int64_t pieceUs = requestClock_.piece(now, frames, sampleRate_);
    rendering_.store(true);
    const int grown = grownFrames_.exchange(0);
    const bool lost = std::exchange(ranDry_, false);
    for (auto& slot : sources_) {
        if (AudioSource* source = slot.load()) {
            if (lost) source->soundWasLost();
            if (grown > 0) source->bufferGrew(grown);
            source->addTo(left, right, frames, pieceUs);
        }
    }
    if (level_) levelFollower_.process(*level_, left, right, frames, sampleRate_);
    for (int i = 0; i < frames; ++i) {
        if (std::abs(left[i]) > kSilence || std::abs(right[i]) > kSilence) {
            lastSoundUs_.store(now, std::memory_order_relaxed);
            break;
        }
    }
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>((historyEnd_ + i) % kHistoryFrames);
        historyLeft_[at] = left[i];
        historyRight_[at] = right[i];
    }
    historyEnd_ += frames;
    renders_.fetch_add(1);
    rendering_.store(false);
}

bool AudioOutput::idle() {
    if (idleUs_ <= 0 || clock_.nowUs() - lastSoundUs_.load(std::memory_order_relaxed) < idleUs_) return false;
    // The sources are asked under the same flag as a render, which detach() waits for.
    rendering_.store(true);
    bool waiting = false;
    for (const auto& slot : sources_) {
        if (const AudioSource* source = slot.load(); source && (source->busy() || source->hasLateSound())) {
            waiting = true;
            break;
        }
    }
    renders_.fetch_add(1);
    rendering_.store(false);
    return !waiting;
}

void AudioOutput::resumed() {
    // The time the stream stood still was no stall, and the next stretch of silence
    // counts from now. What is rendered from now on is heard that much later: the sources
    // learn their clock afresh, as after running dry.
    stallWatch_ = StallWatch{};
    ranDry_ = true;
    lastSoundUs_.store(clock_.nowUs(), std::memory_order_relaxed);
    still_.store(false, std::memory_order_release);
    still_.notify_all();
}

void AudioOutput::requestStarts() { requestClock_.start(clock_.nowUs()); }

bool AudioOutput::wantsRewrite() {
    // The sources are asked under the same flag as a render: detach() waits for it, so a
    // source is never asked once its detach() has returned and its owner may free it.
    rendering_.store(true);
    bool wanted = false;
    for (const auto& slot : sources_) {
        if (const AudioSource* source = slot.load(); source && source->hasLateSound()) {
            wanted = true;
            break;
        }
    }
    renders_.fetch_add(1);
    rendering_.store(false);
    return wanted;
}

int AudioOutput::rewrite(float* left, float* right, int frames) {
    frames = static_cast<int>(std::clamp<std::int64_t>(frames, 0, std::min<std::int64_t>(kHistoryFrames, historyEnd_)));
    std::fill_n(lateLeft_.begin(), frames, 0.0f);
    std::fill_n(lateRight_.begin(), frames, 0.0f);
    const std::int64_t now = clock_.nowUs();
    rendering_.store(true);
    bool added = false;
    for (auto& slot : sources_)
        if (AudioSource* source = slot.load())
            added |= source->addLate(lateLeft_.data(), lateRight_.data(), frames, now);
    renders_.fetch_add(1);
    rendering_.store(false);
    if (!added || frames == 0) return 0;
    // What is added now takes the level the output has now; the level glides slowly
    // enough that the few milliseconds in question make no difference.
    const auto gain = static_cast<float>(level_ ? levelFollower_.gain(*level_) : 1.0);
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>((historyEnd_ - frames + i) % kHistoryFrames);
        historyLeft_[at] += gain * lateLeft_[i];
        historyRight_[at] += gain * lateRight_[i];
        left[i] = historyLeft_[at];
        right[i] = historyRight_[at];
    }
    lastSoundUs_.store(now, std::memory_order_relaxed);
    return frames;
}

}  // namespace varnel::sound
