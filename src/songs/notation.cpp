/*
 * Holds the song notation's readers and writers: the leading number of a piece, token splitting
 * and parsing, the duration table mapping symbols to MIDI ticks both ways, the quantising of
 * recorded tick counts, and the song file format. parseToken fills Token::duration, which
 * playbackLengthMs and midiTicks then read. TokenList and splitTokens both split as forEachToken
 * does. Nothing here keeps state between calls.
 */
#include "songs/notation.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace varnel::songs {

int numericValue(std::string_view text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Digits stop adding once v reaches INT_MAX. v is below INT_MAX before each step, so v *
        // 10 + 9 still fits in long long, and the clamp below catches that one step past it.
        if (v < INT_MAX) v = v * 10 + (c - '0');
    }
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

std::vector<std::string> splitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    forEachToken(text, [&](std::string_view token) { tokens.emplace_back(token); });
    return tokens;
}

TokenList::TokenList(std::string text, std::size_t begin, std::size_t end) : text_(std::move(text)) {
    // Offsets of four bytes: a song file is far below 4 GB, and so is any recording.
    end = std::min({end, text_.size(), std::size_t{UINT32_MAX - 1}});
    // An empty part leaves starts_ empty, which size() reports as no tokens rather than one empty
    // token.
    if (begin >= end) return;
    const std::string_view part = std::string_view(text_).substr(begin, end - begin);
    starts_.reserve(static_cast<std::size_t>(std::count(part.begin(), part.end(), ' ')) + 2);
    // starts_ gets each token's first offset plus a sentinel one past the part's end, as if a
    // space followed, so operator[] needs no last-token case. For "60@4 p@2" over [0, 8), starts_
    // is {0, 5, 9}, and token 1 runs from 5 for 9 - 1 - 5 = 3 bytes, "p@2".
    starts_.push_back(static_cast<std::uint32_t>(begin));
    for (std::size_t i = begin; i < end; ++i)
        if (text_[i] == ' ') starts_.push_back(static_cast<std::uint32_t>(i + 1));
    starts_.push_back(static_cast<std::uint32_t>(end + 1));
}

Token parseToken(std::string_view token) {
    Token t;
    if (token == "|" || token == "||") {
        t.kind = TokenKind::Bar;
        return t;
    }
    const std::size_t at = token.find('@');
    if (at == std::string_view::npos) return t;
    const std::size_t nextAt = token.find('@', at + 1);
    const std::string_view first = token.substr(0, at);
    // The second piece, also when more pieces follow.
    const std::string_view second = token.substr(at + 1, nextAt == std::string_view::npos ? nextAt : nextAt - at - 1);
    if (first == "p") {
        // A first piece "p" makes a rest whatever follows its duration.
        t.kind = TokenKind::Rest;
    } else if (nextAt == std::string_view::npos) {
        t.kind = TokenKind::Note;
        t.note = numericValue(first);
    } else {
        return t;  // a note needs exactly two pieces
    }
    t.duration = second;
    return t;
}

int playbackLengthMs(const Token& token) {
    if (token.kind != TokenKind::Note && token.kind != TokenKind::Rest) return 0;
    const int value = numericValue(token.duration);
    if (value <= 0) return 0;
    // Integer division: "3" gives 320, "32" gives 30.
    int ms = 960 / value;
    if (token.kind == TokenKind::Note && !token.duration.empty() && token.duration.back() == '.')
        ms += 1920 / value;  // a dot adds twice the plain length
    return ms;
}

namespace {
struct Symbol {
    std::string_view text;
    int ticks;
};
constexpr Symbol kSymbols[] = {{"1.", 96}, {"1", 72},  {"2.", 64}, {"2", 48}, {"4.", 36},
                               {"4", 24},  {"8.", 18}, {"8", 12},  {"16", 6}, {"32", 3}};
}  // namespace

std::optional<int> midiTicks(std::string_view symbol) {
    for (const Symbol& s : kSymbols)
        if (s.text == symbol) return s.ticks;
    return std::nullopt;
}

bool isDurationTicks(int ticks) {
    for (const Symbol& s : kSymbols)
        if (s.ticks == ticks) return true;
    return false;
}

std::string durationForTicks(int ticks) {
    for (const Symbol& s : kSymbols)
        if (s.ticks == ticks) return std::string(s.text);
    return "4";
}

// For whole counts, as closeRecordedNote passes them: up to 2 gives "8", 3 gives "4.", 4 gives
// "4", 5 and 6 give "2.", 7 and 8 give "2", 11 and 12 give "1", and every other count gives "1.".
// A count within e of a band edge counts as that edge.
std::string quantiseTicks(double n) {
    constexpr double e = 1e-7;
    if (n - 2 <= e) return "8";
    if (std::abs(n - 3) <= e) return "4.";
    if (std::abs(n - 4) <= e) return "4";
    if (n - 4 > e && n - 6 <= e) return "2.";
    if (n - 6 > e && n - 8 <= e) return "2";
    if (n - 10 > e && n - 12 <= e) return "1";
    return "1.";
}

std::string trimTrailingSpaces(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    return std::string(text.substr(0, end));
}

std::string songFileBytes(int instrument, std::string_view songText) {
    std::string bytes(kSongFileMagic);
    bytes += "\r\n";
    // Only the low byte is kept: instrument 300 is written as 44.
    bytes += std::to_string(instrument & 0xFF);
    bytes += "\r\n";
    bytes += trimTrailingSpaces(songText);
    return bytes;
}

SongFileResult readSongFile(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // At most three lines are cut at CR LF. The third line ends at the next CR LF if there is one,
    // so later bytes are never looked at. A last line without CR LF takes the rest of the bytes.
    while (lines.size() < 3) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    SongFileResult result;
    if (lines.empty() || lines[0] != kSongFileMagic) {
        result.problem = SongFileProblem::NotASongFile;
        return result;
    }
    if (lines.size() < 3) {
        result.problem = SongFileProblem::Incomplete;
        return result;
    }
    // "emid\r\n5\r\n" gives an empty third line: a song with instrument 5 and no tokens. songText
    // views the caller's bytes, which must outlive the result.
    result.song = SongFile{numericValue(lines[1]), lines[2]};
    return result;
}

}  // namespace varnel::songs
