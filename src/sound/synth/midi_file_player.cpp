#include "sound/synth/midi_file_player.h"

#include <fcntl.h>
#include <fluidsynth.h>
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
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "sound/alsa_messages.h"
#include "sound/output/audio_output.h"
#include "sound/synth/fluid_messages.h"
#include "platform/files.h"

namespace varnel::sound {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The largest MIDI files in circulation are a few hundred kilobytes and some tens of
// thousands of events. A file far beyond that is not music one listens to but a stress
// test: millions of events take FluidSynth's reader seconds and hundreds of megabytes, and
// thousands of notes in one instant keep its audio thread busy for seconds, during which
// nothing sounds and the output cannot even be closed. Such files are refused at open.
constexpr std::uint32_t kMaxEvents = 200'000;
// At most this many events in any stretch of kDenseWindowUs of playing time: 16 channels
// of full chords with their controllers fit, a wall of notes does not.
constexpr std::size_t kMaxDenseEvents = 4096;
constexpr std::int64_t kDenseWindowUs = 100'000;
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

std::optional<std::string> readFile(const std::string& path, std::string& error) {
    // A regular file only, never waited on (a FIFO under a MIDI file's name would keep the
    // keyboard waiting for ever), and no bigger than a MIDI file may be.
    std::optional<std::string> bytes = files::readWholeFile(path, files::kMidiFileLimit, &error);
    if (bytes && bytes->empty()) {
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

bool hasTag(Span b, std::size_t at, const char* tag) {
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

// Whether more than kMaxDenseEvents events fall into some stretch of kDenseWindowUs of
// playing time, the tempo changes taken into account.
bool tooDense(Span file, const Song& song) {
    std::vector<std::int64_t> recent(kMaxDenseEvents);  // the times of the last events, as a ring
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
        if (e.status == 0xFF) tempo = double(std::uint32_t(file[e.offset]) << 16 | file[e.offset + 1] << 8 | file[e.offset + 2]);
    }
    return false;
}

// Checks the whole file; on success `song` holds every event to play, merged in playing
// order, and the length in ticks.
bool readSong(Span file, Song& song, std::string& error) {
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
    // An event takes three bytes or so.
    song.events.reserve(std::min<std::size_t>(file.size() / 3, kMaxEvents));
    int tracks = 0;
    for (std::size_t p = start + 8 + headerSize; p + 8 <= file.size();) {
        const std::uint32_t size = be32(file.data() + p + 4);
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
Bytes writeCleanFile(Span file, const Song& song) {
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

    Bytes size;
    put32(size, std::uint32_t(out.size() - trackStart));
    std::copy(size.begin(), size.end(), out.begin() + static_cast<long>(trackStart) - 4);
    return out;
}

// ---- the player -------------------------------------------------------------------------

// One opened file: its synthesizer, FluidSynth's player and what renders them, owned by a
// thread of its own. The thread loads the synthesizer, starts the output, and at the end
// lets the last notes ring out and frees everything; the user-interface thread only asks
// for these, so opening and closing never wait on FluidSynth, however busy it is.
struct Session {
    const SoundSettings settings;
    const MidiFilePlayer::Output output;
    const Bytes clean;  // the checked copy that FluidSynth reads

    // The thread's own, until `ready`; then the user-interface thread may use `player`
    // through FluidSynth's calls that never wait (play, stop, the tick).
    fluid_settings_t* fluidSettings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    // The keyboard's audio output, shared with its own synthesizer: one stream, one tuned
    // buffer, the two mixed.
    const MidiFilePlayer::OutputProvider sharedOutput;
    std::shared_ptr<AudioOutput> audio;
    struct Source final : AudioSource {
        fluid_synth_t* synth = nullptr;
        void addTo(float* left, float* right, int frames, std::int64_t) override {
            float* out[2] = {left, right};
            float* fx[4] = {left, right, left, right};  // reverb and chorus into the mix
            fluid_synth_process(synth, frames, 4, fx, 2, out);
        }
    } source;
    std::string driverInUse;
    std::thread silentThread;
    std::atomic<bool> silentStop{false};

    enum class Request { None, RingOut, Close };
    std::mutex mutex;
    std::condition_variable wake;
    bool wantPlay = false;              // play as soon as the output runs
    Request request = Request::None;
    std::atomic<bool> ready{false};     // the output runs; `player` may be used
    std::atomic<bool> failed{false};    // nothing will play
    std::atomic<bool> finished{false};  // everything freed; the thread is about to end
    std::thread thread;

    Session(SoundSettings s, MidiFilePlayer::Output o, MidiFilePlayer::OutputProvider shared, Bytes c)
        : settings(std::move(s)), output(o), clean(std::move(c)), sharedOutput(std::move(shared)) {}

    void start() { thread = std::thread([this] { run(); }); }
    void ask(Request r) {
        {
            std::lock_guard lock(mutex);
            if (request != Request::Close) request = r;
        }
        wake.notify_all();
    }
    void play(bool on) {
        std::lock_guard lock(mutex);
        wantPlay = on;
        if (!ready) return;
        // Neither call waits for the synthesizer: they set the player's state, which its
        // callback on the audio thread picks up. Stopping freezes the tick and silences.
        if (on) fluid_player_play(player);
        else fluid_player_stop(player);
    }

    void run();
    bool load(std::string& error);
    bool startOutput();
    void stopOutput();
    void ringOut(std::unique_lock<std::mutex>& lock);
    void releaseAll();
};

bool Session::load(std::string& error) {
    silenceFluidMessages();
    fluidSettings = new_fluid_settings();
    if (fluidSettings) {
        fluid_settings_setnum(fluidSettings, "synth.sample-rate", settings.sampleRate);
        fluid_settings_setnum(fluidSettings, "synth.gain", kGain);
        // FluidSynth's default of 256 voices stays: a whole arrangement needs them, where
        // the keyboard's own synthesizer does with 64.
        synth = new_fluid_synth(fluidSettings);
    }
    if (!synth) {
        error = "合成器无法启动";
        return false;
    }
    if (fluid_synth_sfload(synth, settings.soundFont.c_str(), 1) == FLUID_FAILED) {
        error = "无法加载音色库 " + settings.soundFont;
        return false;
    }
    player = new_fluid_player(synth);
    if (!player || fluid_player_add_mem(player, clean.data(), clean.size()) != FLUID_OK || !startOutput()) {
        error = "合成器无法启动";
        return false;
    }
    return true;
}

bool Session::startOutput() {
    if (output == MidiFilePlayer::Output::Audio) {
        silenceAlsaMessages();
        if (sharedOutput) audio = sharedOutput();
        std::string error;
        // Without the keyboard's output (its synthesizer is silent), one of our own.
        if (!audio) audio = AudioOutput::open(settings, nullptr, error);
        source.synth = synth;
        if (audio && audio->sampleRate() == settings.sampleRate && audio->attach(&source)) {
            driverInUse = audio->driver();
            return true;
        }
        audio.reset();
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

void Session::stopOutput() {
    // Once detached, the output no longer renders the synthesizer: silence at once.
    if (audio) audio->detach(&source);
    audio.reset();
    if (silentThread.joinable()) {
        silentStop.store(true);
        silentThread.join();
    }
}

void Session::releaseAll() {
    // The player may only go once nothing renders the synthesizer any more.
    stopOutput();
    if (player) delete_fluid_player(player);
    if (synth) delete_fluid_synth(synth);
    if (fluidSettings) delete_fluid_settings(fluidSettings);
    player = nullptr;
    synth = nullptr;
    fluidSettings = nullptr;
    // No malloc_trim here: the SoundFont's big blocks go back to the system on their own,
    // and trimming the rest would make the user-interface thread's next allocations fault
    // their pages in again, tens of milliseconds for the next file's open.
}

void Session::ringOut(std::unique_lock<std::mutex>& lock) {
    // The notes still held are released rather than cut: those of a file that never lets
    // them go would otherwise sound until the limit.
    lock.unlock();
    fluid_synth_all_notes_off(synth, -1);
    lock.lock();
    const auto limit = Clock::now() + kRingOutMax;
    auto lastHeard = Clock::now();
    for (;;) {
        if (wake.wait_for(lock, 20ms, [this] { return request == Request::Close; })) return;
        lock.unlock();
        const bool sounding = fluid_synth_get_active_voice_count(synth) > 0;
        lock.lock();
        const auto now = Clock::now();
        if (sounding) lastHeard = now;
        if (now >= limit || now - lastHeard >= kRingOutReverb) return;
    }
}

void Session::run() {
    std::string error;
    const bool loaded = load(error);
    std::unique_lock lock(mutex);
    if (!loaded) {
        failed = true;
        std::fprintf(stderr, "varnel: the MIDI file does not play: %s\n", error.c_str());
    } else if (request == Request::None) {
        ready = true;
        if (wantPlay) fluid_player_play(player);
    }
    wake.wait(lock, [this] { return request != Request::None; });
    // Played into nothing, there is nothing to ring out.
    if (request == Request::RingOut && loaded && audio) ringOut(lock);
    ready = false;
    lock.unlock();
    releaseAll();
    finished = true;
}

}  // namespace

struct MidiFilePlayer::Impl {
    const SoundSettings settings;
    const Output output;
    const OutputProvider sharedOutput;

    std::unique_ptr<Session> session;             // of the open file; none for a file without notes
    std::vector<std::unique_ptr<Session>> retired;  // closed, still freeing what they hold

    bool open = false;
    bool playing = false;
    bool ended = false;
    long length = 0;

    Impl(SoundSettings s, Output o, OutputProvider shared)
        : settings(std::move(s)), output(o), sharedOutput(std::move(shared)) {}
    ~Impl() {
        // At exit the threads are waited for: they free the audio outputs they hold.
        retire();
        for (auto& s : retired) s->thread.join();
    }

    // Hands the open file's session over to be freed on its own thread.
    void retire() {
        if (session) {
            session->ask(Session::Request::Close);
            retired.push_back(std::move(session));
        }
        // Those already done are joined, which no longer waits.
        std::erase_if(retired, [](std::unique_ptr<Session>& s) {
            if (!s->finished) return false;
            s->thread.join();
            return true;
        });
    }

    bool checkEnd();
};

// True once the end is reached. FluidSynth's tick runs on past the last event while the
// player waits for the voices to fade, and its status says so only seconds later, so the
// end is where the tick reaches the length; a player that gave up early (it stops by
// itself only after the end, or on a file it could not read) ends it too, and so does a
// file whose synthesizer could not be started.
bool MidiFilePlayer::Impl::checkEnd() {
    if (ended || !session) return ended;
    if (session->failed) {
        ended = true;
    } else if (session->ready) {
        if (fluid_player_get_current_tick(session->player) >= length ||
            (playing && fluid_player_get_status(session->player) == FLUID_PLAYER_DONE))
            ended = true;
    }
    return ended;
}

MidiFilePlayer::MidiFilePlayer(SoundSettings settings, Output output, OutputProvider sharedOutput)
    : impl_(std::make_unique<Impl>(std::move(settings), output, std::move(sharedOutput))) {}

MidiFilePlayer::~MidiFilePlayer() = default;

bool MidiFilePlayer::mediaOpen(const std::string& path, std::string& error) {
    Impl& m = *impl_;
    // Whatever was open goes, freed behind our back.
    m.retire();
    m.open = m.playing = m.ended = false;
    m.length = 0;

    Song song;
    const std::optional<std::string> file = readFile(path, error);
    if (!file) return false;
    const Span bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    if (!readSong(bytes, song, error)) return false;

    if (song.length == 0) {
        // Nothing to play and nothing to wait for: the end is reached from the start.
        m.open = m.ended = true;
        return true;
    }

    // Only the SoundFont's header is looked at here; it is loaded on the session's thread.
    // A file that is not a SoundFont at all would also have one of FluidSynth's loaders
    // print a GLib assertion before giving up.
    if (m.settings.soundFont.empty() || !fluid_is_soundfont(m.settings.soundFont.c_str())) {
        error = "无法加载音色库 " + m.settings.soundFont;
        return false;
    }
    auto session = std::make_unique<Session>(m.settings, m.output, m.sharedOutput, writeCleanFile(bytes, song));
    try {
        session->start();
    } catch (const std::system_error&) {
        error = "合成器无法启动";
        return false;
    }
    m.session = std::move(session);
    m.length = static_cast<long>(song.length);
    m.open = true;
    return true;
}

void MidiFilePlayer::mediaPlay() {
    Impl& m = *impl_;
    if (!m.open || m.playing || m.checkEnd()) return;
    // After a pause FluidSynth goes on from the tick where it stopped.
    m.session->play(true);
    m.playing = true;
}

void MidiFilePlayer::mediaPause() {
    Impl& m = *impl_;
    if (!m.playing) return;
    m.checkEnd();
    if (!m.ended) m.session->play(false);
    m.playing = false;
}

void MidiFilePlayer::mediaStop() {
    Impl& m = *impl_;
    if (!m.open) return;
    if (m.checkEnd()) {
        m.playing = false;
        // The last notes ring out on the session's thread, which then frees everything.
        if (m.session) m.session->ask(Session::Request::RingOut);
        return;
    }
    mediaPause();
}

void MidiFilePlayer::mediaClose() {
    Impl& m = *impl_;
    m.retire();
    m.open = m.playing = m.ended = false;
    m.length = 0;
}

long MidiFilePlayer::mediaLength() { return impl_->open ? impl_->length : 0; }

long MidiFilePlayer::mediaPosition() {
    Impl& m = *impl_;
    if (!m.open) return 0;
    if (m.checkEnd()) return m.length;
    if (!m.session->ready) return 0;
    return std::clamp<long>(fluid_player_get_current_tick(m.session->player), 0, m.length);
}

bool MidiFilePlayer::waitUntilLoaded(std::chrono::milliseconds limit) {
    Impl& m = *impl_;
    const auto deadline = Clock::now() + limit;
    while (m.session && !m.session->ready && !m.session->failed && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return m.open && (!m.session || m.session->ready);
}

std::string MidiFilePlayer::audioDriverInUse() const {
    const Impl& m = *impl_;
    return m.open && !m.ended && m.session && m.session->ready ? m.session->driverInUse : std::string();
}

}  // namespace varnel::sound
