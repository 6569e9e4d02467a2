#include "sound/synth/midi_file_player.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "sound/alsa_messages.h"
#include "sound/output/audio_output.h"
#include "sound/smf_reader.h"
#include "sound/synth/fluid_library.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/soundfont_library.h"

namespace varnel::sound {

namespace {

using smf::Bytes;
using smf::Span;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// ---- the programs a file plays ------------------------------------------------------------

// A program change as FluidSynth's player will make it: the channel, the bank its last
// bank select chose (FluidSynth's default GS style takes the most significant byte, and a
// drum channel ignores it) and the program.
struct ProgramUse {
    bool drums;
    int bank;
    int program;
};

std::vector<ProgramUse> programsPlayed(Span file, const smf::Song& song) {
    // At the start of the file FluidSynth resets every channel: program 0, and the drum
    // kit on channel 10.
    std::vector<ProgramUse> uses{{false, 0, 0}, {true, 128, 0}};
    std::array<int, 16> bank{};
    for (const smf::Event& e : song.events) {
        const int kind = e.status & 0xF0, channel = e.status & 0x0F;
        if (e.offset + e.size > file.size()) continue;
        const std::uint8_t* data = file.data() + e.offset;
        if (kind == 0xB0 && e.size >= 2 && data[0] == 0) bank[channel] = data[1];
        if (kind == 0xC0 && e.size >= 1)
            uses.push_back(channel == 9 ? ProgramUse{true, 128, data[0]} : ProgramUse{false, bank[channel], data[0]});
    }
    return uses;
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
    const std::vector<ProgramUse> programs;  // every program it selects

    // The thread's own, until `ready`; then the user-interface thread may use `player`
    // through FluidSynth's calls that never wait (play, stop, the tick).
    // The file's own SoundFont library: only its programs' samples are read, before it
    // plays, so FluidSynth's player never reads any while it renders. (The keyboard's
    // library is not shared: its worker pins and lets go while this plays.)
    std::unique_ptr<SoundFontLibrary> library;
    fluid_settings_t* fluidSettings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    // The keyboard's audio output, shared with its own synthesizer: one stream, one tuned
    // buffer, the two mixed.
    const MidiFilePlayer::OutputProvider sharedOutput;
    std::shared_ptr<AudioOutput> audio;
    struct Source final : AudioSource {
        fluid_synth_t* synth = nullptr;
        fluid_player_t* player = nullptr;
        void addTo(float* left, float* right, int frames, std::int64_t) override {
            float* out[2] = {left, right};
            float* fx[4] = {left, right, left, right};  // reverb and chorus into the mix
            fluid_synth_process(synth, frames, 4, fx, 2, out);
        }
        // A song between two notes is silent, but its player's clock must go on.
        bool busy() const override { return player && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING; }
    } source;
    std::string driverInUse;
    std::thread silentThread;
    std::atomic<bool> silentStop{false};

    enum class Request { None, RingOut, Close };
    std::mutex mutex;
    std::condition_variable wake;
    bool wantPlay = false;  // play as soon as the output runs
    Request request = Request::None;
    std::atomic<bool> ready{false};     // the output runs; `player` may be used
    std::atomic<bool> failed{false};    // nothing will play
    std::atomic<bool> finished{false};  // everything freed; the thread is about to end
    std::thread thread;

    Session(SoundSettings s, MidiFilePlayer::Output o, MidiFilePlayer::OutputProvider shared, Bytes c,
            std::vector<ProgramUse> p)
        : settings(std::move(s)),
          output(o),
          clean(std::move(c)),
          programs(std::move(p)),
          sharedOutput(std::move(shared)) {}

    void start() {
        thread = std::thread([this] { run(); });
    }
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
        if (on) {
            fluid_player_play(player);
            if (audio) audio->wake();  // an output standing still runs again
        } else {
            fluid_player_stop(player);
        }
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
    std::string why;
    library = SoundFontLibrary::load(settings.soundFont, settings.sampleRate, why);
    if (!library) {
        error = fluidSynthAvailable() ? "无法加载音色库 " + settings.soundFont
                                      : std::string("内置合成器无法启动：缺少程序库 ") + kFluidSynthLibrary;
        return false;
    }
    fluidSettings = new_fluid_settings();
    if (fluidSettings) {
        SoundFontLibrary::prepare(fluidSettings);
        fluid_settings_setnum(fluidSettings, "synth.sample-rate", settings.sampleRate);
        fluid_settings_setnum(fluidSettings, "synth.gain", kGain);
        // FluidSynth's default of 256 voices stays: a whole arrangement needs them, where
        // the keyboard's own synthesizer does with 64.
        synth = new_fluid_synth(fluidSettings);
    }
    if (!synth || !library->attach(synth)) {
        error = "合成器无法启动";
        return false;
    }
    // Read now, on this thread; kept until the session ends.
    for (const ProgramUse& use : programs)
        if (const auto preset = library->resolve(use.drums, use.bank, use.program)) library->pin(*preset);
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
        source.player = player;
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
    library.reset();  // after the synthesizer that played from it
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

    std::unique_ptr<Session> session;               // of the open file; none for a file without notes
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

    smf::Song song;
    const std::optional<std::string> file = readFile(path, error);
    if (!file) return false;
    const Span bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    if (!smf::read(bytes, song, error)) return false;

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
    auto session = std::make_unique<Session>(m.settings, m.output, m.sharedOutput, smf::writeClean(bytes, song),
                                             programsPlayed(bytes, song));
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
