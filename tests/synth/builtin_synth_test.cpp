#include "sound/synth/builtin_synth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "synth/audio_analysis.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
using testing::estimatePitch;
using testing::peak;

constexpr int kRate = 48000;

// Renders `seconds` of the left channel.
std::vector<float> render(BuiltInSynth& synth, double seconds) {
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<float> left(frames), right(frames);
    EXPECT_EQ(synth.render(left.data(), right.data(), frames), frames);
    return left;
}

std::vector<float> slice(const std::vector<float>& x, double from, double to) {
    return {x.begin() + static_cast<long>(from * kRate), x.begin() + static_cast<long>(to * kRate)};
}

TEST(BuiltInSynth, PlaysMiddleCInTuneWithTheStartUpProgram) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    // The keyboard selects its instrument as it starts, while the SoundFont still loads.
    ASSERT_FALSE(synth.ready());
    synth.programChange(0, 4);
    ASSERT_TRUE(synth.waitUntilReady(5s)) << "is " << varnel::testing::kTestSoundFont << " installed?";
    EXPECT_EQ(synth.program(0), 4);

    synth.noteOn(0, 60, 100);
    const std::vector<float> sound = render(synth, 0.6);
    const std::vector<float> steady = slice(sound, 0.15, 0.55);
    EXPECT_GT(peak(steady), 0.02f);
    EXPECT_NEAR(estimatePitch(steady, kRate), 261.63, 261.63 * 0.02);
}

TEST(BuiltInSynth, LastProgramOfEachChannelSelectedWhileLoadingApplies) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_FALSE(synth.ready());
    synth.programChange(0, 4);
    synth.programChange(1, 40);
    synth.programChange(0, 19);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    EXPECT_EQ(synth.program(0), 19);
    EXPECT_EQ(synth.program(1), 40);
    EXPECT_EQ(synth.program(2), 0);
}

TEST(BuiltInSynth, NotesPlayedWhileLoadingLeaveNothingSounding) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_FALSE(synth.ready());
    synth.noteOn(0, 60, 100);
    synth.noteOn(0, 64, 100);
    synth.noteOff(0, 60);
    synth.noteOn(0, 67, 100);  // still held when loading ends
    ASSERT_TRUE(synth.waitUntilReady(5s));
    EXPECT_EQ(synth.activeVoiceCount(), 0);
    synth.noteOff(0, 67);  // released once ready: its note-on never reached the synthesizer

    const std::vector<float> after = render(synth, 2.0);
    EXPECT_EQ(synth.activeVoiceCount(), 0);
    EXPECT_LT(peak(after), 1e-4f);
}

TEST(BuiltInSynth, IgnoresBytesOutsideTheMidiRange) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    synth.programChange(0, 4);
    struct Case {
        const char* what;
        std::uint8_t channel, note, velocity;
    };
    const Case cases[] = {
        {"note 128", 0, 128, 100}, {"note 255", 0, 255, 100},
        {"velocity 128", 0, 60, 128}, {"channel 16", 16, 60, 100},
    };
    for (const Case& c : cases) {
        synth.noteOn(c.channel, c.note, c.velocity);
        render(synth, 0.01);
        EXPECT_EQ(synth.activeVoiceCount(), 0) << c.what;
    }
    // FluidSynth itself takes 128 as "no program"; the keyboard must never send it.
    synth.programChange(0, 128);
    synth.programChange(0, 200);
    synth.programChange(16, 7);
    EXPECT_EQ(synth.program(0), 4);
}

TEST(BuiltInSynth, AllSoundsOffCutsEveryChannelAtOnce) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    for (std::uint8_t note : {60, 64, 67}) synth.noteOn(0, note, 100);
    synth.noteOn(9, 49, 100);  // a cymbal: percussion ignores note-offs
    render(synth, 0.1);

    const float before = peak(render(synth, 0.05));
    synth.allSoundsOff();
    const std::vector<float> after = render(synth, 0.05);
    EXPECT_EQ(synth.activeVoiceCount(), 0);
    // What is left after the first block is the room: the reverb of the notes already
    // played, some 20 dB down and fading.
    EXPECT_LT(peak(after, 256), 0.2f * before);
}

TEST(BuiltInSynth, MissingSoundFontMeansSilenceAndOneLine) {
    char notSoundFont[] = "/tmp/varnel-not-a-soundfont-XXXXXX.sf2";
    const int fd = ::mkstemps(notSoundFont, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "just text\n", 10), 10);
    ::close(fd);

    for (const std::string& path : {std::string("/nonexistent/none.sf2"), std::string(notSoundFont), std::string()}) {
        SoundSettings settings;
        settings.soundFont = path;
        ::testing::internal::CaptureStderr();
        {
            BuiltInSynth synth(settings, BuiltInSynth::Output::Offline);
            synth.programChange(0, 4);
            EXPECT_FALSE(synth.waitUntilReady(5s)) << path;
            EXPECT_TRUE(synth.failed()) << path << ": gave up instead of timing out";
            synth.noteOn(0, 60, 100);
            synth.programChange(0, 5);
            synth.allSoundsOff();
            std::vector<float> l(256), r(256);
            EXPECT_EQ(synth.render(l.data(), r.data(), 256), 0);
            EXPECT_EQ(synth.activeVoiceCount(), 0);
            EXPECT_EQ(synth.program(0), -1);
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("SoundFont"), std::string::npos) << said;
    }
    std::remove(notSoundFont);
}

TEST(BuiltInSynth, DestroyedWhileLoading) {
    // The loading thread and any audio thread end with the synthesizer: nothing is left
    // running that would touch it after it is gone.
    auto threads = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}); };
    const auto before = threads();
    for (int i = 0; i < 3; ++i) {
        BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
        synth.programChange(0, 4);
        synth.noteOn(0, 60, 100);
        EXPECT_FALSE(synth.failed());
    }
    EXPECT_EQ(threads(), before);
    {
        // Also with an audio output being opened: no sound card and no server here
        // usually, a real one elsewhere.
        BuiltInSynth synth(varnel::testing::withTestSoundFont());
        synth.noteOn(0, 60, 100);
    }
    EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace varnel::sound
