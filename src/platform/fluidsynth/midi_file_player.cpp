#include "platform/fluidsynth/midi_file_player.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fluidsynth/alsa_messages.h"
#include "platform/fluidsynth/fluid_output.h"

namespace varnel::sound {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The largest MIDI files in circulation are a few hundred kilobytes. Anything far beyond
// that is not music one listens to but a stress test, whose millions of events would take
// FluidSynth's reader seconds, on the audio thread, and hundreds of megabytes.
constexpr std::size_t kMaxFileSize = 8u << 20;
// A delta time holds 28 bits, and the copy given to FluidSynth merges all tracks, so a gap
// between two events may not exceed that either; it is more than three days at any usual
// tempo, so a longer file is damaged rather than long.
constexpr std::uint64_t kMaxTicks = 0x0FFFFFFF;

// FluidSynth's own gain: a MIDI file plays whole arrangements, which the keyboard's louder
// setting for single notes would push into clipping.
constexpr double kGain = 0.2;

// Without an audio output, the player is driven by rendering into nothing in blocks of
// this length, paced by the clock.
constexpr auto kSilentBlock = 10ms;
// After a stall longer than this (a suspended process, an overloaded machine) the silent
// output goes on from now, as a real audio output would after an underrun, instead of
// playing the missed time at full speed.
constexpr auto kSilentMaxLateness = 250ms;

// At the end the last notes ring out as they would on any instrument; the synthesizer is
// freed once every voice has stopped and the reverberation has died away, or after this
// much at most (a file may leave a note held for ever).
constexpr auto kRingOutReverb = 500ms;
constexpr auto kRingOutMax = 4s;

// ---- reading and checking the file ------------------------------------------------------

std::optional<Bytes> readFile(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "文件不存在";
        return std::nullopt;
    }
    // Non-blocking: a FIFO or a device under a MIDI file's name would otherwise keep the
    // keyboard waiting in open() or read() for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = (errno == ENOENT || errno == ENOTDIR) ? "文件不存在"
              : errno == EACCES                     ? "没有读取文件的权限"
                                                    : "文件无法打开";
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "文件无法打开";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "不是MIDI文件";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
        error = "文件太大，不是可播放的MIDI文件";
        return std::nullopt;
    }

    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "文件无法读取";
            return std::nullopt;
        }
        if (n == 0) break;  // it shrank since fstat
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (bytes.empty()) {
        error = "文件是空的";
        return std::nullopt;
    }
    return bytes;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool hasTag(const Bytes& b, std::size_t at, const char* tag) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

// One event kept for playing. Channel messages keep their status even where the file used
// running status; the data bytes stay in the file's buffer.
struct Event {
    std::uint32_t tick;
    std::uint8_t status;  // a channel status, 0xF0 (system exclusive) or 0xFF (tempo)
    std::uint32_t offset;
    std::uint32_t size;
};

struct Song {
    int division = 0;      // ticks per quarter note
    int fixedTempo = 0;    // for time-code files: the tempo that makes a tick its fraction of a second
    std::uint64_t length = 0;
    std::vector<Event> events;  // in the order of playing
};

enum class Read { Ok, Truncated, Damaged };

Read readVarLen(const Bytes& b, std::size_t& p, std::size_t end, std::uint32_t& value) {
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
std::optional<std::uint64_t> readTrack(const Bytes& b, std::size_t p, std::size_t end, bool keepTempo,
                                       std::vector<Event>& events) {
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
            if (type == 0x51 && size == 3 && keepTempo && (b[p] | b[p + 1] | b[p + 2]) != 0)
                events.push_back({std::uint32_t(tick), 0xFF, std::uint32_t(p), 3});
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
            if (first == 0xF0) events.push_back({std::uint32_t(tick), 0xF0, std::uint32_t(p), size});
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
        events.push_back({std::uint32_t(tick), status, std::uint32_t(p), std::uint32_t(size)});
        p += size;
    }
    return tick;
}

// Checks the whole file; on success `song` holds every event to play, merged in playing
// order, and the length in ticks.
bool readSong(const Bytes& file, Song& song, std::string& error) {
    std::size_t start = 0;
    // A RIFF MIDI file (.rmi) carries a Standard MIDI file in its "data" chunk.
    if (hasTag(file, 0, "RIFF") && hasTag(file, 8, "RMID")) {
        for (std::size_t p = 12; p + 8 <= file.size();) {
            const std::uint32_t size = le32(file.data() + p + 4);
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
    const std::uint32_t headerSize = be32(header + 4);
    const unsigned format = be16(header + 8);
    const std::uint16_t division = be16(header + 12);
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
    int tracks = 0;
    for (std::size_t p = start + 8 + headerSize; p + 8 <= file.size();) {
        const std::uint32_t size = be32(file.data() + p + 4);
        const std::size_t body = p + 8;
        const std::size_t end = body + std::min<std::size_t>(size, file.size() - body);
        if (hasTag(file, p, "MTrk")) {
            ++tracks;
            const auto trackEnd = readTrack(file, body, end, !timeCode, song.events);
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
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return true;
}

void putVarLen(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < 4);
    while (n-- > 0) out.push_back(groups[n] | (n ? 0x80 : 0));
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// The song as a format-0 file with one track, no running status and nothing but what is
// played: FluidSynth reads only what was checked here.
Bytes writeCleanFile(const Bytes& file, const Song& song) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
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

    Bytes size;
    put32(size, std::uint32_t(out.size() - trackStart));
    std::copy(size.begin(), size.end(), out.begin() + static_cast<long>(trackStart) - 4);
    return out;
}

}  // namespace

// ---- the player -------------------------------------------------------------------------

struct MidiFilePlayer::Impl {
    const SoundSettings settings;
    const Output output;

    // Loaded at the first open that needs them.
    fluid_settings_t* fluidSettings = nullptr;
    fluid_synth_t* synth = nullptr;
    // One per open file; it exists together with what renders it (driver or silentThread).
    fluid_player_t* player = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    std::string driverInUse;
    std::thread silentThread;
    std::atomic<bool> silentStop{false};

    // Lets the last notes ring out after the end, then frees everything. While it runs it
    // owns the pointers above; every call that touches them first calls finishRingOut().
    std::thread ringOut;
    std::mutex ringOutMutex;
    std::condition_variable ringOutWake;
    bool ringOutCancelled = false;

    // The level from the volume knob; levelMutex also guards `synth` against being freed
    // while the level is applied to it from another thread.
    std::mutex levelMutex;
    double level = 1.0;

    bool open = false;
    bool playing = false;
    bool ended = false;
    long length = 0;

    Impl(SoundSettings s, Output o) : settings(std::move(s)), output(o) {}

    bool loadSynth(std::string& error);
    bool startOutput();
    void stopOutput();
    void releasePlayer();
    void releaseSynth();
    void releaseAll();
    void finishRingOut();
    void startRingOut();
    bool checkEnd();
};

bool MidiFilePlayer::Impl::loadSynth(std::string& error) {
    if (synth) {
        // A fresh start for the next file: no controller, program or voice left over.
        fluid_synth_system_reset(synth);
        return true;
    }
    silenceFluidMessages();
    fluidSettings = new_fluid_settings();
    if (fluidSettings) {
        fluid_settings_setnum(fluidSettings, "synth.sample-rate", settings.sampleRate);
        fluid_settings_setnum(fluidSettings, "synth.gain", kGain);
        // FluidSynth's default of 256 voices stays: a whole arrangement needs them, where
        // the keyboard's own synthesizer does with 64.
        fluid_synth_t* created = new_fluid_synth(fluidSettings);
        std::lock_guard lock(levelMutex);
        synth = created;
        if (synth) fluid_synth_set_gain(synth, static_cast<float>(kGain * level));
    }
    if (!synth) {
        releaseSynth();
        error = "合成器无法启动";
        return false;
    }
    // The header is checked first: given a file that is not a SoundFont at all, one of
    // FluidSynth's loaders prints a GLib assertion before giving up.
    if (settings.soundFont.empty() || !fluid_is_soundfont(settings.soundFont.c_str()) ||
        fluid_synth_sfload(synth, settings.soundFont.c_str(), 1) == FLUID_FAILED) {
        releaseSynth();
        error = "无法加载音色库 " + settings.soundFont;
        return false;
    }
    return true;
}

bool MidiFilePlayer::Impl::startOutput() {
    if (output == Output::Audio) {
        silenceAlsaMessages();
        driver = openAudioOutput(fluidSettings, synth, settings, driverInUse);
        if (driver) return true;
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::string tried = settings.audioDriver;
            if (settings.audioDriver != "alsa") tried += ", alsa";
            std::fprintf(stderr, "varnel: MIDI files play without sound: no audio output (%s)\n", tried.c_str());
        }
    }
    // No audio output: the player still needs the synthesizer to render, since its clock
    // is the count of samples rendered; so render into nothing at the pace of the clock.
    silentStop.store(false);
    try {
        silentThread = std::thread([this] {
            const int frames = std::max(1, static_cast<int>(settings.sampleRate * kSilentBlock / 1s));
            std::vector<float> left(frames), right(frames);
            auto due = Clock::now();
            while (!silentStop.load(std::memory_order_relaxed)) {
                fluid_synth_write_float(synth, frames, left.data(), 0, 1, right.data(), 0, 1);
                due += kSilentBlock;
                const auto now = Clock::now();
                if (now - due > kSilentMaxLateness) due = now;
                std::this_thread::sleep_until(due);
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void MidiFilePlayer::Impl::stopOutput() {
    // Deleting the driver stops its audio thread: silence at once.
    if (driver) delete_fluid_audio_driver(driver);
    driver = nullptr;
    driverInUse.clear();
    if (silentThread.joinable()) {
        silentStop.store(true);
        silentThread.join();
    }
}

void MidiFilePlayer::Impl::releasePlayer() {
    // The player may only go once nothing renders the synthesizer any more.
    stopOutput();
    if (player) delete_fluid_player(player);
    player = nullptr;
}

void MidiFilePlayer::Impl::releaseSynth() {
    {
        std::lock_guard lock(levelMutex);
        if (synth) delete_fluid_synth(synth);
        synth = nullptr;
    }
    if (fluidSettings) delete_fluid_settings(fluidSettings);
    fluidSettings = nullptr;
    // Hands the SoundFont's megabytes back to the system rather than keeping them for
    // reuse that may never come.
    ::malloc_trim(0);
}

void MidiFilePlayer::Impl::releaseAll() {
    releasePlayer();
    releaseSynth();
}

void MidiFilePlayer::Impl::finishRingOut() {
    if (!ringOut.joinable()) return;
    {
        std::lock_guard lock(ringOutMutex);
        ringOutCancelled = true;
    }
    ringOutWake.notify_all();
    ringOut.join();
}

void MidiFilePlayer::Impl::startRingOut() {
    // The notes still held are released rather than cut: those of a file that never lets
    // them go would otherwise sound until the limit.
    fluid_synth_all_notes_off(synth, -1);
    ringOutCancelled = false;
    try {
        ringOut = std::thread([this] {
            const auto limit = Clock::now() + kRingOutMax;
            auto lastHeard = Clock::now();
            std::unique_lock lock(ringOutMutex);
            for (;;) {
                if (ringOutWake.wait_for(lock, 20ms, [this] { return ringOutCancelled; })) return;
                const auto now = Clock::now();
                if (fluid_synth_get_active_voice_count(synth) > 0) lastHeard = now;
                if (now >= limit || now - lastHeard >= kRingOutReverb) break;
            }
            lock.unlock();
            releaseAll();
        });
    } catch (const std::system_error&) {
        releaseAll();
    }
}

// True once the end is reached. FluidSynth's tick runs on past the last event while the
// player waits for the voices to fade, and its status says so only seconds later, so the
// end is where the tick reaches the length; a player that gave up early (it stops by
// itself only after the end, or on a file it could not read) ends it too.
bool MidiFilePlayer::Impl::checkEnd() {
    if (ended || !player) return ended;
    if (fluid_player_get_current_tick(player) >= length ||
        (playing && fluid_player_get_status(player) == FLUID_PLAYER_DONE))
        ended = true;
    return ended;
}

MidiFilePlayer::MidiFilePlayer(SoundSettings settings, Output output)
    : impl_(std::make_unique<Impl>(std::move(settings), output)) {}

MidiFilePlayer::~MidiFilePlayer() { mediaClose(); }

bool MidiFilePlayer::mediaOpen(const std::string& path, std::string& error) {
    Impl& m = *impl_;
    // Whatever was open goes; the synthesizer stays for the new file if it is still there.
    m.finishRingOut();
    m.releasePlayer();
    m.open = m.playing = m.ended = false;
    m.length = 0;

    Song song;
    const std::optional<Bytes> file = readFile(path, error);
    if (!file || !readSong(*file, song, error)) {
        m.releaseSynth();
        return false;
    }

    if (song.length == 0) {
        // Nothing to play and nothing to wait for: the end is reached from the start.
        m.releaseSynth();
        m.open = m.ended = true;
        return true;
    }

    if (!m.loadSynth(error)) return false;
    const Bytes clean = writeCleanFile(*file, song);
    m.player = new_fluid_player(m.synth);
    if (!m.player || fluid_player_add_mem(m.player, clean.data(), clean.size()) != FLUID_OK || !m.startOutput()) {
        m.releaseAll();
        error = "合成器无法启动";
        return false;
    }
    m.length = static_cast<long>(song.length);
    m.open = true;
    return true;
}

void MidiFilePlayer::mediaPlay() {
    Impl& m = *impl_;
    if (!m.open || m.playing || m.checkEnd()) return;
    // After a pause FluidSynth goes on from the tick where it stopped.
    fluid_player_play(m.player);
    m.playing = true;
}

void MidiFilePlayer::mediaPause() {
    Impl& m = *impl_;
    if (!m.playing) return;
    m.checkEnd();
    // Stopping FluidSynth's player freezes its tick and silences every voice.
    if (!m.ended) fluid_player_stop(m.player);
    m.playing = false;
}

void MidiFilePlayer::mediaStop() {
    Impl& m = *impl_;
    if (!m.open) return;
    if (m.checkEnd()) {
        m.playing = false;
        if (m.ringOut.joinable() || !m.player) return;  // ringing out already, or nothing to ring
        // Played into nothing, there is nothing to ring out.
        if (m.driver) m.startRingOut();
        else m.releaseAll();
        return;
    }
    mediaPause();
}

void MidiFilePlayer::mediaClose() {
    Impl& m = *impl_;
    m.finishRingOut();
    m.releaseAll();
    m.open = m.playing = m.ended = false;
    m.length = 0;
}

long MidiFilePlayer::mediaLength() { return impl_->open ? impl_->length : 0; }

long MidiFilePlayer::mediaPosition() {
    Impl& m = *impl_;
    if (!m.open) return 0;
    if (m.checkEnd()) return m.length;
    return std::clamp<long>(fluid_player_get_current_tick(m.player), 0, m.length);
}

void MidiFilePlayer::setLevel(double level) {
    Impl& m = *impl_;
    std::lock_guard lock(m.levelMutex);
    m.level = std::clamp(level, 0.0, 1.0);
    if (m.synth) fluid_synth_set_gain(m.synth, static_cast<float>(kGain * m.level));
}

std::string MidiFilePlayer::audioDriverInUse() const {
    return impl_->open && !impl_->ended ? impl_->driverInUse : std::string();
}

}  // namespace varnel::sound
