#include "sound/smf_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/byte_order.h"

namespace varnel::sound::smf {

namespace {

bool hasTag(Span b, std::size_t at, const char* tag) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

enum class Read { Ok, Truncated, Damaged };

Read readVarLen(Span b, std::size_t& p, std::size_t end, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return Read::Truncated;
        const std::uint8_t byte = b[p++];
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return Read::Ok;
    }
    return Read::Damaged;  // more than the four bytes a MIDI file allows
}

// Reads the events of one track chunk into `events` and returns where the track ends, in
// ticks. A chunk cut short (a truncated file) ends after its last complete event, like a
// track whose end-of-track event is missing; bytes that cannot be MIDI make it damaged.
// Past kMaxEvents events in all it stops with `tooMany` set.
std::optional<std::uint64_t> readTrack(Span b, std::size_t p, std::size_t end, bool keepTempo,
                                       std::vector<Event>& events, bool& tooMany) {
    auto keep = [&](const Event& e) {
        if (events.size() >= kMaxEvents) {
            tooMany = true;
            return false;
        }
        events.push_back(e);
        return true;
    };
    std::uint64_t tick = 0;
    // Running status is kept across meta and system exclusive events. Those cancel it by
    // the rules, but some writers rely on it, and a data byte after them has no other
    // sensible reading; FluidSynth's own reader loses such a track.
    std::uint8_t running = 0;
    while (p < end) {
        std::uint32_t delta = 0;
        Read r = readVarLen(b, p, end, delta);
        if (r == Read::Damaged) return std::nullopt;
        if (r == Read::Truncated) break;
        tick += delta;
        if (tick > kMaxTicks) return std::nullopt;
        if (p >= end) break;

        const std::uint8_t first = b[p];
        if (first == 0xFF) {  // meta event
            if (p + 2 > end) break;
            const std::uint8_t type = b[p + 1];
            if (type & 0x80) return std::nullopt;
            p += 2;
            std::uint32_t size = 0;
            if ((r = readVarLen(b, p, end, size)) == Read::Damaged) return std::nullopt;
            if (r == Read::Truncated || size > end - p) break;
            if (type == 0x2F) return tick;  // end of track; anything after it is ignored
            // Of the meta events only the tempo matters to the sound. A tempo of zero would
            // have the player divide by it.
            if (type == 0x51 && size == 3 && keepTempo && (b[p] | b[p + 1] | b[p + 2]) != 0 &&
                !keep({std::uint32_t(tick), 0xFF, std::uint32_t(p), 3}))
                return std::nullopt;
            p += size;
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            ++p;
            std::uint32_t size = 0;
            if ((r = readVarLen(b, p, end, size)) == Read::Damaged) return std::nullopt;
            if (r == Read::Truncated || size > end - p) break;
            // A system exclusive message (a GM or GS reset, a tuning) is kept; the escapes
            // and continuation packets of 0xF7 can hold anything and are dropped.
            if (first == 0xF0 && !keep({std::uint32_t(tick), 0xF0, std::uint32_t(p), size})) return std::nullopt;
            p += size;
            continue;
        }
        if (first > 0xF0) return std::nullopt;  // system common and real-time have no place in a file

        std::uint8_t status = running;
        if (first & 0x80) {
            status = running = first;
            ++p;
        } else if (!running) {
            return std::nullopt;  // data bytes before any status
        }
        const std::size_t size = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure
        if (size > end - p) break;
        for (std::size_t i = 0; i < size; ++i)
            if (b[p + i] & 0x80) return std::nullopt;
        if (!keep({std::uint32_t(tick), status, std::uint32_t(p), std::uint32_t(size)})) return std::nullopt;
        p += size;
    }
    return tick;
}

}  // namespace

bool tooDense(Span file, const Song& song) {
    std::vector<std::int64_t> recent(kMaxDenseEvents);           // the times of the last events, as a ring
    double tempo = song.fixedTempo ? song.fixedTempo : 500'000;  // microseconds a quarter note
    double us = 0;
    std::uint32_t lastTick = 0;
    std::size_t count = 0;
    for (const Event& e : song.events) {
        us += double(e.tick - lastTick) * tempo / song.division;
        lastTick = e.tick;
        const auto t = static_cast<std::int64_t>(us);
        std::int64_t& slot = recent[count % kMaxDenseEvents];  // the event kMaxDenseEvents before
        if (count >= kMaxDenseEvents && t - slot < kDenseWindowUs) return true;
        slot = t;
        ++count;
        if (e.status == 0xFF)
            tempo = double(std::uint32_t(file[e.offset]) << 16 | file[e.offset + 1] << 8 | file[e.offset + 2]);
    }
    return false;
}

bool read(Span file, Song& song, std::string& error) {
    std::size_t start = 0;
    // A RIFF MIDI file (.rmi) carries a Standard MIDI file in its "data" chunk.
    if (hasTag(file, 0, "RIFF") && hasTag(file, 8, "RMID")) {
        for (std::size_t p = 12; p + 8 <= file.size();) {
            const std::uint32_t size = bytes::littleEndian32(file.data() + p + 4);
            if (hasTag(file, p, "data")) {
                start = p + 8;
                break;
            }
            if (size > file.size() - p - 8) break;
            p += 8 + size + (size & 1);
        }
    }
    if (!hasTag(file, start, "MThd")) {
        error = "不是MIDI文件";
        return false;
    }
    const std::uint8_t* header = file.data() + start;
    if (file.size() - start < 14) {
        error = "MIDI文件不完整";
        return false;
    }
    const std::uint32_t headerSize = bytes::bigEndian32(header + 4);
    const unsigned format = bytes::bigEndian16(header + 8);
    const std::uint16_t division = bytes::bigEndian16(header + 12);
    if (headerSize < 6 || format > 2) {
        error = "MIDI文件已损坏";
        return false;
    }
    if (headerSize > file.size() - start - 8) {
        error = "MIDI文件不完整";
        return false;
    }

    const bool timeCode = division & 0x8000;
    if (timeCode) {
        // Ticks are fractions of a frame. With `frames` ticks per quarter note and a
        // quarter note lasting a second, a tick lasts what it should; 29.97 frames per
        // second counts 30 frames in 1.001 s.
        const int frameRate = -static_cast<std::int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((frameRate != 24 && frameRate != 25 && frameRate != 29 && frameRate != 30) || ticksPerFrame == 0) {
            error = "MIDI文件已损坏";
            return false;
        }
        song.division = (frameRate == 29 ? 30 : frameRate) * ticksPerFrame;
        song.fixedTempo = frameRate == 29 ? 1001001 : 1000000;
    } else {
        if (division == 0) {
            error = "MIDI文件已损坏";
            return false;
        }
        song.division = division;
    }

    // Every track chunk present counts, whatever the header says; other chunks are skipped.
    // An event takes three bytes or so.
    song.events.reserve(std::min<std::size_t>(file.size() / 3, kMaxEvents));
    int tracks = 0;
    for (std::size_t p = start + 8 + headerSize; p + 8 <= file.size();) {
        const std::uint32_t size = bytes::bigEndian32(file.data() + p + 4);
        const std::size_t body = p + 8;
        const std::size_t end = body + std::min<std::size_t>(size, file.size() - body);
        if (hasTag(file, p, "MTrk")) {
            ++tracks;
            bool tooMany = false;
            const auto trackEnd = readTrack(file, body, end, !timeCode, song.events, tooMany);
            if (tooMany) {
                error = "MIDI文件的事件太多（超过" + std::to_string(kMaxEvents) + "个），不是可以播放的乐曲";
                return false;
            }
            if (!trackEnd) {
                error = "MIDI文件已损坏";
                return false;
            }
            song.length = std::max(song.length, *trackEnd);
        }
        if (size > file.size() - body) break;
        p = body + size;
    }
    if (tracks == 0) {
        error = "MIDI文件里没有音轨";
        return false;
    }
    // Tracks play side by side; at the same tick the earlier track goes first, as in a
    // player reading the tracks one after the other.
    // A single track, the usual case, is in order already.
    auto byTick = [](const Event& a, const Event& b) { return a.tick < b.tick; };
    if (!std::is_sorted(song.events.begin(), song.events.end(), byTick))
        std::stable_sort(song.events.begin(), song.events.end(), byTick);
    if (tooDense(file, song)) {
        error = "MIDI文件的音符过于密集，不是可以播放的乐曲";
        return false;
    }
    return true;
}

namespace {

void putVarLen(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < 4);
    while (n-- > 0) out.push_back(groups[n] | (n ? 0x80 : 0));
}

}  // namespace

Bytes writeClean(Span file, const Song& song) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    out.reserve(file.size() + 5 * song.events.size() + 64);
    out.push_back(std::uint8_t(song.division >> 8));
    out.push_back(std::uint8_t(song.division));
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    const std::size_t trackStart = out.size();

    std::uint32_t last = 0;
    if (song.fixedTempo) {
        out.insert(out.end(), {0x00, 0xFF, 0x51, 0x03});
        for (int shift = 16; shift >= 0; shift -= 8) out.push_back(std::uint8_t(song.fixedTempo >> shift));
    }
    for (const Event& e : song.events) {
        putVarLen(out, e.tick - last);
        last = e.tick;
        out.push_back(e.status);
        if (e.status == 0xFF) {
            out.insert(out.end(), {0x51, 0x03});
        } else if (e.status == 0xF0) {
            putVarLen(out, e.size);
        }
        out.insert(out.end(), file.begin() + e.offset, file.begin() + e.offset + e.size);
    }
    putVarLen(out, std::uint32_t(song.length - last));
    out.insert(out.end(), {0xFF, 0x2F, 0x00});

    bytes::putBigEndian32(out.data() + trackStart - 4, std::uint32_t(out.size() - trackStart));
    return out;
}

}  // namespace varnel::sound::smf
