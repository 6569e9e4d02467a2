// The media player of the real program with real MIDI files, written here byte by byte,
// and real FluidSynth, playing in real time without a sound card: into nothing, after
// failing to open ALSA, or through FluidSynth's file driver into /dev/null.
#include "sound/synth/midi_file_player.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/midi_file_bytes.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace varnel::test;
using Output = MidiFilePlayer::Output;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/varnel-media-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
};

// ---- playing -----------------------------------------------------------------------------

SoundSettings fileDriverSettings() {
    SoundSettings s = varnel::testing::withTestSoundFont();
    s.audioDriver = "file";
    s.audioDevice = "/dev/null";
    return s;
}

// Polls the way the keyboard's watch timer does, only more often, until the position
// reaches the length; returns every position seen. The limit is generous: only a player
// that never ends runs into it.
std::vector<long> pollUntilEnd(MidiFilePlayer& player, std::chrono::milliseconds limit = 10s) {
    std::vector<long> seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        seen.push_back(player.mediaPosition());
        if (seen.back() == player.mediaLength()) break;
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
}

void expectPlaysToTheEnd(MidiFilePlayer& player, long from = 0) {
    const std::vector<long> seen = pollUntilEnd(player);
    ASSERT_EQ(seen.back(), player.mediaLength()) << "the end was never reached";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] > player.mediaLength() || seen[i] < (i ? seen[i - 1] : from)) {
            ADD_FAILURE() << "position " << seen[i] << " at poll " << i << " after " << (i ? seen[i - 1] : from)
                          << ", length " << player.mediaLength();
            break;
        }
    }
}

// What a machine without a sound card does: ALSA fails to open. The file plays all the
// same, into nothing, in real time.
SoundSettings unreachableAudioSettings() {
    SoundSettings s = varnel::testing::withTestSoundFont();
    s.audioDriver = "alsa";
    s.audioDevice = "varnel_no_such_device";
    return s;
}

TEST(MidiFilePlayer, WithoutAudioOutputPlaysToTheEndAndStaysThere) {
    TempDir dir;
    MidiFilePlayer player(unreachableAudioSettings());
    std::string error;
    ASSERT_TRUE(player.mediaOpen(dir.write("song.mid", kSong), error)) << error;
    EXPECT_EQ(player.audioDriverInUse(), "");
    // Known before a single sample is played, so that the watch cannot take the first
    // poll for the end.
    EXPECT_EQ(player.mediaLength(), kSongLength);
    EXPECT_EQ(player.mediaPosition(), 0);

    player.mediaPlay();
    expectPlaysToTheEnd(player);

    // FluidSynth's tick runs on past the end while the last notes fade.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.mediaPosition(), kSongLength);
    player.mediaStop();
    EXPECT_EQ(player.mediaPosition(), kSongLength);
    EXPECT_EQ(player.mediaLength(), kSongLength);
    // Playing again after the end does not start the file over.
    player.mediaPlay();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(player.mediaPosition(), kSongLength);
}

TEST(MidiFilePlayer, PauseFreezesThePositionAndPlayGoesOnFromThere) {
    TempDir dir;
    MidiFilePlayer player(varnel::testing::withTestSoundFont(), Output::Silent);
    std::string error;
    ASSERT_TRUE(player.mediaOpen(dir.write("song.mid", kSong), error)) << error;

    player.mediaPause();  // before playing: nothing to pause
    EXPECT_EQ(player.mediaPosition(), 0);
    player.mediaPlay();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (player.mediaPosition() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    player.mediaPause();
    player.mediaPause();
    const long paused = player.mediaPosition();
    ASSERT_GT(paused, 0);
    ASSERT_LT(paused, kSongLength) << "the machine stalled past the whole song";

    std::this_thread::sleep_for(100ms);  // a third of the song
    EXPECT_EQ(player.mediaPosition(), paused);

    player.mediaPlay();
    player.mediaPlay();
    expectPlaysToTheEnd(player, paused);
}

// Bytes the whole process has read from files so far, counting the hundred or so of each
// look.
long long bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(MidiFilePlayer, TheFilesProgramsAreReadBeforeItPlaysAndNothingWhileItPlays) {
    // Violin on channel 1, strings after a bank select on channel 2, drums on channel 10.
    const Bytes song = header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0xB1, 0x00, 0x00, 0x00, 0xC1, 48,  //
                                                              0x00, 0xC0, 40,                            //
                                                              0x00, 0x90, 60, 100, 0x00, 0x91, 64, 100,  //
                                                              0x00, 0x99, 38, 100,                       //
                                                              0x60, 0x80, 60, 0, 0x00, 0x81, 64, 0,      //
                                                              0x00, 0x89, 38, 0} +
                                                            kEndOfTrack);
    TempDir dir;
    MidiFilePlayer player(unreachableAudioSettings());  // rendered into nothing, on a thread of its own
    std::string error;
    ASSERT_TRUE(player.mediaOpen(dir.write("programs.mid", song), error)) << error;
    ASSERT_TRUE(player.waitUntilLoaded(5s));
    const long long before = bytesReadByThisProcess();
    ASSERT_GE(before, 0);
    player.mediaPlay();
    expectPlaysToTheEnd(player);
    // A program's samples would be kilobytes.
    EXPECT_LT(bytesReadByThisProcess() - before, 1000);
}

TEST(MidiFilePlayer, CloseEndsPlayingAtOnceAndTheNextOpenStartsAfresh) {
    TempDir dir;
    const std::string path = dir.write("song.mid", kSong);
    MidiFilePlayer player(fileDriverSettings(), Output::Audio);
    std::string error;

    // Nothing open: every call is harmless.
    player.mediaPlay();
    player.mediaPause();
    player.mediaStop();
    player.mediaClose();
    EXPECT_EQ(player.mediaLength(), 0);
    EXPECT_EQ(player.mediaPosition(), 0);

    ASSERT_TRUE(player.mediaOpen(path, error)) << error;
    ASSERT_TRUE(player.waitUntilLoaded(5s));
    EXPECT_EQ(player.audioDriverInUse(), "file");
    player.mediaPlay();
    std::this_thread::sleep_for(50ms);
    player.mediaClose();
    player.mediaClose();
    EXPECT_EQ(player.mediaLength(), 0);
    EXPECT_EQ(player.mediaPosition(), 0);
    EXPECT_EQ(player.audioDriverInUse(), "");
    player.mediaPlay();
    EXPECT_EQ(player.mediaPosition(), 0);

    ASSERT_TRUE(player.mediaOpen(path, error)) << error;
    EXPECT_EQ(player.mediaPosition(), 0);
    player.mediaPlay();
    expectPlaysToTheEnd(player);
    player.mediaStop();  // the last notes ring out behind the next open
    ASSERT_TRUE(player.mediaOpen(path, error)) << error;
    EXPECT_EQ(player.mediaPosition(), 0);
    EXPECT_EQ(player.mediaLength(), kSongLength);
}

TEST(MidiFilePlayer, AFileWithNothingToPlayEndsAtOnce) {
    TempDir dir;
    MidiFilePlayer player(varnel::testing::withTestSoundFont(), Output::Silent);
    std::string error;
    ASSERT_TRUE(player.mediaOpen(dir.write("empty.mid", header(0, 1, 96) + chunk("MTrk", kEndOfTrack)), error));
    player.mediaPlay();
    EXPECT_EQ(player.mediaLength(), 0);
    EXPECT_EQ(player.mediaPosition(), 0);
    player.mediaStop();
}

TEST(MidiFilePlayer, RefusesWhatItCannotPlayWithAReason) {
    TempDir dir;
    ::mkfifo((dir.path() / "pipe.mid").c_str(), 0600);
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing file", (dir.path() / "missing.mid").string(), "文件不存在"},
        {"no name", "", "文件不存在"},
        {"empty file", dir.write("empty.mid", {}), "文件是空的"},
        {"text file", dir.write("text.mid", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}), "不是MIDI文件"},
        {"folder", dir.path().string(), "文件夹"},
        {"named pipe, which must not keep the keyboard waiting", (dir.path() / "pipe.mid").string(), "不是普通文件"},
        {"device", "/dev/zero", "不是普通文件"},
    };
    MidiFilePlayer player(varnel::testing::withTestSoundFont(), Output::Silent);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(player.mediaOpen(c.path, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(player.mediaLength(), 0) << c.name;
        player.mediaPlay();
        EXPECT_EQ(player.mediaPosition(), 0) << c.name;
    }
}

TEST(MidiFilePlayer, WithoutItsSoundFontRefusesToOpen) {
    TempDir dir;
    SoundSettings settings;
    settings.soundFont = dir.write("font.sf2", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    MidiFilePlayer player(settings, Output::Silent);
    std::string error;
    EXPECT_FALSE(player.mediaOpen(dir.write("song.mid", kSong), error));
    EXPECT_NE(error.find("音色库"), std::string::npos) << error;
    EXPECT_EQ(player.mediaLength(), 0);
}

}  // namespace
}  // namespace varnel::sound
