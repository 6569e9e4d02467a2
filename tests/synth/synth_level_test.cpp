// The built-in synthesizer's level: kept in sound.ini, gliding to a new value, and what it
// does to the sound.
#include "platform/fluidsynth/synth_level.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fluidsynth/builtin_synth.h"
#include "platform/ini_file.h"
#include "sim/temp_dir.h"

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;

// What the level told the synthesizers, and what it saved.
struct Recorder {
    std::mutex mutex;
    std::vector<double> applied;
    std::vector<MixerVolume> saved;
    SynthLevel::Apply apply() {
        return [this](double l) {
            std::lock_guard lock(mutex);
            applied.push_back(l);
        };
    }
    SynthLevel::Save save() {
        return [this](MixerVolume v) {
            std::lock_guard lock(mutex);
            saved.push_back(v);
        };
    }
    double last() {
        std::lock_guard lock(mutex);
        return applied.back();
    }
};

TEST(SynthLevel, LevelIsTheMeanVolumeCubed) {
    EXPECT_DOUBLE_EQ(SynthLevel::levelOf(MixerVolume{65535, 65535}), 1.0);
    EXPECT_DOUBLE_EQ(SynthLevel::levelOf(MixerVolume{0, 0}), 0.0);
    EXPECT_NEAR(SynthLevel::levelOf(MixerVolume{32768, 32768}), 0.125, 0.001);
    EXPECT_NEAR(SynthLevel::levelOf(MixerVolume{65535, 0}), 0.125, 0.001);
}

TEST(SynthLevel, StartsAtOnceAndGlidesToANewLevelInSmallSteps) {
    Recorder r;
    SynthLevel level({65535, 65535}, r.apply(), r.save(), 300ms);
    ASSERT_EQ(r.applied.size(), 1u);  // before any sound: no glide from somewhere else
    EXPECT_EQ(r.applied[0], 1.0);

    level.setVolume({32768, 32768});
    EXPECT_EQ(level.volume(), (MixerVolume{32768, 32768}));  // the line reads the new volume at once
    const double target = SynthLevel::levelOf(MixerVolume{32768, 32768});
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (r.last() != target && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);

    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.applied.back(), target);
    EXPECT_GT(r.applied.size(), 10u) << "the level jumped";
    for (std::size_t i = 1; i < r.applied.size(); ++i) EXPECT_LE(r.applied[i], r.applied[i - 1]);
}

TEST(SynthLevel, SavesTheLastOfQuickChangesOnceAndNothingForNoChange) {
    Recorder r;
    {
        SynthLevel level({65535, 65535}, r.apply(), r.save(), 200ms);
        level.setVolume({65535, 65535});
        for (int v : {60000, 50000, 40000, 30000}) level.setVolume({v, v});
        level.setVolume({70000, -3});  // clamped
    }  // gone before the glide ended: the last level is saved all the same
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0], (MixerVolume{65535, 0}));
}

TEST(SynthLevel, IsKeptInSoundIniBesideOtherState) {
    varnel::testing::TempDir dir;
    const std::string path = dir / "sound.ini";
    EXPECT_EQ(SynthLevel::recall(path), (MixerVolume{65535, 65535}));  // a first run: full

    ASSERT_TRUE(ini::write(path, "audio buffer", "pulseaudio", "5333").ok);
    SynthLevel::remember(path, {1350, 2700});
    EXPECT_EQ(SynthLevel::recall(path), (MixerVolume{1350, 2700}));
    EXPECT_EQ(ini::read(path, "audio buffer", "pulseaudio"), "5333");

    struct Case { const char* text; int volume; };
    for (const Case& c : {Case{"abc", 65535}, Case{"", 65535}, Case{"12x", 65535}, Case{"-5", 0}, Case{"70000", 65535}}) {
        ASSERT_TRUE(ini::write(path, "synthesizer level", "left", c.text).ok);
        EXPECT_EQ(SynthLevel::recall(path).left, c.volume) << '"' << c.text << '"';
    }
}

// Root-mean-square of the left channel over `seconds`.
double rms(BuiltInSynth& synth, double seconds) {
    const int frames = static_cast<int>(seconds * 48000);
    std::vector<float> left(frames), right(frames);
    EXPECT_EQ(synth.render(left.data(), right.data(), frames), frames);
    double sum = 0;
    for (float x : left) sum += double(x) * x;
    return std::sqrt(sum / frames);
}

TEST(SynthLevel, ScalesTheBuiltInSynthesizerFromBeforeItIsReady) {
    BuiltInSynth synth(SoundSettings{}, BuiltInSynth::Output::Offline);
    ASSERT_FALSE(synth.ready());
    synth.setLevel(0.25);
    synth.programChange(0, 16);  // an organ: it holds its loudness
    ASSERT_TRUE(synth.waitUntilReady(5s));
    synth.noteOn(0, 60, 100);
    rms(synth, 0.2);
    const double quarter = rms(synth, 0.2);
    synth.setLevel(1.0);
    rms(synth, 0.05);
    const double full = rms(synth, 0.2);
    ASSERT_GT(full, 0.005);
    EXPECT_NEAR(quarter / full, 0.25, 0.02);
    // At level 0 the note is gone at once; what was already in the reverb dies away.
    synth.setLevel(0.0);
    rms(synth, 1.5);
    EXPECT_LT(rms(synth, 0.2), full * 0.001);
}

}  // namespace
}  // namespace varnel::sound
