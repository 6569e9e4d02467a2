/*
 * Tests SoundFontIndex, which reads a SoundFont's preset list, and SoundFontLibrary's per-preset
 * loading against FluidSynth loading the whole file. The first test renders every selectable
 * preset twice, once on a synth that loaded the file whole and once on one attached to the
 * library, and demands identical samples. The SoundFontIndexFile fixture writes Sf2Writer bytes,
 * damaged at chosen offsets, into a temporary directory. It checks that the index refuses such
 * files with a reason and that the library then does not claim per-preset reading. The last test
 * covers presets that are absent from the file.
 */
#include "sound/synth/soundfont_index.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/synth/soundfont_library.h"
#include "synth/sf2_fixture.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

// One rate for both synths and the library, so rendered samples can be compared exactly.
constexpr int kRate = 44100;

// A melodic preset plays a chord low, middle and high, loud then soft (zones split by key
// and by velocity); a drum kit plays a spread of its keys.
std::vector<float> play(fluid_synth_t* synth, const SoundFontIndex::Preset& preset) {
    // Bank 128 is played as drums on channel 9 by program change alone; melodic presets first
    // select their bank with CC 0.
    const bool drums = preset.bank == 128;
    const int channel = drums ? 9 : 0;
    if (!drums) fluid_synth_cc(synth, channel, 0, preset.bank);
    fluid_synth_program_change(synth, channel, preset.program);
    std::vector<int> loud = {36, 60, 84}, soft = {48, 72, 96};
    if (drums) {
        loud = {35, 38, 42, 46, 49, 56};
        soft = {36, 40, 44, 51, 60, 75};
    }
    std::vector<float> left, right;
    // Appends frames to both channels, writing at offset at with a stride of 1.
    const auto render = [&](int frames) {
        const std::size_t at = left.size();
        left.resize(at + frames);
        right.resize(at + frames);
        fluid_synth_write_float(synth, frames, left.data(), static_cast<int>(at), 1, right.data(), static_cast<int>(at),
                                1);
    };
    for (int key : loud) fluid_synth_noteon(synth, channel, key, 110);
    // kRate / 10 = 4410 frames per step; three steps make 13230 frames per channel.
    render(kRate / 10);
    for (int key : soft) fluid_synth_noteon(synth, channel, key, 25);
    render(kRate / 10);
    for (int key : loud) fluid_synth_noteoff(synth, channel, key);
    for (int key : soft) fluid_synth_noteoff(synth, channel, key);
    render(kRate / 10);
    // Right is appended after left, so one vector of 26460 values compares both channels.
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

fluid_synth_t* newSynth(fluid_settings_t* settings) {
    // Set before new_fluid_synth, which takes its rate from the settings at creation.
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    return new_fluid_synth(settings);
}

TEST(SoundFontIndex, EveryPresetReadAloneSoundsAsInTheWholeFile) {
    // Both General MIDI SoundFonts Debian has, where installed (the tests' own always is):
    // every preset FluidSynth can be told to play, sample for sample.
    std::vector<std::string> fonts = {varnel::testing::kTestSoundFont};
    // FluidR3 is added only where it is installed.
    if (std::filesystem::exists("/usr/share/sounds/sf2/FluidR3_GM.sf2"))
        fonts.push_back("/usr/share/sounds/sf2/FluidR3_GM.sf2");
    for (const std::string& path : fonts) {
        std::string why;
        const auto index = SoundFontIndex::read(path, why);
        ASSERT_TRUE(index) << path << ": " << why;
        const auto library = SoundFontLibrary::load(path, kRate, why);
        ASSERT_TRUE(library) << why;
        // Without per-preset reading the comparison would be whole file against whole file.
        ASSERT_TRUE(library->readsPresetsOneByOne()) << path;

        // Both read samples as they are selected: what differs is only the preset data.
        fluid_settings_t* wholeSettings = new_fluid_settings();
        // Both settings get prepare, so the synths differ only in where preset data comes from.
        SoundFontLibrary::prepare(wholeSettings);
        fluid_synth_t* whole = newSynth(wholeSettings);
        ASSERT_NE(fluid_synth_sfload(whole, path.c_str(), 0), FLUID_FAILED);
        fluid_settings_t* sharedSettings = new_fluid_settings();
        SoundFontLibrary::prepare(sharedSettings);
        fluid_synth_t* shared = newSynth(sharedSettings);
        ASSERT_TRUE(library->attach(shared));

        int sounding = 0, played = 0;
        for (const SoundFontIndex::Preset& preset : index->presets()) {
            // Banks above 127 other than 128 are out of reach of CC 0 and of the drum channel.
            if (preset.bank > 127 && preset.bank != 128) continue;  // no channel can select it
            const std::vector<float> expected = play(whole, preset);
            const std::vector<float> actual = play(shared, preset);
            ++played;
            // Counts presets that produced any nonzero sample.
            if (std::any_of(expected.begin(), expected.end(), [](float v) { return v != 0; })) ++sounding;
            // Exact float equality, sample for sample.
            ASSERT_EQ(actual, expected) << path << ": bank " << preset.bank << " program " << preset.program;
            // Silences both between presets, so no tail leaks into the next comparison.
            fluid_synth_all_sounds_off(whole, -1);
            fluid_synth_all_sounds_off(shared, -1);
        }
        EXPECT_GT(played, 100) << path;
        // Guards against passing on silence: with 128 played, more than 115 must sound.
        EXPECT_GT(sounding, played * 9 / 10) << path;
        delete_fluid_synth(shared);
        delete_fluid_settings(sharedSettings);
        delete_fluid_synth(whole);
        delete_fluid_settings(wholeSettings);
    }
}

class SoundFontIndexFile : public ::testing::Test {
protected:
    // mkdtemp fills in the fixture's own array, which write then uses to build paths.
    void SetUp() override { ASSERT_NE(::mkdtemp(dir_), nullptr); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::vector<std::uint8_t>& bytes) {
        // The ++files_ counter gives each file a distinct name: font1.sf2, font2.sf2 and so on.
        const std::string path = std::string(dir_) + "/font" + std::to_string(++files_) + ".sf2";
        testing::Sf2Writer::write(path, bytes);
        return path;
    }
    // The offset of a part's records in the fixture's bytes.
    static std::size_t part(const std::vector<std::uint8_t>& bytes, const char* tag) {
        // The first match of the 4-byte tag; +8 steps over the tag and its 32-bit size to the
        // records.
        const auto it = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
        return static_cast<std::size_t>(it - bytes.begin()) + 8;
    }
    char dir_[32] = "/tmp/varnel-sf2-index-XXXXXX";
    int files_ = 0;
};

TEST_F(SoundFontIndexFile, AFileThatCannotBeSplitIsNotAndTheLibraryStillDecidesAsFluidSynthDoes) {
    using Bytes = std::vector<std::uint8_t>;
    // The file holds one preset at bank 0, program 0, as the checks at the end confirm.
    const Bytes good = testing::Sf2Writer::oneWave(0, 0);
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
    };
    // Offsets count from part(): -5 is the tag's last byte, so "pgen" no longer matches.
    const Case cases[] = {
        {"the RIFF size is not the file's", [](Bytes& b) { b[4] += 2; }},
        {"the preset data has no pgen", [](Bytes& b) { b[part(b, "pgen") - 5] = 'x'; }},
        {"a preset zone names instrument 7 of 1", [](Bytes& b) { b[part(b, "pgen") + 2] = 7; }},
        {"an instrument zone names sample 9 of 1", [](Bytes& b) { b[part(b, "igen") + 14] = 9; }},
        {"the preset headers' zones go backwards",
         [](Bytes& b) {
             // phdr records are 38 bytes with the bag index at offset 24, so the second index
             // becomes smaller than the first.
             b[part(b, "phdr") + 38 + 24] = 0;
             b[part(b, "phdr") + 24] = 1;
         }},
        {"the file ends inside the preset data",
         [](Bytes& b) {
             b.resize(b.size() - 30);
             // Lowering the RIFF size by the same 30 bytes keeps it matching the file, so only the
             // truncation is at fault.
             b[4] -= 30;
         }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.spoil(bytes);
        const std::string path = write(bytes);
        std::string why;
        EXPECT_FALSE(SoundFontIndex::read(path, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        // Read whole instead: whatever FluidSynth makes of it, never a crash.
        const auto library = SoundFontLibrary::load(path, kRate, why);
        // Loading may fail or succeed; a success must fall back to reading the whole file.
        if (library) {
            EXPECT_FALSE(library->readsPresetsOneByOne()) << c.what;
        }
    }
    std::string why;
    const auto index = SoundFontIndex::read(write(good), why);
    ASSERT_TRUE(index) << why;
    ASSERT_EQ(index->presets().size(), 1u);
    EXPECT_NE(index->find(0, 0), nullptr);
    // Program 1 and drum bank 128 are not in the file.
    EXPECT_EQ(index->find(0, 1), nullptr);
    EXPECT_EQ(index->find(128, 0), nullptr);
}

TEST_F(SoundFontIndexFile, APresetNotInTheFileIsNoneAndOneReadLaterSounds) {
    const std::string path = write(testing::Sf2Writer::oneWave(0, 0));
    std::string why;
    const auto library = SoundFontLibrary::load(path, kRate, why);
    ASSERT_TRUE(library) << why;
    ASSERT_TRUE(library->readsPresetsOneByOne());
    EXPECT_EQ(library->preset(0, 5), nullptr);
    EXPECT_FALSE(library->pin({0, 5}));
    // A melodic channel falls back to bank 0, program 0; the drum bank has no fallback.
    EXPECT_EQ(library->resolve(false, 0, 5), (PresetId{0, 0}));
    EXPECT_EQ(library->resolve(true, 128, 0), std::nullopt);
    // Pinning reads the preset in, after which preset() finds it; unpin releases it.
    ASSERT_TRUE(library->pin({0, 0}));
    EXPECT_NE(library->preset(0, 0), nullptr);
    library->unpin({0, 0});
}

}  // namespace
}  // namespace varnel::sound
