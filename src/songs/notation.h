// The song text notation: one place that knows its tokens, its ten duration symbols
// with their meanings, and the song file that holds a song text.
//
// A song text is one line of tokens separated by single spaces: a note ("60@4"), a rest
// ("p@2"), a bar line ("|", "||") or a bare duration ("1."). Readers never fail: a token
// they cannot use (an empty one, "p" alone, a duration of 0 or no number, a note of three
// pieces) is passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::songs {

// The leading decimal number of a text, 0 when it has none ("4." is 4, "x" is 0). Values
// too large for an int stop growing at its maximum.
int numericValue(std::string_view text);

// Splits on every single space; two spaces in a row give an empty token.
std::vector<std::string> splitTokens(std::string_view text);

// Calls `visit` with every token of the text, as splitTokens gives them, without copying.
template <typename Visit>
void forEachToken(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        visit(text.substr(start, space - start));
        start = space + 1;
    }
}

// The tokens of a song text as views into one text that the list owns: a song of millions
// of tokens costs its text and four bytes a token, not a string for each. Split as
// splitTokens splits, except that an empty text has no tokens.
class TokenList {
public:
    TokenList() = default;
    // Takes the text over (no copy) and lists the tokens of its part [begin, end).
    explicit TokenList(std::string text, std::size_t begin = 0, std::size_t end = std::string::npos);

    std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(text_).substr(starts_[i], starts_[i + 1] - 1 - starts_[i]);
    }

private:
    std::string text_;
    std::vector<std::uint32_t> starts_;  // token i runs from starts_[i] to the space before starts_[i + 1]
};

enum class TokenKind {
    Note,    // "60@4": note number and duration symbol
    Rest,    // "p@2"; also "p@2@x": a first piece "p" is a rest of the second piece
    Bar,     // "|" or "||"
    Silent,  // anything else: a bare duration, an empty token, a note of three pieces or more
};

struct Token {
    TokenKind kind = TokenKind::Silent;
    int note = 0;          // Note: numeric value of the first piece
    std::string duration;  // Note, Rest: the duration symbol as written
};

Token parseToken(std::string_view token);

// Playback length in ms: 960 divided by the value, and for a dotted note symbol twice that
// again ("4." = 240 + 480); a rest's final "." adds nothing. 0 when the token has no
// usable duration (a bar, a silent token, a value of 0 or no number).
int playbackLengthMs(const Token& token);

// MIDI delta ticks of a duration symbol, by exact text ("2." is 64); none for others.
std::optional<int> midiTicks(std::string_view symbol);
// Whether delta ticks are those of one of the ten symbols.
bool isDurationTicks(int ticks);
// The duration symbol that a MIDI file's delta ticks stand for ("4" for unknown codes).
std::string durationForTicks(int ticks);

// A count of 100 ms recording ticks as the duration symbol recording writes.
std::string quantiseTicks(double ticks);

// Removes the trailing spaces of a song text.
std::string trimTrailingSpaces(std::string_view text);

// ---- Song files -------------------------------------------------------------------

inline constexpr std::string_view kSongFileMagic = "emid";

// "emid", CR LF, the instrument's low byte in decimal, CR LF, the song text without its
// trailing spaces; no line break at the end.
std::string songFileBytes(int instrument, std::string_view songText);

struct SongFile {
    int instrument = 0;
    std::string_view songText;  // a view into the bytes that were read
};

enum class SongFileProblem { NotASongFile, Incomplete };

struct SongFileResult {
    std::optional<SongFile> song;  // set when the file could be read
    SongFileProblem problem = SongFileProblem::NotASongFile;
};

// Reads a song file's bytes. A first line other than exactly "emid" is not a song file;
// a song file with fewer than three lines is incomplete. Lines after the third are ignored.
SongFileResult readSongFile(std::string_view bytes);

}  // namespace varnel::songs
