#include "sound/synth/builtin_synth.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "synth/audio_analysis.h"
#include "synth/sf2_fixture.h"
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

TEST(BuiltInSynth, AKeyStillDownWhenLoadingEndsSoundsThenAndOnlyThatOne) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_FALSE(synth.ready());
    synth.noteOn(0, 60, 100);
    synth.noteOn(0, 64, 100);
    synth.noteOff(0, 60);
    synth.noteOff(0, 64);  // tapped while loading: over before anything could sound
    synth.noteOn(0, 67, 100);  // still held when loading ends
    ASSERT_TRUE(synth.waitUntilReady(5s));

    const std::vector<float> held = render(synth, 0.6);
    EXPECT_GT(peak(held), 0.01f);
    EXPECT_NEAR(estimatePitch(slice(held, 0.15, 0.55), kRate), 392.0, 392.0 * 0.02) << "G4 alone, no chord";
    synth.noteOff(0, 67);
    render(synth, 2.0);
    EXPECT_EQ(synth.activeVoiceCount(), 0);
    EXPECT_LT(peak(render(synth, 0.2)), 1e-4f);
}

TEST(BuiltInSynth, HeldUntilAskedToLoadThenAKeyStillDownSounds) {
    // The program holds the loading while its window goes up. Nothing is read meanwhile,
    // a key pressed then sounds once loading is asked for and done, and a synthesizer
    // never asked ends as one that was.
    SoundSettings settings = varnel::testing::withTestSoundFont();
    settings.loadWhenAsked = true;
    auto threads = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}); };
    const auto before = threads();
    { BuiltInSynth neverAsked(settings, BuiltInSynth::Output::Offline); }
    EXPECT_EQ(threads(), before);

    BuiltInSynth synth(settings, BuiltInSynth::Output::Offline);
    synth.programChange(0, 4);
    synth.noteOn(0, 67, 100);
    EXPECT_FALSE(synth.waitUntilReady(300ms)) << "loaded before it was asked to";
    EXPECT_FALSE(synth.failed());
    synth.startLoading();
    synth.startLoading();  // once is enough; again does nothing
    ASSERT_TRUE(synth.waitUntilReady(5s));
    EXPECT_EQ(synth.program(0), 4);
    const std::vector<float> held = render(synth, 0.6);
    EXPECT_GT(peak(held), 0.01f);
    EXPECT_NEAR(estimatePitch(slice(held, 0.15, 0.55), kRate), 392.0, 392.0 * 0.02);
}

// Bytes this thread has read from files so far, counting the hundred or so of each look.
long long bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(BuiltInSynth, OnlyTheProgramsPlayedAreInMemoryAndNoneIsReadWhileRendering) {
    BuiltInSynth synth(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    synth.programChange(0, 4);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    EXPECT_EQ(synth.programsInMemory(), (std::vector<PresetId>{{0, 4}}));

    // Rendering stands for the audio thread: whatever a program change or a note needs is
    // read elsewhere first, never while it renders.
    const long long before = bytesReadByThisThread();
    ASSERT_GE(before, 0);
    synth.programChange(0, 40);
    synth.noteOn(0, 60, 100);
    synth.noteOn(9, 38, 100);  // the drum kit, on a channel that was never given a program
    synth.noteOn(3, 72, 100);  // program 0, likewise
    const std::vector<float> sound = render(synth, 0.5);
    // A preset's samples would be kilobytes, the SoundFont's headers read with them more.
    constexpr long long kLooks = 1000;
    EXPECT_LT(bytesReadByThisThread() - before, kLooks);
    EXPECT_GT(peak(sound), 0.01f);

    // Once nothing sounds, what no channel plays any more is let go.
    synth.allSoundsOff();
    const std::vector<PresetId> playing{{0, 0}, {0, 40}, {128, 0}};
    for (int i = 0; i < 50 && synth.programsInMemory() != playing; ++i) {
        render(synth, 0.05);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(synth.programsInMemory(), playing);
}

TEST(BuiltInSynth, NotesAfterAProgramChangePlayTheNewProgramEvenWhileItIsRead) {
    // Told before the SoundFont is ready, the program is read first; told after, the note
    // sent right behind it waits for it. Both sound alike, sample for sample.
    BuiltInSynth early(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    early.programChange(0, 40);
    ASSERT_TRUE(early.waitUntilReady(5s));
    early.noteOn(0, 60, 100);
    const std::vector<float> reference = render(early, 0.5);
    ASSERT_GT(peak(reference), 0.01f);

    BuiltInSynth late(varnel::testing::withTestSoundFont(), BuiltInSynth::Output::Offline);
    ASSERT_TRUE(late.waitUntilReady(5s));
    late.programChange(0, 40);
    late.noteOn(0, 60, 100);
    EXPECT_EQ(render(late, 0.5), reference);
}

TEST(BuiltInSynth, AKeySynthPlaysANoteAsTheMainSynthesizerDoesChorusAndAll) {
    // An instrument that sends to the chorus from its own zone, as FluidR3_GM's do: key
    // synths made without chorus played its notes drier and quieter than a song did.
    char dir[] = "/tmp/varnel-sf2-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/chorus.sf2";
    testing::Sf2Writer::write(path, testing::Sf2Writer::oneWave(1000, 200));
    std::string error;
    const auto library = SoundFontLibrary::load(path, kRate, error);
    ASSERT_TRUE(library) << error;
    ASSERT_TRUE(library->pin({0, 0}));

    const auto play = [&](bool keySynth) {
        fluid_settings_t* settings = new_fluid_settings();
        BuiltInSynth::configure(settings, kRate, keySynth);
        fluid_synth_t* synth = new_fluid_synth(settings);
        EXPECT_TRUE(library->attach(synth));
        fluid_synth_program_change(synth, 0, 0);
        fluid_synth_noteon(synth, 0, 60, 100);
        std::vector<float> left(kRate / 2), right(kRate / 2);
        float* out[2] = {left.data(), right.data()};
        float* fx[4] = {left.data(), right.data(), left.data(), right.data()};  // as the engine mixes them
        fluid_synth_process(synth, kRate / 2, 4, fx, 2, out);
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return left;
    };
    const std::vector<float> main = play(false);
    EXPECT_GT(peak(main), 0.01f);
    EXPECT_EQ(play(true), main);
    std::filesystem::remove_all(dir);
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
