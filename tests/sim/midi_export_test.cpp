// The MIDI export, byte for byte, and read back by an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "songs/midi_export.h"
#include "temp_dir.h"

namespace varnel::songs {
namespace {

// Each int becomes one char, so values above 127 and zeros can be written plainly and compared as
// a std::string.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// The 18 bytes every export starts with, before the four-byte track length. The other tests
// compare the first 18 bytes of each file with it.
const std::string kConstant = bytes({0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x30, 0x4D, 0x54, 0x72, 0x6B});

// 39 is 18 constant bytes, 4 length bytes and 17 track bytes. The track length is 0x11 = 17: two
// six-byte records, plus 2 bytes of delta and status, plus 3 closing bytes. The rest p@2 adds no
// record.
TEST(MidiExport, TheThirtyNineByteExample) {
    const std::string file = midiFileBytes("60@4 62@2 p@2");
    EXPECT_EQ(file, kConstant + bytes({0, 0, 0, 0x11, 0x00, 0x90, 0x3C, 0x40, 0x18, 0x3C, 0, 0, 0x3E, 0x40, 0x30, 0x3E,
                                       0, 0, 0xFF, 0x2F, 0x00}));
    EXPECT_EQ(file.size(), 39u);
}

TEST(MidiExport, ASongWithoutNotesIsTheEndOfTrackAlone) {
    // Each of these texts yields no note records, the empty text included. The track then holds
    // only a zero delta and the three closing bytes, with no status byte, for 26 bytes in all.
    for (const char* text : {"p@2", "", "60@p@2", "| 1."})
        EXPECT_EQ(midiFileBytes(text), kConstant + bytes({0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00})) << text;
}

TEST(MidiExport, RecordsForEveryCase) {
    struct Case { const char* text; std::string records; };
    const Case cases[] = {
        {"60@8 p@2", bytes({0x3C, 0x40, 0x0C, 0x3C, 0, 0})},  // 33 bytes
        {"60@4. 62@1.", bytes({0x3C, 0x40, 0x24, 0x3C, 0, 0, 0x3E, 0x40, 0x60, 0x3E, 0, 0})},
        {"60@4 p@2@x 62@4", bytes({0x3C, 0x40, 0x18, 0x3C, 0, 0, 0x3E, 0x40, 0x18, 0x3E, 0, 0})},
        {"60@4 p@2 62@4", bytes({0x3C, 0x40, 0x18, 0x3C, 0, 0, 0x3E, 0x40, 0x18, 0x3E, 0, 0})},
        {"60@x 62@4", bytes({0x3C, 0x40, 0x00, 0x3C, 0, 0, 0x3E, 0x40, 0x18, 0x3E, 0, 0})},
        {"60@2 62@x 64@3",
         bytes({0x3C, 0x40, 0x30, 0x3C, 0, 0, 0x3E, 0x40, 0x30, 0x3E, 0, 0, 0x40, 0x40, 0x30, 0x40, 0, 0})},
        {"60@4 | 1. || 62@4", bytes({0x3C, 0x40, 0x18, 0x3C, 0, 0, 0x3E, 0x40, 0x18, 0x3E, 0, 0})},
        {"60@64@4 60@", bytes({0x3C, 0x40, 0x00, 0x3C, 0, 0})},  // three pieces pass; an empty duration ticks 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = midiFileBytes(c.text);
        // Each note is one six-byte record, so n counts the notes.
        const std::size_t n = c.records.size() / 6;
        EXPECT_EQ(file.substr(0, 18), kConstant);
        // 2 bytes of delta and status, 6n record bytes and 3 closing bytes: for two notes this is
        // 17.
        const std::size_t length = 6 * n + 5;
        // For these cases the length fits in the lowest two bytes, so the upper two are zero.
        EXPECT_EQ(file.substr(18, 4), bytes({0, 0, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}));
        EXPECT_EQ(file.substr(22, 2), bytes({0x00, 0x90}));
        EXPECT_EQ(file.substr(24, c.records.size()), c.records);
        EXPECT_EQ(file.substr(24 + c.records.size()), bytes({0xFF, 0x2F, 0x00}));
        // 27 is 18 + 4 + 2 + 3, the size of a file with no records but a status byte.
        EXPECT_EQ(file.size(), 27 + 6 * n);
    }
}

// Someone else's parser must agree that the files are valid Standard MIDI files.
TEST(MidiExport, AnIndependentReaderAgrees) {
    testing::TempDir dir;
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"60@4 62@2 p@2", "60:24 60:0 62:48 62:0"},
        {"60@4. 62@8. 64@2 p@2", "60:36 60:0 62:18 62:0 64:48 64:0"},
        {"p@2", ""},
        {"36@32 96@1. 48@16", "36:3 36:0 96:96 96:0 48:6 48:0"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case gets its own file in the temporary folder, numbered by i.
        const std::string path = dir / ("song" + std::to_string(i++) + ".mid");
        // The reader needs python3 and mido. If either is missing, Python exits with an error and
        // the pclose check below stops the test with its output.
        ASSERT_TRUE(exportMidiFile(c.text, path).ok);
        // Prints "note:delta-of-the-next-event" per note message, as mido reads them.
        const std::string command =
            "/usr/bin/python3 -c \"import mido,sys; f=mido.MidiFile(sys.argv[1]); "
            "m=[x for x in f.tracks[0] if x.type in ('note_on','note_off')]; "
            "print(f.type, len(f.tracks), f.ticks_per_beat, ' '.join("
            "'%d:%d' % (m[k].note, (m[k+1].time if k+1 < len(m) else 0)) for k in range(len(m))))\" " + path + " 2>&1";
        // popen runs the command through the shell, and 2>&1 puts any traceback into out.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        // A nonzero exit status means the reader rejected the file, and out shows why.
        ASSERT_EQ(pclose(pipe), 0) << out;
        // The delta of a note-on's release is the tick value; the next note follows at once.
        std::string expected = std::string("1 1 48 ") + c.expected;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        EXPECT_EQ(out, expected) << c.text;
    }
}

}  // namespace
}  // namespace varnel::songs
