// Reading single-track MIDI files back into song texts.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/files.h"
#include "playback/midi_import.h"
#include "songs/midi_export.h"
#include "temp_dir.h"

namespace varnel::playback {
namespace {

// Builds the 24 bytes before the first record: the fixed chunk bytes, the track count at byte 11,
// the four-byte track length, then delta 0 and status 0x90. The length is written as given, so a
// test can make it disagree with the data. The count is a single char, so only values up to 255
// fit.
std::string header(std::uint32_t trackLength, int tracks = 1) {
    // String constructors with explicit lengths keep the zero bytes at which a plain literal would
    // stop.
    std::string h = std::string("MThd\0\0\0\6\0\1\0", 11) + static_cast<char>(tracks) + std::string("\0\x30MTrk", 6);
    // Shifts of 24, 16, 8 and 0 put the most significant byte first: 300 becomes 0, 0, 1, 0x2C.
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>((trackLength >> shift) & 0xFF));
    return h + std::string("\0\x90", 2);
}

TEST(MidiImport, RoundTripOfTheExport) {
    testing::SimKeyboard kb;
    testing::TempDir dir;
    const std::string path = dir / "tune.mid";
    ASSERT_TRUE(songs::exportMidiFile("60@4 62@8. 64@2 p@2", path).ok);
    EXPECT_EQ(readMidiTrackCount(path), 1);
    const auto filtered = filterMidiTrack(path);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(*filtered,
              *files::readWholeFile(path, files::kMidiFileLimit));  // nothing to drop: the copy equals the file
    kb.click("效果12");
    EXPECT_TRUE(importMidiSong(kb.app, path, *filtered));
    EXPECT_EQ(kb.g.loadedSongText, "60@4 62@8. 64@2 p@2");
    // The song file sits beside the MIDI file at path + ".txt", with two lines ended by \r\n
    // before the song text.
    EXPECT_EQ(files::readWholeFile(path + ".txt", files::kSongFileLimit), "emid\r\n56\r\n60@4 62@8. 64@2 p@2");
    // A second import replaces the song file.
    ASSERT_TRUE(songs::exportMidiFile("67@1", path).ok);
    // The same path is imported again, and the text of the new export is read back with p@2 after
    // 67@1.
    EXPECT_TRUE(importMidiSong(kb.app, path, *filterMidiTrack(path)));
    EXPECT_EQ(files::readWholeFile(path + ".txt", files::kSongFileLimit), "emid\r\n56\r\n67@1 p@2");
}

TEST(MidiImport, RecordsAndDurationCodes) {
    struct Case { std::string records; const char* text; };
    const Case cases[] = {
        {std::string("\x3C\x40\x05\x3C\0\0", 6), "60@4 "},                 // an unknown code is a quarter
        {std::string("\x3C\x40\x03\x3C\0\0\x3E\x40\x06\x3E\0\0", 12), "60@32 62@16 "},
        {std::string("\x3C\x40\x12\x3C\0\0\xFF\x2F\0", 9), "60@8. p@2"},
        {std::string("\xC8\x40\x60\xC8\0\0\x01\x02", 8), "200@1. p@2"},    // bytes at face value
        {"", ""},                                                          // exactly 24 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The declared length adds 2 for the delta and status that header() appends. The text then
        // comes from the filtered bytes.
        const std::string file = header(static_cast<std::uint32_t>(c.records.size() + 2)) + c.records;
        EXPECT_EQ(songTextOfRecords(*filterMidiBytes(file)), c.text);
    }
}

// The three bytes 0x81, 0x82 and 0x83 between record bytes are removed, and the track length drops
// by their count.
TEST(MidiImport, TheFilterDropsRunningStatusBytesAndAdjustsTheLength) {
    const std::string records = std::string("\x3C\x40\x81\x18\x3C\0\x82\0\x83\xFF\x2F\0", 12);
    const auto filtered = filterMidiBytes(header(14) + records);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->substr(24), std::string("\x3C\x40\x18\x3C\0\0\xFF\x2F\0", 9));
    EXPECT_EQ(filtered->substr(18, 4), std::string("\0\0\0\x0B", 4));  // 14 - 3
    // A track length of 300 is read and written back unchanged when nothing is dropped.
    const auto same = filterMidiBytes(header(300) + std::string("\x3C\x40\x18\x3C\0\0", 6));
    EXPECT_EQ(same->substr(18, 4), std::string("\0\0\x01\x2C", 4));
}

// Each case gives the file bytes, the track count expected and whether filtering succeeds. The
// count is read as soon as 12 bytes exist: 0x01, 0x02 gives 258. Filtering needs all 24 header
// bytes, so 23 bytes fail.
TEST(MidiImport, ShortOrMissingFiles) {
    testing::TempDir dir;
    struct Case { std::string bytes; std::optional<int> count; bool filtered; };
    const Case cases[] = {
        {"", std::nullopt, false},
        {"MThd\0\0\0\6\0\1\0", std::nullopt, false},        // 11 bytes
        {std::string("MThd\0\0\0\6\0\1\0\1", 12), 1, false},  // 12 bytes: a count but no header
        {header(2).substr(0, 23), 1, false},
        {header(2), 1, true},                                // 24 bytes
        {std::string("MThd\0\0\0\6\0\1\x01\x02", 12), 258, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const std::string path = dir / ("f" + std::to_string(i++) + ".mid");
        ASSERT_TRUE(files::writeFileAtomic(path, c.bytes).ok);
        EXPECT_EQ(readMidiTrackCount(path), c.count);
        EXPECT_EQ(filterMidiTrack(path).has_value(), c.filtered);
    }
    // A missing file gives neither a count nor a filtered copy.
    EXPECT_EQ(readMidiTrackCount(dir / "none.mid"), std::nullopt);
    EXPECT_FALSE(filterMidiTrack(dir / "none.mid"));
}

// A fixture that cannot be read becomes an empty string, which the ASSERT_FALSE in the loop below
// reports.
std::string fixture(const std::string& name) {
    return files::readWholeFile(std::string(VARNEL_MIDI_FIXTURES) + "/" + name, files::kMidiFileLimit).value_or("");
}

// Each mutated case changes one byte of a four-note export. Records start at offset 24, so offsets
// 24 to 29 are the first record's note, velocity and code, its release note and velocity, and the
// next delta. Offset 21 is the low byte of the track length, 13 the low byte of the division and
// 11 the track count.
TEST(MidiImport, OnlyTheExportsLayoutIsImported) {
    const std::string ours = songs::midiFileBytes("60@4 62@8. 64@2 p@2");
    // Copies the export and replaces the byte at offset at.
    auto with = [&](std::size_t at, char byte) {
        std::string f = ours;
        f[at] = byte;
        return f;
    };
    struct Case { const char* name; std::string file; bool ours; };
    const Case cases[] = {
        {"our export", ours, true},
        {"our export of a song without notes (26 bytes)", songs::midiFileBytes("p@2"), true},
        {"a song without notes with the note-on status kept (27 bytes)", header(5) + "\xFF\x2F" + std::string(1, '\0'),
         true},
        {"our export of odd notes and durations", songs::midiFileBytes("200@x 61@32 0@1. p@2"), true},
        {"mido, format 1, running status: our layout to the byte", fixture("mido-format1.mid"), true},
        {"abc2midi's C-major scale (format 0, 480 ticks, meta events, 0x80 note-offs)", fixture("abc2midi-scale.mid"),
         false},
        {"mido, format 0", fixture("mido-format0.mid"), false},
        {"mido, a program change and 0x80 note-offs", fixture("mido-note-offs.mid"), false},
        {"another division", with(13, '\x60'), false},
        {"two tracks", with(11, 2), false},
        {"a velocity other than 64", with(25, '\x41'), false},
        {"a duration code outside the table", with(26, 5), false},
        {"a release of another note", with(27, 61), false},
        {"a release with a velocity", with(28, 1), false},
        {"a delta before the next note", with(29, 1), false},
        {"a track length that does not match", with(21, 24), false},
        {"no end of track", ours.substr(0, ours.size() - 3) + "\0\0\0", false},
        {"a byte after the end of track", ours + '\0', false},
        {"cut inside a record", ours.substr(0, 30), false},
        {"too short for a header", ours.substr(0, 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        EXPECT_EQ(hasExportLayout(c.file), c.ours);
    }
    // The format-1 fixture passes the layout check, and its three notes import as quarters.
    EXPECT_EQ(songTextOfRecords(*filterMidiBytes(fixture("mido-format1.mid"))), "60@4 62@4 64@4 p@2");
}

TEST(MidiImport, ASongFileThatCannotBeWrittenIsNoFailureOfTheImport) {
    testing::SimKeyboard kb;
    testing::TempDir dir;
    const std::string path = dir / "tune.mid";
    ASSERT_TRUE(songs::exportMidiFile("60@4", path).ok);
    // A folder at path + ".txt" makes writing the song file fail.
    std::filesystem::create_directory(path + ".txt");  // something that is not a file stands in the way
    EXPECT_FALSE(importMidiSong(kb.app, path, *filterMidiTrack(path)));
    // The song is loaded even though the import reports false.
    EXPECT_EQ(kb.g.loadedSongText, "60@4 p@2");
}

}  // namespace
}  // namespace varnel::playback
