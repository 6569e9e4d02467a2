#include "sound/synth/song_renderer.h"

#include <fluidsynth.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi_output.h"
#include "sound/output/sound_file.h"
#include "sound/synth/fluid_library.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_settings.h"

namespace varnel::sound {

namespace {

struct Fluid {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~Fluid() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

// The render yields to the keyboard: the thread that runs it is lowered for as long as it
// does, so the sound of the keys and the window come first on a busy machine.
class LowerPriority {
public:
    LowerPriority() : tid_(static_cast<id_t>(::gettid())) {
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, tid_);
        if (errno == 0 && ::setpriority(PRIO_PROCESS, tid_, std::min(now + 10, 19)) == 0) old_ = now;
    }
    ~LowerPriority() {
        // Raising it back may be refused to an unprivileged user; the thread then stays low.
        if (lowered()) ::setpriority(PRIO_PROCESS, tid_, old_);
    }

private:
    bool lowered() const { return old_ != kUnset; }
    static constexpr int kUnset = 100;
    id_t tid_;
    int old_ = kUnset;
};

// FLAC and Vorbis take as long to encode as the synthesizer takes to play, or longer: the
// blocks are encoded on a thread of their own, a few behind the synthesizer, so a save takes
// as long as the slower of the two rather than both together.
class Encoder {
public:
    explicit Encoder(SoundFileWriter& out) : out_(out), thread_([this] { run(); }) {}
    ~Encoder() { close(); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // False once a write failed (out's error says why): nothing more is taken.
    bool push(std::vector<float> block) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kDepth || failed_; });
        if (failed_) return false;
        queue_.push_back(std::move(block));
        work_.notify_one();
        return true;
    }
    // Waits until every block taken is written; false when a write failed.
    bool close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_one();
        if (thread_.joinable()) thread_.join();
        return !failed_;
    }

private:
    static constexpr std::size_t kDepth = 8;
    void run() {
        LowerPriority lower;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;
            std::vector<float> block = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
            lock.unlock();
            const bool written = out_.write(block.data(), static_cast<long>(block.size() / 2));
            lock.lock();
            if (!written) {
                failed_ = true;
                queue_.clear();
                room_.notify_all();
                return;
            }
        }
    }

    SoundFileWriter& out_;
    std::mutex mutex_;
    std::condition_variable work_, room_;
    std::deque<std::vector<float>> queue_;
    bool closed_ = false, failed_ = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

std::string hours(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds / 3600);
    return text;
}

}  // namespace

files::WriteResult SongRenderer::write(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                                       const std::function<bool(double)>& progress) {
    if (!progress(0.0)) return {false, {}};
    LowerPriority lower;
    const int rate = settings_.sampleRate;
    const auto frameAt = [rate](std::int64_t ms) { return ms * rate / 1000; };
    const std::int64_t endFrame = frameAt(std::max<std::int64_t>(song.endMs, 0));
    const std::int64_t lastFrame = endFrame + frameAt(kMaxTailMs);
    if (kind == SoundFileKind::Wav && lastFrame * 4 + 44 > SoundFileWriter::kMaxWavBytes)
        return {false, "乐曲太长（约 " + hours(double(song.endMs) / 1000) +
                           " 小时），WAV 文件放不下；请存为 FLAC 或 Ogg Vorbis 文件"};

    if (!fluidSynthAvailable()) return {false, std::string("内置合成器无法启动：缺少程序库 ") + kFluidSynthLibrary};
    silenceFluidMessages();
    Fluid fluid;
    fluid.settings = new_fluid_settings();
    if (fluid.settings) {
        applyBuiltInSynthSettings(fluid.settings, rate);
        // One instrument plays: only its samples are read, not the whole SoundFont. The
        // sound is the same; a large SoundFont loads in a fraction of the time and memory.
        fluid_settings_setint(fluid.settings, "synth.dynamic-sample-loading", 1);
        fluid.synth = new_fluid_synth(fluid.settings);
    }
    if (!fluid.synth) return {false, "内置合成器无法启动"};
    const std::string& soundFont = settings_.soundFont;
    // Read without giving every channel its default instrument: with samples read as presets
    // are selected, that would read the piano and the drum kit as well (some 18 MB with a
    // large SoundFont) for a song that plays one instrument on one channel.
    if (soundFont.empty() || !fluid_is_soundfont(soundFont.c_str()) ||
        fluid_synth_sfload(fluid.synth, soundFont.c_str(), 0) == FLUID_FAILED)
        return {false, "内置合成器的音色库“" + soundFont + "”无法读取"};
    // A song without an instrument of its own plays the channel's default, program 0.
    fluid_synth_program_change(fluid.synth, MidiOutput::kChannel,
                               song.program >= 0 && song.program <= 127 ? song.program : 0);

    files::AtomicFile file(path);
    if (file.fd() < 0) return {false, file.error()};
    SoundFileWriter out(file.fd(), kind, rate);
    if (!out.ok()) return {false, out.error()};

    Encoder encoder(out);
    std::int64_t at = 0;
    // The share done is told by the song's time; the tail is counted as one more second.
    const double expected = static_cast<double>(endFrame + frameAt(1000));
    bool stopped = false;
    float loudest = 0;
    auto render = [&](std::int64_t frames) {
        while (frames > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(frames, kBlockFrames));
            std::vector<float> block(static_cast<std::size_t>(2 * n));
            fluid_synth_write_float(fluid.synth, n, block.data(), 0, 2, block.data(), 1, 2);
            loudest = 0;
            for (float v : block) loudest = std::max(loudest, std::abs(v));
            if (!encoder.push(std::move(block))) return false;
            at += n;
            frames -= n;
            if (!progress(std::min(0.99, static_cast<double>(at) / expected))) {
                stopped = true;
                return false;
            }
        }
        return true;
    };
    auto play = [&](const SongPerformance::Event& e) {
        // FluidSynth starts an event at the first of its 64-frame blocks it renders after
        // it: at most 1.3 ms after its time at 48 kHz, as in the keyboard's own engine.
        if (e.on)
            fluid_synth_noteon(fluid.synth, MidiOutput::kChannel, e.note, MidiOutput::kVelocity);
        else
            fluid_synth_noteoff(fluid.synth, MidiOutput::kChannel, e.note);
    };

    std::size_t next = 0;
    const auto& events = song.events;
    bool written = true;
    while (written) {
        while (next < events.size() && frameAt(events[next].ms) <= at) play(events[next++]);
        if (at >= endFrame) break;
        const std::int64_t until = next < events.size() ? std::min(endFrame, frameAt(events[next].ms)) : endFrame;
        written = render(until - at);
    }
    // The last note's release and the reverb, until they are quiet.
    while (written && at < lastFrame) {
        written = render(std::min<std::int64_t>(kBlockFrames, lastFrame - at));
        if (fluid_synth_get_active_voice_count(fluid.synth) == 0 && loudest < kQuiet) break;
    }
    const bool encoded = encoder.close();
    if (stopped) return {false, {}};
    if (!written || !encoded || !out.finish()) return {false, out.error()};
    const files::WriteResult committed = file.commit();
    if (committed.ok) progress(1.0);
    return committed;
}

}  // namespace varnel::sound
