// Arbitrary song texts through the MIDI export, and the exported file back through the
// import. The export's layout is fixed (the import finds the notes by position), so its
// size and fields follow from the number of note tokens alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/byte_order.h"
#include "playback/midi_import.h"
#include "songs/midi_export.h"
#include "songs/notation.h"

using namespace varnel;

namespace {

constexpr unsigned char kHeader[18] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x30, 'M', 'T', 'r', 'k'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // What the import should find: the note tokens with the symbol each record carries.
    // An unknown symbol repeats the ticks of the record before it; before any, 0 ticks,
    // which the import reads as a quarter.
    std::vector<std::string> expected;
    bool noteBytesSurviveTheFilter = true;
    std::string symbol = "4";
    for (const std::string& token : songs::splitTokens(text)) {
        const songs::Token t = songs::parseToken(token);
        if (t.kind != songs::TokenKind::Note) continue;
        if (songs::midiTicks(t.duration)) symbol = t.duration;
        const int note = t.note & 0xFF;
        if (note >= 0x81 && note <= 0x83) noteBytesSurviveTheFilter = false;
        expected.push_back(std::to_string(note) + "@" + symbol);
    }
    const std::size_t n = expected.size();

    const std::string bytes = songs::midiFileBytes(text);
    FUZZ_CHECK(bytes.size() >= 26);
    FUZZ_CHECK(bytes.compare(0, 18, reinterpret_cast<const char*>(kHeader), 18) == 0);
    FUZZ_CHECK(bytes.size() == (n == 0 ? 26 : 27 + 6 * n));
    FUZZ_CHECK(bytes::bigEndian32(bytes, 18) == bytes.size() - 22);
    FUZZ_CHECK(bytes.compare(bytes.size() - 3, 3, "\xFF\x2F\x00", 3) == 0);

    const auto filtered = playback::filterMidiBytes(bytes);
    FUZZ_CHECK(filtered);
    FUZZ_CHECK(filtered->size() <= bytes.size());
    const std::string imported = playback::songTextOfRecords(*filtered);
    if (noteBytesSurviveTheFilter) {
        // Nothing for the filter to drop: the copy is the file, and every record comes
        // back as its note token, followed by the rest the end-of-track bytes turn into.
        FUZZ_CHECK(*filtered == bytes);
        expected.push_back("p@2");
        FUZZ_CHECK(imported == fuzz::joinTokens(expected));
    } else {
        // A note number whose low byte the filter drops shifts every record after it; the
        // length field still counts what is left.
        FUZZ_CHECK(bytes::bigEndian32(*filtered, 18) ==
                   bytes::bigEndian32(bytes, 18) - (bytes.size() - filtered->size()));
    }
    return 0;
}
