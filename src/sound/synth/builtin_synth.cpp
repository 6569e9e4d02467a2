#include "sound/synth/builtin_synth.h"

#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/startup_trace.h"
#include "sound/alsa_messages.h"
#include "sound/output/audio_output.h"
#include "sound/sound_state.h"
#include "sound/synth/fluid_library.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_engine.h"
#include "sound/synth/synth_settings.h"

namespace varnel::sound {

namespace {

// Key synths (see SynthEngine): each plays one key's note until its reverb has died away,
// about half a second after the key is let go. Sixteen cover a fast trill with room to
// spare; a note beyond them plays on the main synthesizer, a buffer later. Four are made
// with the synthesizer and the rest once three sound at once or a controller comes: a
// keyboard that waits in the tray, or plays a tune with a note or two sounding at a time,
// keeps some 4.7 MB less. (A SoundFont read whole shares its samples' counts among its
// presets, and a key synth joining the pool selects presets on the audio thread while the
// worker may pin another; so with one the pool is whole from the start.)
constexpr int kKeySynths = 16;
constexpr int kFirstKeySynths = 4;
// A program no channel plays any more is let go once nothing sounds; the worker looks
// this often while there is one.
constexpr auto kTidyEvery = std::chrono::milliseconds(500);
// While a program is being read, the worker waits this long between looks at the audio
// thread, which must have applied every program change before samples may be read.
constexpr auto kAppliedPoll = std::chrono::milliseconds(1);

bool isNoteOn(const SynthEvent& e) { return e.kind == SynthEvent::Kind::NoteOn && e.velocity > 0; }

}  // namespace

void BuiltInSynth::configure(fluid_settings_t* settings, double sampleRate, bool keySynth) {
    SoundFontLibrary::prepare(settings);
    applyBuiltInSynthSettings(settings, static_cast<int>(sampleRate));
    if (keySynth) fluid_settings_setint(settings, "synth.polyphony", kKeySynthPolyphony);
    // Reverb and chorus as FluidSynth has them, on both: a SoundFont's instruments may send
    // to either from their own zones (FluidR3_GM's do to the chorus), and a key synth
    // without chorus played those notes drier and quieter than the same notes in a song.
}

BuiltInSynth::BuiltInSynth(SoundSettings settings, Output output) : settings_(std::move(settings)), output_(output) {
    pendingPrograms_.fill(-1);
    programs_.fill(-1);
    if (output_ == Output::Audio) silenceAlsaMessages();
    loader_ = std::thread([this] { load(); });
}

BuiltInSynth::~BuiltInSynth() {
    // A SoundFont being read cannot be interrupted; the loader skips what is left after
    // it, so this waits at most for the one step under way.
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    workerWake_.notify_all();
    settled_.notify_all();
    loadWake_.notify_all();
    if (loader_.joinable()) loader_.join();
    release();
}

void BuiltInSynth::startLoading() {
    {
        std::lock_guard lock(mutex_);
        loadAsked_ = true;
    }
    loadWake_.notify_all();
}

void BuiltInSynth::load() {
    if (settings_.loadWhenAsked) {
        std::unique_lock lock(mutex_);
        loadWake_.wait(lock, [this] { return loadAsked_ || stopping_.load(); });
        if (stopping_.load()) return;
    }
    startupMark("synth: loading starts");
    // The synthesizer library is opened here, on this thread, while the window is built.
    if (!fluidSynthAvailable()) return fail(fluidSynthProblem());
    silenceFluidMessages();
    startupMark("synth: library open");
    // The output opens while the SoundFont is read: a sound server takes a few round trips.
    bool audioOpened = true;
    std::string audioError;
    std::thread opener;
    if (output_ == Output::Audio) opener = std::thread([&] { audioOpened = startAudio(audioError); });
    std::string error;
    library_ = SoundFontLibrary::load(settings_.soundFont, settings_.sampleRate, error);
    startupMark("synth: SoundFont read");
    if (opener.joinable()) opener.join();
    startupMark("synth: audio output open");
    if (stopping_.load()) return;
    if (!library_) return fail(error);
    if (!audioOpened) return fail(audioError);

    fluidSettings_ = new_fluid_settings();
    if (!fluidSettings_) return fail("FluidSynth cannot start");
    configure(fluidSettings_, settings_.sampleRate, false);
    synth_ = new_fluid_synth(fluidSettings_);
    if (!synth_ || !library_->attach(synth_)) return fail("FluidSynth cannot start");
    if (stopping_.load()) return;

    if (audio_ && audio_->rewrites()) makeKeySynths();
    startupMark("synth: key synths made");
    if (keySynths_.size() < static_cast<std::size_t>(kKeySynths) && library_->readsPresetsOneByOne())
        engine_ = std::make_unique<SynthEngine>(synth_, settings_.sampleRate, keySynths_,
                                                [this] { return makeKeySynth(); }, kKeySynths);
    else
        engine_ = std::make_unique<SynthEngine>(synth_, settings_.sampleRate, keySynths_);
    if (audio_ && !audio_->attach(engine_.get())) return fail("no audio output (no room for the synthesizer)");

    // The programs chosen while loading, and program 0 where a note is held on a channel
    // that has none, are read first; nothing renders them yet, so nothing waits for that.
    std::unique_lock lock(mutex_);
    const auto startProgram = [this](int channel) {
        if (pendingPrograms_[channel] >= 0) return pendingPrograms_[channel];
        const auto& held = heldWhileLoading_[channel];
        return std::any_of(held.begin(), held.end(), [](std::uint8_t v) { return v > 0; }) ? 0 : -1;
    };
    std::set<PresetId> unreadable;
    while (!stopping_.load()) {
        std::vector<PresetId> missing;
        for (int channel = 0; channel < kChannels; ++channel) {
            const int program = startProgram(channel);
            if (program < 0) continue;
            if (auto preset = library_->forChannel(channel, program);
                preset && !pinned_.count(*preset) && !unreadable.count(*preset))
                missing.push_back(*preset);
        }
        if (missing.empty()) break;
        lock.unlock();
        for (PresetId preset : missing) {
            const bool read = library_->pin(preset);
            std::lock_guard again(mutex_);
            (read ? pinned_ : unreadable).insert(preset);
        }
        lock.lock();
    }
    if (stopping_.load()) return;
    startupMark("synth: programs read");
    // Programs go first through the queue, then the notes still held, as they were played.
    for (int channel = 0; channel < kChannels; ++channel) {
        const int program = startProgram(channel);
        if (program < 0) continue;
        programs_[channel] = program;
        postLocked({SynthEvent::Kind::Program, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(program)});
    }
    for (int channel = 0; channel < kChannels; ++channel)
        for (int note = 0; note < 128; ++note)
            if (const std::uint8_t velocity = heldWhileLoading_[channel][note])
                postLocked({SynthEvent::Kind::NoteOn, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note),
                            velocity});
    state_.store(State::Ready, std::memory_order_release);
    worker_ = std::thread([this] { work(); });
    lock.unlock();
    startupMark("synth: ready");
    finished_.notify_all();
    // The SoundFont was read on this thread, into its own malloc arena; what it used only
    // while reading goes back to the system.
    ::malloc_trim(0);
}

bool BuiltInSynth::startAudio(std::string& error) {
    std::shared_ptr<LatencyMemory> memory;
    if (!settings_.stateFile.empty()) memory = std::make_shared<SoundState>(settings_.stateFile);
    audio_ = AudioOutput::open(settings_, std::move(memory), error);
    if (!audio_) return false;
    driverInUse_ = audio_->driver();
    return true;
}

void BuiltInSynth::makeKeySynths() {
    keySettings_ = new_fluid_settings();
    if (!keySettings_) return;
    configure(keySettings_, settings_.sampleRate, true);
    const int first = library_->readsPresetsOneByOne() ? kFirstKeySynths : kKeySynths;
    for (int i = 0; i < first && !stopping_.load(); ++i)
        if (!makeKeySynth()) break;
}

fluid_synth_t* BuiltInSynth::makeKeySynth() {
    fluid_synth_t* key = new_fluid_synth(keySettings_);
    if (!key) return nullptr;
    if (!library_->attach(key)) {
        delete_fluid_synth(key);
        return nullptr;
    }
    std::lock_guard lock(keySynthsMutex_);
    keySynths_.push_back(key);
    return key;
}

void BuiltInSynth::fail(const std::string& why) {
    release();
    // The SoundFont was read on this thread, into its own malloc arena, which keeps the
    // freed megabytes for reuse that will never come.
    ::malloc_trim(0);
    if (!stopping_.load()) std::fprintf(stderr, "varnel: built-in synthesizer is silent: %s\n", why.c_str());
    {
        std::lock_guard lock(mutex_);
        state_.store(State::Failed, std::memory_order_release);
    }
    finished_.notify_all();
}

void BuiltInSynth::release() {
    if (worker_.joinable()) {
        workerWake_.notify_all();
        worker_.join();
    }
    // The audio thread renders from the synthesizer, so it lets go of it first. The output
    // itself may live on a little in the media player, which shares it.
    if (audio_ && engine_) audio_->detach(engine_.get());
    audio_.reset();
    engine_.reset();
    // The synthesizers play from the library: they go first. (The engine, gone, makes no
    // more key synths.)
    for (fluid_synth_t* key : keySynths_) delete_fluid_synth(key);
    keySynths_.clear();
    if (keySettings_) delete_fluid_settings(keySettings_);
    keySettings_ = nullptr;
    if (synth_) delete_fluid_synth(synth_);
    if (fluidSettings_) delete_fluid_settings(fluidSettings_);
    synth_ = nullptr;
    fluidSettings_ = nullptr;
    library_.reset();
}

bool BuiltInSynth::waitUntilReady(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, timeout, [this] { return state_.load() != State::Loading; });
    return ready();
}

std::optional<PresetId> BuiltInSynth::presetLocked(std::uint8_t channel, int program) const {
    return library_->forChannel(channel, program);
}

void BuiltInSynth::postLocked(const SynthEvent& event) {
    // A full queue means the audio thread has stopped asking for sound: nothing sounds
    // anyway, so the event has nothing to do. What ends sound is never refused (the
    // engine keeps places for it).
    const bool posted = engine_->post(event);
    if (posted && event.kind == SynthEvent::Kind::Program) ++programsPosted_;
    // The output may start a key's note, or a song's note that comes late, inside what it
    // has already queued; a key's release may be written over the queue too. An output that
    // stands still sounds nothing, so a release has nothing to end there and leaves it still:
    // the note that follows it (a key pressed again) runs it, and is in its first request.
    if (audio_ && (isNoteOn(event) || event.kind == SynthEvent::Kind::Program ||
                   (event.kind == SynthEvent::Kind::NoteOff && event.dueUs == SynthEvent::kNow &&
                    !audio_->standingStill())))
        audio_->wake();
}

void BuiltInSynth::sendLocked(const SynthEvent& event) {
    if (!waiting_.empty()) {
        waiting_.push_back(event);  // after a program still being read: in order
        return;
    }
    postLocked(event);
}

void BuiltInSynth::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    noteOnAt(channel, note, velocity, SynthEvent::kNow);
}

void BuiltInSynth::noteOff(std::uint8_t channel, std::uint8_t note) { noteOffAt(channel, note, SynthEvent::kNow); }

void BuiltInSynth::noteOnAt(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t dueUs) {
    if (channel >= kChannels || note > 127 || velocity > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) {
        // Remembered: a key still down when the synthesizer becomes ready sounds then.
        heldWhileLoading_[channel][note] = velocity;
        return;
    }
    // A channel that was never given a program plays General MIDI's first.
    if (velocity > 0 && programs_[channel] < 0) programChangeLocked(channel, 0);
    sendLocked({SynthEvent::Kind::NoteOn, channel, note, velocity, dueUs});
}

void BuiltInSynth::noteOffAt(std::uint8_t channel, std::uint8_t note, std::int64_t dueUs) {
    if (channel >= kChannels || note > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) {
        heldWhileLoading_[channel][note] = 0;
        return;
    }
    sendLocked({SynthEvent::Kind::NoteOff, channel, note, 0, dueUs});
}

void BuiltInSynth::programChange(std::uint8_t channel, std::uint8_t program) {
    if (channel >= kChannels || program > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) {
        // Checked under the lock: the loader hands over to Ready under it, so a program
        // stored here is always applied.
        pendingPrograms_[channel] = program;
        return;
    }
    programChangeLocked(channel, program);
}

void BuiltInSynth::programChangeLocked(std::uint8_t channel, std::uint8_t program) {
    programs_[channel] = program;
    const SynthEvent change{SynthEvent::Kind::Program, channel, program};
    const auto preset = presetLocked(channel, program);
    // A program in memory is selected at once, unless the worker is reading or letting go
    // of samples right now: the audio thread must not select one meanwhile.
    if (waiting_.empty() && !pinning_ && (!preset || pinned_.count(*preset))) {
        postLocked(change);
        return;
    }
    waiting_.push_back(change);
    workerWake_.notify_all();
}

void BuiltInSynth::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    if (channel >= kChannels || controller > 127 || value > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    sendLocked({SynthEvent::Kind::Control, channel, controller, value});
}

void BuiltInSynth::pitchBend(std::uint8_t channel, std::uint16_t value) {
    if (channel >= kChannels || value > 16383) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    sendLocked({SynthEvent::Kind::PitchBend, channel, static_cast<std::uint8_t>(value & 0x7F),
                static_cast<std::uint8_t>(value >> 7)});
}

void BuiltInSynth::channelPressure(std::uint8_t channel, std::uint8_t value) {
    if (channel >= kChannels || value > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    sendLocked({SynthEvent::Kind::ChannelPressure, channel, value});
}

void BuiltInSynth::keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    if (channel >= kChannels || note > 127 || value > 127) return;
    std::lock_guard lock(mutex_);
    if (!ready()) return;
    sendLocked({SynthEvent::Kind::KeyPressure, channel, note, value});
}

void BuiltInSynth::allSoundsOff() {
    std::lock_guard lock(mutex_);
    if (!ready()) {
        for (auto& channel : heldWhileLoading_) channel.fill(0);
        return;
    }
    sendLocked({SynthEvent::Kind::AllSoundsOff});
}

void BuiltInSynth::work() {
    std::unique_lock lock(mutex_);
    while (!stopping_.load()) {
        if (!waiting_.empty()) {
            const SynthEvent event = waiting_.front();
            if (event.kind == SynthEvent::Kind::Program) {
                const auto preset = presetLocked(event.channel, event.key);
                if (preset && !pinned_.count(*preset) && !pinWhenSafe(lock, *preset)) {
                    if (stopping_.load()) return;
                    // The SoundFont can no longer be read (removed while the keyboard runs):
                    // the channel keeps what it played.
                    std::fprintf(stderr, "varnel: program %d cannot be read from the SoundFont \"%s\"\n", event.key,
                                 settings_.soundFont.c_str());
                    waiting_.pop_front();
                    continue;
                }
            }
            waiting_.pop_front();
            postLocked(event);
            continue;
        }
        settled_.notify_all();
        // Programs no channel plays any more are looked at now and then.
        if (!unusedLocked().empty()) {
            workerWake_.wait_for(lock, kTidyEvery, [this] { return stopping_.load() || !waiting_.empty(); });
            if (waiting_.empty() && !stopping_.load()) unpinUnused(lock);
        } else {
            workerWake_.wait(lock, [this] { return stopping_.load() || !waiting_.empty(); });
        }
    }
}

bool BuiltInSynth::pinWhenSafe(std::unique_lock<std::mutex>& lock, PresetId preset) {
    // Samples are counted without a lock in FluidSynth: none may be read while the audio
    // thread may still select a preset, that is while a program change is on its way.
    // Offline, render() is kept out instead.
    while (output_ == Output::Audio && !stopping_.load() && engine_->programsApplied() != programsPosted_) {
        lock.unlock();
        std::this_thread::sleep_for(kAppliedPoll);
        lock.lock();
    }
    if (stopping_.load()) return false;
    pinning_ = true;
    lock.unlock();
    bool read = false;
    if (output_ == Output::Offline) {
        std::lock_guard rendering(renderMutex_);
        read = library_->pin(preset);
    } else {
        read = library_->pin(preset);
    }
    lock.lock();
    pinning_ = false;
    if (read) pinned_.insert(preset);
    settled_.notify_all();
    return read;
}

std::vector<PresetId> BuiltInSynth::unusedLocked() const {
    std::set<PresetId> used;
    for (int channel = 0; channel < kChannels; ++channel)
        if (programs_[channel] >= 0)
            if (auto preset = presetLocked(static_cast<std::uint8_t>(channel), programs_[channel])) used.insert(*preset);
    std::vector<PresetId> unused;
    std::set_difference(pinned_.begin(), pinned_.end(), used.begin(), used.end(), std::back_inserter(unused));
    return unused;
}

void BuiltInSynth::unpinUnused(std::unique_lock<std::mutex>& lock) {
    const std::vector<PresetId> unused = unusedLocked();
    // Once every program change has been applied and no voice sounds, no sample of these
    // presets is in use or can come into use: letting go of them races with nothing.
    if (unused.empty() || engine_->programsApplied() != programsPosted_ || engine_->voicesSounding() > 0) return;
    pinning_ = true;
    lock.unlock();
    {
        std::unique_lock<std::mutex> rendering;
        if (output_ == Output::Offline) rendering = std::unique_lock(renderMutex_);
        for (PresetId preset : unused) library_->unpin(preset);
    }
    ::malloc_trim(0);
    lock.lock();
    pinning_ = false;
    for (PresetId preset : unused) pinned_.erase(preset);
    settled_.notify_all();
}

int BuiltInSynth::program(std::uint8_t channel) const {
    if (channel >= kChannels || !ready()) return -1;
    std::lock_guard lock(mutex_);
    // General MIDI starts every channel at program 0.
    return std::max(programs_[channel], 0);
}

std::vector<PresetId> BuiltInSynth::programsInMemory() const {
    std::lock_guard lock(mutex_);
    return {pinned_.begin(), pinned_.end()};
}

int BuiltInSynth::activeVoiceCount() const {
    if (!ready()) return 0;
    int voices = fluid_synth_get_active_voice_count(synth_);
    std::lock_guard lock(keySynthsMutex_);
    for (fluid_synth_t* key : keySynths_) voices += fluid_synth_get_active_voice_count(key);  // the keys' own notes
    return voices;
}

std::string BuiltInSynth::audioDriverInUse() const { return ready() ? driverInUse_ : std::string(); }

std::shared_ptr<AudioOutput> BuiltInSynth::audioOutput() const { return ready() ? audio_ : nullptr; }

int BuiltInSynth::render(float* left, float* right, int frames) {
    if (output_ != Output::Offline || !ready() || frames <= 0) return 0;
    {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return stopping_.load() || (waiting_.empty() && !pinning_); });
    }
    std::lock_guard rendering(renderMutex_);
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    engine_->addTo(left, right, frames, SteadyClock().nowUs());
    return frames;
}

}  // namespace varnel::sound
