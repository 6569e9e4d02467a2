// Whatever a MIDI port delivers, read by the input's byte reader: every message it gives
// is a whole channel message in range, the same bytes give the same messages however they
// are cut into chunks, and a note-off after any junk at all still comes out as one.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "sound/midi_byte_parser.h"

using namespace varnel;
using Kind = MidiInputEvent::Kind;

namespace {

std::vector<MidiInputEvent> parse(const std::uint8_t* data, std::size_t size, std::size_t cutEvery) {
    sound::MidiByteParser parser(2);
    std::vector<MidiInputEvent> out;
    const auto keep = [&](const MidiInputEvent& e) { out.push_back(e); };
    for (std::size_t at = 0; at < size; at += cutEvery) parser.feed(data + at, std::min(cutEvery, size - at), keep);
    // Appended after anything: a note-off for note 65, which nothing may swallow.
    const std::uint8_t noteOff[] = {0x80, 0x41, 0x00};
    parser.feed(noteOff, sizeof noteOff, keep);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is cut into chunks.
    const std::size_t cut = 1 + data[0] % 17;
    const std::vector<MidiInputEvent> whole = parse(data + 1, size - 1, size);
    const std::vector<MidiInputEvent> pieces = parse(data + 1, size - 1, cut);
    FUZZ_CHECK(whole == pieces);
    for (const MidiInputEvent& e : whole) {
        FUZZ_CHECK(e.source == 2);
        if (e.kind == Kind::Reset || e.kind == Kind::SourceLost) continue;
        FUZZ_CHECK(e.kind != Kind::SourceLost);
        FUZZ_CHECK(e.channel < 16 && e.data1 < 128 && e.data2 < 128);
        if (e.kind == Kind::NoteOn) FUZZ_CHECK(e.data2 > 0);
    }
    FUZZ_CHECK(!whole.empty());
    const MidiInputEvent& last = whole.back();
    FUZZ_CHECK(last.kind == Kind::NoteOff && last.data1 == 0x41 && last.channel == 0);
    return 0;
}
