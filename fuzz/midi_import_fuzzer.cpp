// Hostile MIDI files through the import: any bytes at all, since the user picks the file.
// The filter and the record reader work at fixed offsets, so every length and offset must
// be checked against the size they were given.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/byte_order.h"
#include "playback/midi_import.h"
#include "songs/notation.h"

using namespace varnel;

namespace {

// A file with no name left on the disk: it is unlinked as soon as it is made and reached
// through /proc, since libFuzzer ends the process without running exit handlers.
int tempFd = -1;
std::string tempPath;

bool isDropped(unsigned char c) { return c == 0x81 || c == 0x82 || c == 0x83; }

void checkFilter(std::string_view file) {
    const auto filtered = playback::filterMidiBytes(file);
    if (file.size() < 24) {
        FUZZ_CHECK(!filtered);
        return;
    }
    FUZZ_CHECK(filtered);
    FUZZ_CHECK(filtered->size() <= file.size());
    FUZZ_CHECK(filtered->compare(0, 18, file.substr(0, 18)) == 0);
    FUZZ_CHECK(filtered->compare(22, 2, file.substr(22, 2)) == 0);
    std::string kept;
    for (std::size_t i = 24; i < file.size(); ++i)
        if (!isDropped(static_cast<unsigned char>(file[i]))) kept += file[i];
    FUZZ_CHECK(filtered->compare(24, std::string::npos, kept) == 0);
    const auto dropped = static_cast<std::uint32_t>(file.size() - filtered->size());
    FUZZ_CHECK(bytes::bigEndian32(*filtered, 18) ==
               bytes::bigEndian32(file, 18) - dropped);  // modulo 2^32, like the field
}

// The text holds one note token per whole 6-byte record from offset 24, then "p@2" for
// an incomplete record; it ends in a space when there is none.
void checkRecords(std::string_view filtered) {
    const std::string text = playback::songTextOfRecords(filtered);
    const std::size_t area = filtered.size() > 24 ? filtered.size() - 24 : 0;
    const std::size_t records = area / 6;
    const bool tail = area % 6 != 0;
    if (area == 0) {
        FUZZ_CHECK(text.empty());
        return;
    }
    const std::string trimmed = songs::trimTrailingSpaces(text);
    FUZZ_CHECK(tail ? trimmed == text : trimmed.size() + 1 == text.size());
    const auto tokens = songs::splitTokens(trimmed);
    FUZZ_CHECK(tokens.size() == records + (tail ? 1 : 0));
    for (std::size_t k = 0; k < records; ++k) {
        const songs::Token t = songs::parseToken(tokens[k]);
        FUZZ_CHECK(t.kind == songs::TokenKind::Note);
        FUZZ_CHECK(t.note == static_cast<unsigned char>(filtered[24 + 6 * k]));
        FUZZ_CHECK(songs::midiTicks(t.duration).has_value());
        FUZZ_CHECK(songs::playbackLengthMs(t) > 0);
    }
    if (tail) FUZZ_CHECK(tokens.back() == "p@2");
}

// The same through a file on disk, for a small share of the inputs (chosen by content,
// so a saved input replays the same way) to keep the throughput up.
void checkThroughFile(std::string_view file) {
    std::uint32_t h = 2166136261u;
    for (char c : file) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    if ((h & 0xFF) != 0) return;
    FUZZ_CHECK(ftruncate(tempFd, 0) == 0);
    FUZZ_CHECK(pwrite(tempFd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));
    const auto count = playback::readMidiTrackCount(tempPath);
    if (file.size() < 12) {
        FUZZ_CHECK(!count);
    } else {
        FUZZ_CHECK(count == static_cast<unsigned char>(file[10]) * 256 + static_cast<unsigned char>(file[11]));
    }
    FUZZ_CHECK(playback::filterMidiTrack(tempPath) == playback::filterMidiBytes(file));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/varnel-midi-import-fuzz.XXXXXX";
    tempFd = mkstemp(templ.data());
    FUZZ_CHECK(tempFd >= 0);
    unlink(templ.c_str());
    tempPath = "/proc/self/fd/" + std::to_string(tempFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    checkFilter(file);
    // The reader is public on its own too: raw, unfiltered bytes of any size.
    checkRecords(file);
    if (const auto filtered = playback::filterMidiBytes(file)) checkRecords(*filtered);
    checkThroughFile(file);
    return 0;
}
