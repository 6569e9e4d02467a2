// How the synthesizer's level changes under a held note, as heard at the sound server.
//
// A held organ note (program 16, middle C) plays through the keyboard's audio output to a
// sound server while the level moves the way 软件合成器钮 moves it: a drag of one pixel
// every 10 ms, 38 pixels down and back up, then one jump from near the top to a tenth of
// full level. The sink's monitor is recorded, and the gain actually applied is recovered,
// millisecond by millisecond, by dividing the recording by an offline render of the same
// note. Run once with the level as FluidSynth's own gain ("step": it takes each change at
// the start of the next piece of sound, faded in over 64 samples) and once with the
// output's level ("glide", what the keyboard does); for each: the largest change of the
// gain within one millisecond during the drag and during the jump, and how long the jump
// takes from 10 % to 90 % (in dB).
//
// Needs a private sound server: export PULSE_SERVER=$(tools/private-pulseaudio.sh).
// Reverb and chorus are off, so that the recording is the dry note times the gain.
#include <fcntl.h>
#include <fluidsynth.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "sound/output/audio_output.h"
#include "sound/synth/fluid_messages.h"
#include "sound/output_level.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using varnel::sound::AudioOutput;
using varnel::sound::OutputLevel;
using varnel::sound::SoundSettings;

constexpr int kRate = 48000;
constexpr double kGain = 0.3;  // the built-in synthesizer's own gain
constexpr int kProgram = 16, kNote = 60, kVelocity = 100;

fluid_settings_t* newSettings() {
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", kRate);
    fluid_settings_setnum(s, "synth.gain", kGain);
    fluid_settings_setint(s, "synth.reverb.active", 0);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    return s;
}

fluid_synth_t* newOrgan(fluid_settings_t* s) {
    fluid_synth_t* synth = new_fluid_synth(s);
    if (fluid_synth_sfload(synth, varnel::bench::soundFont(), 1) == FLUID_FAILED)
        return nullptr;
    fluid_synth_program_change(synth, 0, kProgram);
    return synth;
}

// The knob's volume for a top, as a drag sets it.
int dragVolume(int top) { return static_cast<int>(std::lround((116 - top) * 1349.81)); }

// The organ as a source of the audio output.
struct Organ final : varnel::sound::AudioSource {
    fluid_synth_t* synth = nullptr;
    void addTo(float* left, float* right, int frames, std::int64_t) override {
        float* out[2] = {left, right};
        fluid_synth_process(synth, frames, 0, nullptr, 2, out);
    }
};

// Plays the note through the sound server and moves the level; `glide` false sets it as
// FluidSynth's gain, true as the output's level.
bool play(bool glide) {
    SoundSettings settings = SoundSettings::fromEnvironment();
    settings.level = std::make_shared<OutputLevel>();
    fluid_settings_t* s = newSettings();
    Organ organ;
    organ.synth = newOrgan(s);
    auto setLevel = [&](int volume) {
        const double share = volume / 65535.0;
        if (glide) settings.level->set(share);
        else fluid_synth_set_gain(organ.synth, float(kGain * OutputLevel::gainOf(share)));
    };
    std::string error;
    std::shared_ptr<AudioOutput> output;
    if (organ.synth) {
        setLevel(dragVolume(72));
        output = AudioOutput::open(settings, nullptr, error);
    }
    if (!output || !output->attach(&organ)) {
        std::fprintf(stderr, "no sound-server output (%s); set PULSE_SERVER (see the README)\n", error.c_str());
        if (organ.synth) delete_fluid_synth(organ.synth);
        delete_fluid_settings(s);
        return false;
    }
    std::this_thread::sleep_for(300ms);
    fluid_synth_noteon(organ.synth, 0, kNote, kVelocity);
    std::this_thread::sleep_for(700ms);
    auto due = std::chrono::steady_clock::now();
    auto setTop = [&](int top) {
        setLevel(dragVolume(top));
        due += 10ms;
        std::this_thread::sleep_until(due);
    };
    for (int top = 73; top <= 110; ++top) setTop(top);
    for (int top = 109; top >= 72; --top) setTop(top);
    std::this_thread::sleep_for(500ms);
    setLevel(30419);  // a tenth of full level
    std::this_thread::sleep_for(500ms);
    setLevel(65535);
    std::this_thread::sleep_for(300ms);
    output->detach(&organ);
    output.reset();
    delete_fluid_synth(organ.synth);
    delete_fluid_settings(s);
    return true;
}

std::vector<float> record(bool glide) {
    char dir[] = "/tmp/varnel-level-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    const std::string file = std::string(dir) + "/monitor.raw";
    const char* argv[] = {"parec", "-d", "nullsink.monitor", "--raw", "--format=float32le", "--rate=48000",
                          "--channels=1", "--latency-msec=20", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const bool spawned =
        posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    std::vector<float> samples;
    if (spawned) {
        // An idle sink renders long blocks; once the recorder gets sound it keeps the sink
        // at its own short latency.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream growing(file, std::ios::binary | std::ios::ate);
            if (growing && growing.tellg() > 0) break;
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
        const bool played = play(glide);
        std::this_thread::sleep_for(200ms);
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (played) {
            samples.resize(bytes.size() / sizeof(float));
            std::copy(bytes.begin(), bytes.begin() + long(samples.size() * sizeof(float)),
                      reinterpret_cast<char*>(samples.data()));
        }
    } else {
        std::fprintf(stderr, "parec is not installed (pulseaudio-utils)\n");
    }
    std::remove(file.c_str());
    ::rmdir(dir);
    return samples;
}

std::vector<float> reference(std::size_t frames) {
    fluid_settings_t* s = newSettings();
    fluid_synth_t* synth = newOrgan(s);
    std::vector<float> left(frames), right(frames);
    if (synth) {
        fluid_synth_noteon(synth, 0, kNote, kVelocity);
        fluid_synth_write_float(synth, int(frames), left.data(), 0, 1, right.data(), 0, 1);
        delete_fluid_synth(synth);
    }
    delete_fluid_settings(s);
    return left;
}

// A dropout (the server ran dry) shows in the recording as digital silence in the middle
// of a loud note, after which the stream goes on where it was: cut out, the recording is
// the stream again. (A quiet note has runs of zeros of its own: the sink keeps 16 bits.)
std::vector<float> withoutDropouts(const std::vector<float>& heard, int& dropouts) {
    std::vector<float> out;
    out.reserve(heard.size());
    dropouts = 0;
    for (std::size_t i = 0; i < heard.size();) {
        std::size_t zeros = 0;
        while (i + zeros < heard.size() && heard[i + zeros] == 0.0f) ++zeros;
        if (zeros == 0) {
            out.push_back(heard[i++]);
            continue;
        }
        float before = 0;
        for (std::size_t k = i > 200 ? i - 200 : 0; k < i; ++k) before = std::max(before, std::abs(heard[k]));
        if (zeros >= 48 && before > 0.005f && i + zeros < heard.size()) ++dropouts;
        else out.insert(out.end(), zeros, 0.0f);
        i += zeros;
    }
    return out;
}

// The gain relative to full level, in dB, for every millisecond of the stream from the
// note's start.
std::vector<double> gainCurve(const std::vector<float>& heard) {
    const auto first = [](const std::vector<float>& x) {
        return std::size_t(std::find_if(x.begin(), x.end(), [](float v) { return std::abs(v) > 1e-4f; }) - x.begin());
    };
    const std::size_t onset = first(heard);
    if (onset + kRate * 5 / 2 > heard.size()) return {};
    const std::vector<float> ref = reference(kRate * 5);
    const long refOnset = long(first(ref));
    // The note starts at a block boundary in both; the best match near the onsets aligns
    // them to the sample (100 to 400 ms in, before the level first moves).
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -256; lag <= 256; ++lag) {
        double score = 0;
        for (std::size_t i = kRate / 10; i < kRate * 4 / 10; ++i) {
            const long j = refOnset + long(i) + lag;
            if (j >= 0) score += double(heard[onset + i]) * ref[std::size_t(j)];
        }
        if (score > bestScore) bestScore = score, best = lag;
    }
    std::vector<double> curve;
    constexpr int kWindow = 96;  // 2 ms, a least-squares gain per window
    for (std::size_t k = onset;; k += kRate / 1000) {
        const long j = refOnset + best + long(k - onset);
        if (j < 0 || std::size_t(j) + kWindow >= ref.size() || k + kWindow >= heard.size()) break;
        double num = 0, den = 0;
        for (int i = 0; i < kWindow; ++i) {
            num += double(heard[k + i]) * ref[std::size_t(j) + i];
            den += double(ref[std::size_t(j) + i]) * ref[std::size_t(j) + i];
        }
        curve.push_back(20 * std::log10(std::max(num / std::max(den, 1e-12), 1e-6)));
    }
    return curve;
}

void report(const char* mode, const std::vector<double>& g) {
    if (g.size() < 2500) {
        std::printf("%-6s  no usable recording (dropouts, or the note never reached the server)\n", mode);
        return;
    }
    // Far down the drag the note sinks into the recording's 16-bit noise; the steps are
    // measured where it is well above it.
    auto largestStep = [&](std::size_t from, std::size_t to) {
        double most = 0;
        for (std::size_t i = from; i + 1 < to; ++i)
            if (g[i] > -30 && g[i + 1] > -30) most = std::max(most, std::abs(g[i + 1] - g[i]));
        return most;
    };
    // The drag runs from 700 ms after the onset for 760 ms; the jump ~500 ms after it.
    const double dragStep = largestStep(705, 1460);
    // The jump comes about 1.96 s after the onset: where the level falls most within 40 ms.
    std::size_t jump = 1800;
    for (std::size_t i = 1800; i < std::min<std::size_t>(2400, g.size() - 100); ++i)
        if (g[i - 20] - g[i + 20] > g[jump - 20] - g[jump + 20]) jump = i;
    double hi = 0, lo = 0;
    for (int i = 0; i < 30; ++i) hi += g[jump - 60 + i] / 30, lo += g[jump + 40 + i] / 30;
    std::size_t t10 = jump - 40, t90 = jump - 40;
    while (t10 < jump + 60 && g[t10] > hi - (hi - lo) * 0.1) ++t10;
    while (t90 < jump + 60 && g[t90] > hi - (hi - lo) * 0.9) ++t90;
    std::printf(
        "%-6s  drag: largest 1-ms change %.2f dB   jump %.1f dB: 10-90 %% in %zu ms, largest 1-ms change %.1f dB\n",
        mode, dragStep, lo - hi, t90 - t10, largestStep(t10 - 5, t90 + 5));
}

}  // namespace

int main() {
    varnel::sound::silenceFluidMessages();
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr,
                     "start a private sound server first: export PULSE_SERVER=$(tools/private-pulseaudio.sh)\n");
        return 1;
    }
    for (bool glide : {false, true}) {
        const std::vector<float> recorded = record(glide);
        if (recorded.empty()) return 1;
        int dropouts = 0;
        const std::vector<float> heard = withoutDropouts(recorded, dropouts);
        // Around a dropout the sound server's stream and the recording part ways for a
        // moment: such a run says nothing about the level.
        if (dropouts > 0)
            std::printf("%-6s  %d dropouts in the recording; run it again (or with VARNEL_AUDIO_PERIODS=8)\n",
                        glide ? "glide" : "step", dropouts);
        else
            report(glide ? "glide" : "step", gainCurve(heard));
    }
    return 0;
}
