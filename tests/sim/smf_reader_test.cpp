// The media player's reader of Standard MIDI files, on bytes: what it takes, how long it
// says a file is, what it refuses and why, and the clean copy it gives FluidSynth.
#include "sound/smf_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/midi_file_bytes.h"

namespace varnel::sound::smf {
namespace {

using namespace varnel::test;

// Keeps the three results of one call to read together, so each case can check success, length and
// message from a single value.
struct Read {
    bool ok;
    Song song;
    std::string error;
};

// read reports success as its return value and fills the song and the error text through the two
// out-parameters; the song is only checked when ok is true.
Read readBytes(const Bytes& file) {
    Read r;
    r.ok = read(file, r.song, r.error);
    return r;
}

TEST(MidiFileReader, LengthInTicksOfTheLongestTrack) {
    // Reused as the body of several cases below, which append kEndOfTrack or cut it short as each
    // case needs.
    const Bytes notes{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0};  // a note of 480 ticks
    const struct {
        const char* name;
        Bytes file;
        std::uint64_t length;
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
        {"nothing but the end of a track", header(0, 1, 96) + chunk("MTrk", kEndOfTrack), 0},
    };
    // Each file must be accepted; on failure the reader's own message is printed next to the case
    // name, so a wrong refusal explains itself.
    for (const auto& c : cases) {
        const Read r = readBytes(c.file);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        // For the time-code case the expected 1000 is one second at 25 × 40 = 1000 ticks a second,
        // as its name states.
        EXPECT_EQ(r.song.length, c.length) << c.name;
    }
}

TEST(MidiFileReader, RefusesWhatItCannotPlayWithAReason) {
    const Bytes track{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "不是MIDI文件"},
        {"truncated header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "MIDI文件不完整"},
        {"header without tracks", header(1, 2, 480), "没有音轨"},
        {"header followed by other chunks", header(1, 1, 480) + chunk("XYZW", track), "没有音轨"},
        {"division zero", header(0, 1, 0) + chunk("MTrk", track), "已损坏"},
        {"unknown frame rate", header(0, 1, 0xE028) + chunk("MTrk", track), "已损坏"},
        {"data before any status", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 60, 100} + kEndOfTrack), "已损坏"},
        {"status where a data byte belongs", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0x90, 60, 0x90, 0x00, 60, 0}),
         "已损坏"},
        {"five-byte delta time", header(0, 1, 96) + chunk("MTrk", Bytes{0x81, 0x81, 0x81, 0x81, 0x01} + track),
         "已损坏"},
        {"real-time byte in a track", header(0, 1, 96) + chunk("MTrk", Bytes{0x00, 0xF8} + track), "已损坏"},
        {"end beyond any sensible length",
         header(0, 1, 96) + chunk("MTrk", Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100,
                                               0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}),
         "已损坏"},
    };
    // The reason is matched as a substring with find, so a longer message around it still passes.
    // Only an empty reason would match any text, and every case here has one.
    for (const auto& c : cases) {
        const Read r = readBytes(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
    }
}

// Together the cases fix two limits: 4096 notes at one instant pass and 4097 fail with 过于密集, while
// 200 000 notes in total pass and 200 001 fail with 太多.
TEST(MidiFileReader, RefusesFilesThatWouldKeepTheSynthesizerBusyForSeconds) {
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
    for (const auto& c : cases) {
        const Read r = readBytes(c.file);
        // An empty reason string has '\0' as its first character, so !*c.reason is true exactly
        // for the cases that must play.
        EXPECT_EQ(r.ok, !*c.reason) << c.name << ": " << r.error;
        // The message is checked only for refusals, because an accepted file is expected to leave
        // the error text unset.
        if (*c.reason) {
            EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
        }
    }
}

// Every prefix of kSong, from one byte up to one byte short of the whole file, is read. Either
// outcome is allowed, but a refusal must carry a message and an accepted prefix may never claim a
// length beyond the full song's.
TEST(MidiFileReader, NeverTakesAFileCutAnywhereForMoreThanItHolds) {
    for (std::size_t size = 1; size < kSong.size(); ++size) {
        // The cast to long gives the iterator offset a signed type.
        const Read r = readBytes(Bytes(kSong.begin(), kSong.begin() + long(size)));
        if (r.ok) {
            EXPECT_LE(r.song.length, std::uint64_t(kSongLength)) << size;
        } else {
            EXPECT_FALSE(r.error.empty()) << size;
        }
    }
}

// What FluidSynth gets: one track in playing order, every status written out, the
// file's length kept, and nothing else; read again, it is the same song.
TEST(MidiFileReader, TheCleanCopyIsOneTrackThatReadsBackAsTheSameSong) {
    const Read original = readBytes(kSong);
    ASSERT_TRUE(original.ok) << original.error;
    // writeClean is given both the source bytes and the parsed song.
    const Bytes clean = writeClean(kSong, original.song);
    // The first 14 bytes are the header chunk: four tag bytes, a four-byte length and six bytes of
    // format, track count and division. The copy is always format 0 with one track and keeps the
    // original division of 480.
    EXPECT_EQ(Bytes(clean.begin(), clean.begin() + 14), header(0, 1, 480));
    const Bytes expectedTrack{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // the tempo; the time signature is gone
                              0x00, 0xC0, 0x00,
                              0x00, 0x90, 60, 100, 0x81, 0x40, 0x90, 60, 0,
                              0x00, 0x90, 64, 100, 0x81, 0x40, 0x90, 64, 0,
                              0x00, 0x90, 67, 100, 0x81, 0x40, 0x90, 67, 0,
                              0x00, 0xFF, 0x2F, 0x00};
    // After the header comes a single MTrk chunk whose body must match expectedTrack byte for
    // byte.
    EXPECT_EQ(Bytes(clean.begin() + 14, clean.end()), chunk("MTrk", expectedTrack));

    // Reading the copy back must give the same length and the same number of events.
    const Read again = readBytes(clean);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.song.length, original.song.length);
    EXPECT_EQ(again.song.events.size(), original.song.events.size());
}

// A tick of 1/120 s means 120 ticks make one second. A quarter note of one second is a tempo of 1
// 000 000 µs, which the copy states as a fixed tempo with division 120.
TEST(MidiFileReader, ATimeCodeFileBecomesOneWithAFixedTempo) {
    // 30 frames of 4 ticks: a tick lasts 1/120 s, so a quarter note of 120 ticks a second.
    const Bytes file =
        header(0, 1, 0xE204) + chunk("MTrk", Bytes{0x00, 0x90, 60, 100, 0x78, 0x80, 60, 0} + kEndOfTrack);
    const Read r = readBytes(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.song.division, 120);
    EXPECT_EQ(r.song.fixedTempo, 1'000'000);
    const Bytes clean = writeClean(file, r.song);
    EXPECT_EQ(Bytes(clean.begin(), clean.begin() + 14), header(0, 1, 120));
    // Bytes 22 to 29 follow the 14-byte header and the 8-byte MTrk tag and length, so they are the
    // track's first event: the tempo meta event carrying fixedTempo.
    EXPECT_EQ(Bytes(clean.begin() + 22, clean.begin() + 29), (Bytes{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
}

}  // namespace
}  // namespace varnel::sound::smf
