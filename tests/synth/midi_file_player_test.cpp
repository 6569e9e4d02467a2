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

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Output = MidiFilePlayer::Output;

// ---- writing MIDI files ------------------------------------------------------------------

Bytes be32(std::uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes chunk(const char* tag, const Bytes& body, std::uint32_t declaredSize) {
    return Bytes(tag, tag + 4) + be32(declaredSize) + body;
}
Bytes chunk(const char* tag, const Bytes& body) { return chunk(tag, body, std::uint32_t(body.size())); }

Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return chunk("MThd", {0, std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks),
                          std::uint8_t(division >> 8), std::uint8_t(division)});
}

const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// The file every playing test uses: a format-1 file with a conductor track (a quarter note
// lasts 250 ms) and a track of three notes of 192 ticks, 300 ms in all. The notes use
// running status and end with note-ons of velocity 0, as most files do.
const Bytes kSong =
    header(1, 2, 480) +
    chunk("MTrk", Bytes{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // tempo 250000 us
                        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08} + kEndOfTrack) +
    chunk("MTrk", Bytes{0x00, 0xC0, 0x00,                          // piano
                        0x00, 0x90, 60, 100, 0x81, 0x40, 60, 0,     // 192 ticks
                        0x00, 64, 100, 0x81, 0x40, 64, 0,
                        0x00, 67, 100, 0x81, 0x40, 67, 0} + kEndOfTrack);
constexpr long kSongLength = 3 * 192;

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
    SoundSettings s;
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
    SoundSettings s;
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
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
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
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
    std::string error;
    ASSERT_TRUE(player.mediaOpen(dir.write("empty.mid", header(0, 1, 96) + chunk("MTrk", kEndOfTrack)), error));
    player.mediaPlay();
    EXPECT_EQ(player.mediaLength(), 0);
    EXPECT_EQ(player.mediaPosition(), 0);
    player.mediaStop();
}

TEST(MidiFilePlayer, LengthInTicksOfTheLongestTrack) {
    const Bytes notes{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0};  // a note of 480 ticks
    const struct {
        const char* name;
        Bytes file;
        long length;
    } cases[] = {
        {"up to the end-of-track event of the longest track",
         header(1, 2, 480) + chunk("MTrk", Bytes{0x85, 0x3C, 0xFF, 0x2F, 0x00}) + chunk("MTrk", notes + kEndOfTrack),
         700},
        {"meta and system exclusive events between notes keep their time",
         header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0x90, 60, 100, 0x60, 0xFF, 0x01, 0x03, 'a', 'b', 'c',
                                               0x60, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
                                               0x60, 60, 0} + kEndOfTrack),
         288},
        {"a track without end-of-track event ends with its last event", header(0, 1, 480) + chunk("MTrk", notes), 480},
        {"a file cut short plays what is there", header(0, 1, 480) + chunk("MTrk", notes, 100), 480},
        {"other chunks are skipped",
         header(0, 1, 480) + chunk("XYZW", Bytes(10, 0x90)) + chunk("MTrk", notes + kEndOfTrack), 480},
        {"time-code ticks (25 frames of 40 ticks a second)",
         header(0, 1, 0xE728) + chunk("MTrk", Bytes{0x00, 0x90, 60, 100, 0x87, 0x68, 60, 0} + kEndOfTrack), 1000},
        {"inside a RIFF MIDI file",
         Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a',
               std::uint8_t(kSong.size()), std::uint8_t(kSong.size() >> 8), 0, 0} + kSong,
         kSongLength},
    };
    TempDir dir;
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(player.mediaOpen(dir.write("case.mid", c.file), error)) << c.name << ": " << error;
        EXPECT_EQ(player.mediaLength(), c.length) << c.name;
    }
}

TEST(MidiFilePlayer, RefusesWhatItCannotPlayWithAReason) {
    TempDir dir;
    ::mkfifo((dir.path() / "pipe.mid").c_str(), 0600);
    const Bytes track{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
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
        {"truncated header", dir.write("short.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}), "MIDI文件不完整"},
        {"header without tracks", dir.write("notracks.mid", header(1, 2, 480)), "没有音轨"},
        {"header followed by other chunks", dir.write("other.mid", header(1, 1, 480) + chunk("XYZW", track)),
         "没有音轨"},
        {"division zero", dir.write("div0.mid", header(0, 1, 0) + chunk("MTrk", track)), "已损坏"},
        {"unknown frame rate", dir.write("fps.mid", header(0, 1, 0xE028) + chunk("MTrk", track)), "已损坏"},
        {"data before any status",
         dir.write("nostatus.mid", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 60, 100} + kEndOfTrack)), "已损坏"},
        {"status where a data byte belongs",
         dir.write("status.mid", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0x90, 60, 0x90, 0x00, 60, 0})), "已损坏"},
        {"five-byte delta time",
         dir.write("delta.mid", header(0, 1, 96) + chunk("MTrk", Bytes{0x81, 0x81, 0x81, 0x81, 0x01} + track)),
         "已损坏"},
        {"real-time byte in a track",
         dir.write("clock.mid", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0xF8} + track)), "已损坏"},
        {"end beyond any sensible length",
         dir.write("long.mid", header(0, 1, 96) + chunk("MTrk", Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100,
                                                                      0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0})),
         "已损坏"},
    };
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(player.mediaOpen(c.path, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(player.mediaLength(), 0) << c.name;
        player.mediaPlay();
        EXPECT_EQ(player.mediaPosition(), 0) << c.name;
    }
}

// A format-0 file of `notes` note-ons (velocity 1), `delta` ticks apart, at the default
// tempo (at 96 ticks a quarter note, a tick lasts 5.2 ms).
Bytes manyNotes(std::size_t notes, std::uint8_t delta, std::uint16_t division = 96) {
    Bytes track{0x00, 0x90, 60, 1};
    track.reserve(4 + 3 * notes + 4);
    for (std::size_t i = 1; i < notes; ++i) track.insert(track.end(), {delta, std::uint8_t(36 + i % 61), 1});
    return header(0, 1, division) + chunk("MTrk", track + kEndOfTrack);
}

TEST(MidiFilePlayer, RefusesFilesThatWouldKeepTheSynthesizerBusyForSeconds) {
    TempDir dir;
    const struct {
        const char* name;
        Bytes file;
        const char* reason;  // empty: it plays
    } cases[] = {
        {"a chord of 4096 notes in one instant", manyNotes(4096, 0), ""},
        {"4097 notes in one instant", manyNotes(4097, 0), "过于密集"},
        {"4097 notes within a tenth of a second (17 us a tick)", manyNotes(4097, 1, 30000), "过于密集"},
        {"4097 notes within 21 s", manyNotes(4097, 1), ""},
        {"200 000 notes, 20 ms apart", manyNotes(200'000, 4), ""},
        {"200 001 notes", manyNotes(200'001, 4), "太多"},
    };
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
    for (const auto& c : cases) {
        std::string error;
        const bool opened = player.mediaOpen(dir.write("hostile.mid", c.file), error);
        EXPECT_EQ(opened, !*c.reason) << c.name << ": " << error;
        if (*c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        }
        player.mediaClose();
    }
}

TEST(MidiFilePlayer, NeverTakesAFileCutAnywhereForMoreThanItHolds) {
    TempDir dir;
    MidiFilePlayer player(SoundSettings{}, Output::Silent);
    for (std::size_t size = 1; size < kSong.size(); ++size) {
        std::string error;
        if (player.mediaOpen(dir.write("cut.mid", Bytes(kSong.begin(), kSong.begin() + long(size))), error)) {
            EXPECT_LE(player.mediaLength(), kSongLength) << size;
        } else {
            EXPECT_FALSE(error.empty()) << size;
        }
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
