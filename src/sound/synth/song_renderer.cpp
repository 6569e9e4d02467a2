#include "sound/synth/song_renderer.h"

#include <fluidsynth.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/midi_output.h"
#include "sound/output/sound_file.h"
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
    if (soundFont.empty() || !fluid_is_soundfont(soundFont.c_str()) ||
        fluid_synth_sfload(fluid.synth, soundFont.c_str(), 1) == FLUID_FAILED)
        return {false, "内置合成器的音色库“" + soundFont + "”无法读取"};
    if (song.program >= 0 && song.program <= 127)
        fluid_synth_program_change(fluid.synth, MidiOutput::kChannel, song.program);

    files::AtomicFile file(path);
    if (file.fd() < 0) return {false, file.error()};
    SoundFileWriter out(file.fd(), kind, rate);
    if (!out.ok()) return {false, out.error()};

    std::vector<float> block(2 * kBlockFrames);
    std::int64_t at = 0;
    // The share done is told by the song's time; the tail is counted as one more second.
    const double expected = static_cast<double>(endFrame + frameAt(1000));
    bool stopped = false;
    float loudest = 0;
    auto render = [&](std::int64_t frames) {
        while (frames > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(frames, kBlockFrames));
            fluid_synth_write_float(fluid.synth, n, block.data(), 0, 2, block.data(), 1, 2);
            if (!out.write(block.data(), n)) return false;
            loudest = 0;
            for (int i = 0; i < 2 * n; ++i) loudest = std::max(loudest, std::abs(block[static_cast<std::size_t>(i)]));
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
    if (stopped) return {false, {}};
    if (!written || !out.finish()) return {false, out.error()};
    const files::WriteResult committed = file.commit();
    if (committed.ok) progress(1.0);
    return committed;
}

}  // namespace varnel::sound
