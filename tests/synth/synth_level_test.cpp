// The built-in synthesizer's level: kept in sound.ini, and followed by the audio output
// without a step.
#include "sound/synth_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/synth/builtin_synth.h"
#include "sound/output_level.h"
#include "platform/ini_file.h"
#include "sim/temp_dir.h"
#include "synth/test_sound_font.h"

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

TEST(SynthLevel, TellsTheSynthesizersTheMeanShareAtOnceAndOnEveryChange) {
    Recorder r;
    SynthLevel level({65535, 32767}, r.apply(), r.save());
    level.setVolume({0, 0});
    EXPECT_EQ(level.volume(), (MixerVolume{0, 0}));  // the line reads the new volume at once
    level.setVolume({0, 0});                           // no change: nothing to tell
    level.setVolume({65535, 65535});
    std::lock_guard lock(r.mutex);
    ASSERT_EQ(r.applied.size(), 3u);
    EXPECT_NEAR(r.applied[0], 0.75, 1e-4);
    EXPECT_EQ(r.applied[1], 0.0);
    EXPECT_EQ(r.applied[2], 1.0);
}

TEST(SynthLevel, SavesTheLastOfQuickChangesOnce) {
    Recorder r;
    {
        SynthLevel level({65535, 65535}, r.apply(), r.save());
        for (int v : {60000, 50000, 40000, 30000}) level.setVolume({v, v});
        level.setVolume({70000, -3});  // clamped
    }  // gone before the volume rested: it is saved all the same
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0], (MixerVolume{65535, 0}));
}

// An end that skips destructors (退出 ends the process at once) would lose a volume set
// less than the settling time before it.
TEST(SynthLevel, FlushSavesAPendingVolumeAtOnceOnTheCallersThreadAndOnlyOnce) {
    Recorder r;
    std::thread::id savedOn;
    SynthLevel level({65535, 65535}, r.apply(), [&](MixerVolume v) {
        savedOn = std::this_thread::get_id();
        r.save()(v);
    });
    level.flush();  // nothing pending: nothing saved
    level.setVolume({1000, 2000});
    level.flush();
    {
        std::lock_guard lock(r.mutex);
        ASSERT_EQ(r.saved.size(), 1u);
        EXPECT_EQ(r.saved[0], (MixerVolume{1000, 2000}));
    }
    EXPECT_EQ(savedOn, std::this_thread::get_id());
    level.flush();
    std::this_thread::sleep_for(400ms);  // past the settling time: the level's thread saves nothing more
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.saved.size(), 1u);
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
    for (const Case& c :
         {Case{"abc", 65535}, Case{"", 65535}, Case{"12x", 65535}, Case{"-5", 0}, Case{"70000", 65535}}) {
        ASSERT_TRUE(ini::write(path, "synthesizer level", "left", c.text).ok);
        EXPECT_EQ(SynthLevel::recall(path).left, c.volume) << '"' << c.text << '"';
    }
}

// ---- the audio output's level ---------------------------------------------------------

constexpr int kRate = 48000;

// What the follower makes of a constant signal of 1 over `frames` frames.
std::vector<float> follow(OutputLevel::Follower& f, const OutputLevel& level, int frames) {
    std::vector<float> left(frames, 1.0f), right(frames, 1.0f);
    f.process(level, left.data(), right.data(), frames, kRate);
    EXPECT_EQ(left, right);
    return left;
}

float largestStep(const std::vector<float>& x) {
    float most = 0;
    for (std::size_t i = 1; i < x.size(); ++i) most = std::max(most, std::abs(x[i] - x[i - 1]));
    return most;
}

TEST(OutputLevel, AnOutputStartsAtTheLevelAndHoldsIt) {
    OutputLevel level;
    level.set(0.5);
    OutputLevel::Follower f;
    const std::vector<float> out = follow(f, level, 256);
    EXPECT_FLOAT_EQ(out.front(), 0.125f);  // no burst at full level before the knob's
    EXPECT_FLOAT_EQ(out.back(), 0.125f);
    level.set(2.0);  // clamped
    OutputLevel::Follower g;
    EXPECT_FLOAT_EQ(follow(g, level, 1).front(), 1.0f);
}

TEST(OutputLevel, AChangeGlidesWithoutAStepAndArrives) {
    OutputLevel level;
    OutputLevel::Follower f;
    follow(f, level, 64);
    level.set(0.0);  // the knob thrown from the top to the bottom at once
    std::vector<float> out = follow(f, level, kRate / 10);
    EXPECT_LT(out.front(), 1.0f);
    EXPECT_GT(out.front(), 0.99f);
    EXPECT_LT(largestStep(out), 0.01f);  // one step would be a click of 100 %
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i], out[i - 1]);
    EXPECT_LT(out[kRate * 3 / 100], 0.001f);  // nearly silent 30 ms on
    EXPECT_EQ(out.back(), 0.0f);             // and silence is reached in the end
}

TEST(OutputLevel, ADragOfOnePixelPerMoveIsASmoothRamp) {
    // One knob pixel (1349.81 of 65535) every 10 ms, 40 pixels down: the gain moves only a
    // little from one sample to the next, where a step per move would jump by up to 6 %.
    OutputLevel level;
    OutputLevel::Follower f;
    std::vector<float> out;
    for (int pixel = 0; pixel <= 40; ++pixel) {
        level.set((48 - pixel) * 1349.81 / 65535);
        const std::vector<float> piece = follow(f, level, kRate / 100);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    const std::vector<float> rest = follow(f, level, kRate / 10);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_LT(largestStep(out), 0.0005f);
    EXPECT_NEAR(out.back(), OutputLevel::gainOf(8 * 1349.81 / 65535), 0.001);
}

// Root-mean-square of 16-bit stereo from `from` to `to` seconds into `path`, left channel.
double rmsOfFile(const std::string& path, double from, double to) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = bytes.size() / 4;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = std::size_t(from * kRate); i < std::min(frames, std::size_t(to * kRate)); ++i, ++n) {
        short left = 0;
        std::memcpy(&left, bytes.data() + 4 * i, sizeof left);
        sum += double(left) * left;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Seconds into `path` where the left channel first goes past `threshold`; negative when
// it never does.
double onsetInFile(const std::string& path, int threshold) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        short left = 0;
        std::memcpy(&left, bytes.data() + i, sizeof left);
        if (std::abs(int(left)) > threshold) return double(i / 4) / kRate;
    }
    return -1;
}

TEST(OutputLevel, TheBuiltInSynthesizerPlaysAtTheKnobsLevel) {
    varnel::testing::TempDir dir;
    const std::string path = dir / "out.raw";
    SoundSettings settings = varnel::testing::withTestSoundFont();
    settings.audioDriver = "file";  // written in real time, as a sound card would play it
    settings.audioDevice = path;
    settings.level = std::make_shared<OutputLevel>();
    settings.level->set(0.5);
    // The file's own time, not the clock's: on a busy machine the note starts late and the
    // writing falls behind.
    const auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    const auto written = [&](double seconds) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        return !ec && size >= std::uintmax_t(seconds * kRate) * 4;
    };
    double onset = -1;
    {
        BuiltInSynth synth(settings);
        ASSERT_TRUE(synth.waitUntilReady(5s));
        synth.programChange(0, 16);  // an organ: it holds its loudness
        synth.noteOn(0, 60, 100);
        ASSERT_TRUE(until([&] { return (onset = onsetInFile(path, 20)) >= 0; }));
        ASSERT_TRUE(until([&] { return written(onset + 0.5); }));
        settings.level->set(1.0);
        ASSERT_TRUE(until([&] { return written(onset + 1.0); }));
    }
    const double half = rmsOfFile(path, onset + 0.2, onset + 0.45);
    const double full = rmsOfFile(path, onset + 0.7, onset + 0.95);
    ASSERT_GT(full, 100);
    EXPECT_NEAR(half / full, 0.125, 0.015);
}

}  // namespace
}  // namespace varnel::sound
