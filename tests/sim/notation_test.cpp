// The song text notation, its duration tables and song files.
#include <gtest/gtest.h>

#include "songs/notation.h"

namespace varnel::songs {
namespace {

// numericValue reads only the leading decimal digits. A text that starts with anything else ("",
// "x4", ".5") gives 0, "60x" stops at the x and gives 60, and a run of digits too long for an int
// clamps to 2147483647.
TEST(Notation, NumericValueIsTheLeadingNumber) {
    struct Case { const char* text; int value; };
    for (Case c : {Case{"4.", 4}, Case{"16", 16}, Case{"", 0}, Case{"x4", 0}, Case{"60x", 60}, Case{".5", 0},
                   Case{"99999999999999999999", 2147483647}})
        EXPECT_EQ(numericValue(c.text), c.value) << c.text;
}

// parseToken splits on '@'. A first piece of "p" makes a rest, a number makes a note whose second
// piece is the duration text, and a bare "p", a dotted symbol or three pieces like "60@64@4" make
// a Silent token. Any run of '|' is a bar, and a non-numeric note such as "x@8" keeps note 0, as
// numericValue gives.
TEST(Notation, TokensOfEveryKind) {
    struct Case { const char* text; TokenKind kind; int note; const char* duration; };
    for (Case c : {Case{"60@4", TokenKind::Note, 60, "4"}, Case{"60@4.", TokenKind::Note, 60, "4."},
                   Case{"p@2", TokenKind::Rest, 0, "2"}, Case{"p", TokenKind::Silent, 0, ""},
                   Case{"p@", TokenKind::Rest, 0, ""}, Case{"|", TokenKind::Bar, 0, ""},
                   Case{"||", TokenKind::Bar, 0, ""}, Case{"1.", TokenKind::Silent, 0, ""},
                   Case{"", TokenKind::Silent, 0, ""}, Case{"60@64@4", TokenKind::Silent, 0, ""},
                   Case{"60@", TokenKind::Note, 60, ""}, Case{"x@8", TokenKind::Note, 0, "8"},
                   // A first piece "p" makes a rest however many pieces follow; the second is its duration.
                   Case{"p@2@x", TokenKind::Rest, 0, "2"}, Case{"p@4.@@", TokenKind::Rest, 0, "4."},
                   Case{"p@@2", TokenKind::Rest, 0, ""}}) {
        SCOPED_TRACE(c.text);
        const Token t = parseToken(c.text);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.note, c.note);
        EXPECT_EQ(t.duration, c.duration);
    }
    // Each single space separates two tokens, so the double space yields an empty token between
    // 60@4 and 62@8, and the trailing space yields a final empty one.
    EXPECT_EQ(splitTokens("60@4  62@8 "), (std::vector<std::string>{"60@4", "", "62@8", ""}));
}

TEST(Notation, TokenListsSplitLikeSplitTokensWithoutCopying) {
    for (const char* text : {"60@4 62@8 p@2", "60@4  62@8 ", " ", "|", "a b  c"}) {
        SCOPED_TRACE(text);
        const TokenList list{std::string(text)};
        const std::vector<std::string> split = splitTokens(text);
        ASSERT_EQ(list.size(), split.size());
        for (std::size_t i = 0; i < split.size(); ++i) EXPECT_EQ(list[i], split[i]) << i;
    }
    EXPECT_TRUE(TokenList{std::string()}.empty());
    // A part of a bigger text, as the third line of a song file.
    const TokenList part(std::string("emid\r\n4\r\n60@4 62@8\r\nmore"), 9, 18);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0], "60@4");
    EXPECT_EQ(part[1], "62@8");
}

// Each symbol has a note length, a rest length and a tick count at 24 ticks per quarter. Dotted
// notes play three times the plain value while their rests do not: "4." plays 720 ms (3 × 240) but
// rests 240, and takes 36 ticks (24 × 1.5). durationForTicks turns each tick count back into its
// symbol.
TEST(Notation, TheTenDurationSymbols) {
    struct Case { const char* symbol; int noteMs; int restMs; int ticks; };
    for (Case c : {Case{"1.", 2880, 960, 96}, Case{"1", 960, 960, 72}, Case{"2.", 1440, 480, 64},
                   Case{"2", 480, 480, 48}, Case{"4.", 720, 240, 36}, Case{"4", 240, 240, 24},
                   Case{"8.", 360, 120, 18}, Case{"8", 120, 120, 12}, Case{"16", 60, 60, 6}, Case{"32", 30, 30, 3}}) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(playbackLengthMs(parseToken(std::string("60@") + c.symbol)), c.noteMs);
        EXPECT_EQ(playbackLengthMs(parseToken(std::string("p@") + c.symbol)), c.restMs);
        EXPECT_EQ(midiTicks(c.symbol), c.ticks);
        EXPECT_EQ(durationForTicks(c.ticks), c.symbol);
    }
    // The dotted 16th and 32nd are outside the ten symbols but follow the same rule: 3 × 60 = 180
    // and 3 × 30 = 90.
    EXPECT_EQ(playbackLengthMs(parseToken("60@16.")), 180);
    EXPECT_EQ(playbackLengthMs(parseToken("60@32.")), 90);
    // Zero, empty or non-numeric durations, bars and Silent tokens all play for 0 ms.
    for (const char* unusable : {"60@0", "60@", "60@x", "p@0", "p@", "|", "1."})
        EXPECT_EQ(playbackLengthMs(parseToken(unusable)), 0) << unusable;
    // midiTicks accepts only an exact symbol, so even a trailing space is rejected. A tick count
    // outside the table, such as 5, falls back to "4".
    EXPECT_EQ(midiTicks("3"), std::nullopt);
    EXPECT_EQ(midiTicks("4 "), std::nullopt);
    EXPECT_EQ(durationForTicks(5), "4");
}

// Up to 2 ticks give "8" (2.00000001 included), and 2.5 jumps to "1.". The symbol grows with the
// ticks up to 12 ("1"), but 13 and above give "1." again.
TEST(Notation, QuantisingRecordedTicks) {
    struct Case { double ticks; const char* symbol; };
    for (Case c : {Case{0, "8"}, Case{1, "8"}, Case{2, "8"}, Case{3, "4."}, Case{4, "4"}, Case{5, "2."},
                   Case{6, "2."}, Case{7, "2"}, Case{8, "2"}, Case{9, "1."}, Case{10, "1."}, Case{11, "1"},
                   Case{12, "1"}, Case{13, "1."}, Case{20, "1."}, Case{2.00000001, "8"}, Case{2.5, "1."},
                   Case{3.00000005, "4."}})
        EXPECT_EQ(quantiseTicks(c.ticks), c.symbol) << c.ticks;
}

// The three lines are "emid", the instrument and the song text, joined by CRLF. Trailing spaces
// are trimmed, and the instrument is taken as a byte: 300 is written as 44 (300 − 256).
TEST(SongFile, WritesThreeLinesWithoutAFinalBreak) {
    EXPECT_EQ(songFileBytes(4, "60@4 62@8 "), "emid\r\n4\r\n60@4 62@8");
    EXPECT_EQ(songFileBytes(26, "60@4. 62@4.   "), "emid\r\n26\r\n60@4. 62@4.");
    EXPECT_EQ(songFileBytes(300, ""), "emid\r\n44\r\n");
}

// Only a lowercase "emid" at the very start, with CRLF breaks, is accepted, and at least the third
// line must begin. A NUL instrument line reads as 0, and anything after the third line is dropped.
TEST(SongFile, ReadingNeverFails) {
    struct Case { std::string bytes; bool ok; int instrument; const char* text; };
    const Case cases[] = {
        {"emid\r\n24\r\n60@4 62@4", true, 24, "60@4 62@4"},
        {"emid\r\n24\r\n60@4\r\n99@1", true, 24, "60@4"},  // a fourth line is ignored
        {"emid\r\n4\r\n", true, 4, ""},
        {"EMID\r\n4\r\n60@4", false, 0, ""},
        {" emid\r\n4\r\n60@4", false, 0, ""},
        {"emid\n4\n60@4", false, 0, ""},
        {"emid\r\n4", false, 0, ""},
        {"emid", false, 0, ""},
        {"", false, 0, ""},
        {std::string("emid\r\n\0\r\n60@4", 13), true, 0, "60@4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const SongFileResult r = readSongFile(c.bytes);
        ASSERT_EQ(r.song.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.song->instrument, c.instrument);
            EXPECT_EQ(r.song->songText, c.text);
        }
    }
    // A missing line is reported apart from a wrong first line.
    EXPECT_EQ(readSongFile("emid\r\n4").problem, SongFileProblem::Incomplete);
    EXPECT_EQ(readSongFile("EMID\r\n4\r\nx").problem, SongFileProblem::NotASongFile);
}

}  // namespace
}  // namespace varnel::songs
