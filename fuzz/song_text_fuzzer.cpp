// Arbitrary bytes as a song text and as a song file. The readers take whatever a user
// typed or a file held, so they must never crash, and what the writers produce must read
// back the same.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "songs/notation.h"

using namespace varnel::songs;
using varnel::fuzz::isDurationSymbol;

namespace {

// The leading decimal number, saturating at INT_MAX, written independently of the reader.
int leadingNumber(std::string_view text) {
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

void checkToken(std::string_view text) {
    FUZZ_CHECK(numericValue(text) == leadingNumber(text));

    const Token t = parseToken(text);
    const std::size_t at = text.find('@');
    const bool onePiecePair = at != std::string_view::npos && text.find('@', at + 1) == std::string_view::npos;
    if (text == "|" || text == "||") {
        FUZZ_CHECK(t.kind == TokenKind::Bar);
    } else if (onePiecePair && text.substr(0, at) == "p") {
        FUZZ_CHECK(t.kind == TokenKind::Rest);
        FUZZ_CHECK(t.duration == text.substr(at + 1));
    } else if (onePiecePair) {
        FUZZ_CHECK(t.kind == TokenKind::Note);
        FUZZ_CHECK(t.note == leadingNumber(text.substr(0, at)));
        FUZZ_CHECK(t.duration == text.substr(at + 1));
    } else {
        FUZZ_CHECK(t.kind == TokenKind::Silent);
    }

    // The longest sound is a dotted whole: 960 + 1920 ms.
    const int ms = playbackLengthMs(t);
    FUZZ_CHECK(ms >= 0 && ms <= 2880);
    if (t.kind == TokenKind::Bar || t.kind == TokenKind::Silent) FUZZ_CHECK(ms == 0);

    // The ten symbols and their tick counts are one-to-one, which the import relies on.
    if (const auto ticks = midiTicks(t.duration)) {
        FUZZ_CHECK(isDurationSymbol(t.duration));
        FUZZ_CHECK(durationForTicks(*ticks) == t.duration);
    } else {
        FUZZ_CHECK(!isDurationSymbol(t.duration));
    }
}

void checkSplit(std::string_view text) {
    const auto tokens = splitTokens(text);
    std::size_t spaces = 0;
    for (char c : text) spaces += c == ' ';
    FUZZ_CHECK(tokens.size() == spaces + 1);
    for (const std::string& token : tokens) {
        FUZZ_CHECK(token.find(' ') == std::string::npos);
        checkToken(token);
    }
    FUZZ_CHECK(varnel::fuzz::joinTokens(tokens) == text);
}

void checkTrim(std::string_view text) {
    const std::string trimmed = trimTrailingSpaces(text);
    FUZZ_CHECK(text.substr(0, trimmed.size()) == trimmed);
    FUZZ_CHECK(trimmed.empty() || trimmed.back() != ' ');
    FUZZ_CHECK(text.find_first_not_of(' ', trimmed.size()) == std::string_view::npos);
}

// A file as it came from the disk: the three CR LF separated lines decide everything.
void checkReadSongFile(std::string_view bytes) {
    const SongFileResult r = readSongFile(bytes);
    const bool magicLine = bytes.substr(0, 6) == "emid\r\n";
    const std::size_t secondEnd = magicLine ? bytes.find("\r\n", 6) : std::string_view::npos;
    if (!magicLine) {
        FUZZ_CHECK(!r.song);
        FUZZ_CHECK(r.problem == (bytes == "emid" ? SongFileProblem::Incomplete : SongFileProblem::NotASongFile));
        return;
    }
    if (secondEnd == std::string_view::npos) {
        FUZZ_CHECK(!r.song);
        FUZZ_CHECK(r.problem == SongFileProblem::Incomplete);
        return;
    }
    FUZZ_CHECK(r.song);
    FUZZ_CHECK(r.song->instrument == leadingNumber(bytes.substr(6, secondEnd - 6)));
    const std::string_view third = bytes.substr(secondEnd + 2);
    FUZZ_CHECK(r.song->songText == third.substr(0, third.find("\r\n")));
}

void checkSongFileRoundTrip(int instrument, std::string_view text) {
    const std::string bytes = songFileBytes(instrument, text);
    FUZZ_CHECK(bytes.substr(0, 6) == "emid\r\n");
    const SongFileResult r = readSongFile(bytes);
    FUZZ_CHECK(r.song);
    FUZZ_CHECK(r.song->instrument == (instrument & 0xFF));
    const std::string trimmed = trimTrailingSpaces(text);
    // A CR LF inside the text ends the third line: only what stands before it comes back.
    FUZZ_CHECK(r.song->songText == trimmed.substr(0, trimmed.find("\r\n")));
}

void checkQuantise(double ticks) {
    const std::string symbol = quantiseTicks(ticks);
    FUZZ_CHECK(symbol == "8" || symbol == "4." || symbol == "4" || symbol == "2." || symbol == "2" ||
               symbol == "1" || symbol == "1.");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    checkSplit(input);
    checkTrim(input);
    checkReadSongFile(input);

    // The instrument is taken from the first bytes, the text is all of them: seeds stay
    // readable song texts and every int, negative ones too, can still come up.
    std::int32_t instrument = static_cast<std::int32_t>(size);
    if (size >= 4) std::memcpy(&instrument, data, 4);
    checkSongFileRoundTrip(instrument, input);

    // Recording measures in 100 ms ticks: any double, NaN and infinities included, and a
    // finer sweep over the range that matters.
    if (size >= 8) {
        double raw;
        std::memcpy(&raw, data + size - 8, 8);
        checkQuantise(raw);
    }
    if (size >= 1) checkQuantise(data[0] / 8.0);
    return 0;
}
