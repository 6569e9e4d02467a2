// The learned audio buffer in sound.ini.
#include "sound/sound_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ini_file.h"

namespace varnel::sound {
namespace {

namespace fs = std::filesystem;

class SoundStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnel-sound-state-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // SetUp names this file but does not create it.
        path_ = (dir_ / "sound.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string path_;
};

TEST_F(SoundStateFile, RemembersEachOutputApartAndKeepsTheRestOfTheFile) {
    ini::write(path_, "synthesizer", "level", "80");  // what else lives there
    // Each remember uses a fresh SoundState, so the values recalled below must have come through
    // the file.
    SoundState(path_).remember("pulseaudio alsa_output.pci-0000_00_1f.3.analog-stereo", 8000);
    SoundState(path_).remember("alsa hw:1", 12000);

    SoundState again(path_);
    EXPECT_EQ(again.recall("pulseaudio alsa_output.pci-0000_00_1f.3.analog-stereo"), 8000);
    EXPECT_EQ(again.recall("alsa hw:1"), 12000);
    // An output never remembered recalls nothing.
    EXPECT_EQ(again.recall("alsa hw:2"), std::nullopt);
    // Both writes must leave the other section's key intact.
    EXPECT_EQ(ini::read(path_, "synthesizer", "level"), "80");

    // A sink name with what a key may not hold still gets its own entry.
    again.remember("pulseaudio odd=name[1]", 6000);
    // Together with the next check, this shows the odd key neither failed nor overwrote another
    // entry.
    EXPECT_EQ(again.recall("pulseaudio odd=name[1]"), 6000);
    EXPECT_EQ(again.recall("alsa hw:1"), 12000);
}

TEST_F(SoundStateFile, ImplausibleValuesReadAsNothingRemembered) {
    // Empty, non-numeric, unit-suffixed, negative, zero, too large and int-overflowing values all
    // recall as nullopt.
    for (const char* value : {"", "abc", "12ms", "-5", "0", "5000000", "99999999999999999999"}) {
        ini::write(path_, "audio buffer", "alsa default", value);
        EXPECT_EQ(SoundState(path_).recall("alsa default"), std::nullopt) << '"' << value << '"';
    }
    // A file in a directory that does not exist also recalls nothing rather than failing.
    EXPECT_EQ(SoundState((dir_ / "missing" / "sound.ini").string()).recall("alsa default"), std::nullopt);
}

}  // namespace
}  // namespace varnel::sound
