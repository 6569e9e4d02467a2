// Hostile MIDI files through the media player's reader: any bytes at all, since the user
// picks the file. Whatever it is given, it never reads outside the file; what it accepts
// is in playing order within its length, and its clean copy (all FluidSynth ever reads)
// reads back to the same events and the same length.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "sound/smf_reader.h"

using namespace varnel::sound;

namespace {

bool sameData(smf::Span a, const smf::Event& x, smf::Span b, const smf::Event& y) {
    return x.tick == y.tick && x.status == y.status && x.size == y.size &&
           std::memcmp(a.data() + x.offset, b.data() + y.offset, x.size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const smf::Span file(data, size);
    smf::Song song;
    std::string error;
    if (!smf::read(file, song, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(song.division > 0);
    FUZZ_CHECK(song.events.size() <= smf::kMaxEvents);
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        const smf::Event& e = song.events[i];
        FUZZ_CHECK(e.offset <= size && e.size <= size - e.offset);
        FUZZ_CHECK(e.tick <= song.length && song.length <= smf::kMaxTicks);
        FUZZ_CHECK(i == 0 || song.events[i - 1].tick <= e.tick);
        FUZZ_CHECK(e.status >= 0x80 && (e.status < 0xF0 || e.status == 0xF0 || e.status == 0xFF));
    }

    const smf::Bytes clean = smf::writeClean(file, song);
    smf::Song again;
    FUZZ_CHECK(smf::read(clean, again, error));
    FUZZ_CHECK(again.length == song.length);
    FUZZ_CHECK(again.division == song.division);
    FUZZ_CHECK(again.fixedTempo == 0);
    // A time-code file's ticks become fractions of a quarter note at a fixed tempo, which
    // the copy sets first.
    std::size_t first = 0;
    if (song.fixedTempo) {
        FUZZ_CHECK(!again.events.empty() && again.events[0].status == 0xFF && again.events[0].tick == 0);
        const std::uint8_t* t = clean.data() + again.events[0].offset;
        FUZZ_CHECK((std::uint32_t(t[0]) << 16 | t[1] << 8 | t[2]) == std::uint32_t(song.fixedTempo));
        first = 1;
    }
    FUZZ_CHECK(again.events.size() == song.events.size() + first);
    for (std::size_t i = 0; i < song.events.size(); ++i)
        FUZZ_CHECK(sameData(file, song.events[i], clean, again.events[i + first]));
    return 0;
}
