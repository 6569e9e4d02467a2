#include "sound/synth/builtin_synth.h"

#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/startup_trace.h"
#include "sound/alsa_messages.h"
#include "sound/output/audio_output.h"
#include "sound/sound_state.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_engine.h"
#include "sound/synth/synth_settings.h"

namespace varnel::sound {

namespace {

// Key synths (see SynthEngine): each plays one key's note until its reverb has died away,
// about half a second after the key is let go. Sixteen cover a fast trill with room to
// spare; a note beyond them plays on the main synthesizer, a buffer later.
constexpr int kKeySynths = 16;
constexpr int kKeySynthPolyphony = 8;

}  // namespace

BuiltInSynth::BuiltInSynth(SoundSettings settings, Output output) : settings_(std::move(settings)), output_(output) {
    pendingPrograms_.fill(-1);
    silenceFluidMessages();
    if (output_ == Output::Audio) silenceAlsaMessages();
    loader_ = std::thread([this] { load(); });
}

BuiltInSynth::~BuiltInSynth() {
    // A SoundFont being read cannot be interrupted; the loader skips what is left after
    // it, so this waits at most for the one step under way.
    stopping_.store(true);
    if (loader_.joinable()) loader_.join();
    release();
}

void BuiltInSynth::load() {
    startupMark("synth: loading starts");
    fluidSettings_ = new_fluid_settings();
    if (!fluidSettings_) return fail("FluidSynth cannot start");
    applyBuiltInSynthSettings(fluidSettings_, settings_.sampleRate);

    synth_ = new_fluid_synth(fluidSettings_);
    if (!synth_) return fail("FluidSynth cannot start");
    if (stopping_.load()) return;

    // The header is checked first: given a file that is not a SoundFont at all, one of
    // FluidSynth's loaders (libinstpatch's) prints a GLib assertion before giving up.
    if (settings_.soundFont.empty() || !fluid_is_soundfont(settings_.soundFont.c_str()) ||
        fluid_synth_sfload(synth_, settings_.soundFont.c_str(), 1) == FLUID_FAILED)
        return fail("cannot load the SoundFont \"" + settings_.soundFont + "\"");
    startupMark("synth: SoundFont read");
    if (stopping_.load()) return;

    if (std::string error; output_ == Output::Audio && !startAudio(error)) {
        if (stopping_.load()) return;
        return fail(error);
    }
    startupMark("synth: audio output open");
    if (audio_ && audio_->rewrites()) makeKeySynths();
    startupMark("synth: key synths made");
    engine_ = std::make_unique<SynthEngine>(synth_, settings_.sampleRate, keySynths_);
    if (audio_ && !audio_->attach(engine_.get())) return fail("no audio output (no room for the synthesizer)");

    {
        // Programs chosen while loading go first through the queue, ahead of any note.
        std::lock_guard lock(mutex_);
        for (int channel = 0; channel < kChannels; ++channel) {
            const int program = pendingPrograms_[channel];
            if (program < 0) continue;
            programs_[channel].store(program);
            engine_->post(
                {SynthEvent::Kind::Program, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(program)});
        }
        state_.store(State::Ready, std::memory_order_release);
    }
    startupMark("synth: ready");
    finished_.notify_all();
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
    fluid_settings_setnum(keySettings_, "synth.sample-rate", settings_.sampleRate);
    fluid_settings_setint(keySettings_, "synth.polyphony", kKeySynthPolyphony);
    fluid_settings_setnum(keySettings_, "synth.gain", kGain);
    // No channel sends to the chorus unless told to, and nothing here tells it to.
    fluid_settings_setint(keySettings_, "synth.chorus.active", 0);
    fluid_sfont_t* sfont = fluid_synth_get_sfont(synth_, 0);
    for (int i = 0; i < kKeySynths && sfont && !stopping_.load(); ++i) {
        fluid_synth_t* key = new_fluid_synth(keySettings_);
        if (!key) break;
        if (fluid_synth_add_sfont(key, sfont) == FLUID_FAILED) {
            delete_fluid_synth(key);
            break;
        }
        keySynths_.push_back(key);
    }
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
    // The audio thread renders from the synthesizer, so it lets go of it first. The output
    // itself may live on a little in the media player, which shares it.
    if (audio_ && engine_) audio_->detach(engine_.get());
    audio_.reset();
    engine_.reset();
    // The key synths borrow the main synthesizer's SoundFont: they give it back first.
    fluid_sfont_t* sfont = synth_ ? fluid_synth_get_sfont(synth_, 0) : nullptr;
    for (fluid_synth_t* key : keySynths_) {
        if (sfont) fluid_synth_remove_sfont(key, sfont);
        delete_fluid_synth(key);
    }
    keySynths_.clear();
    if (keySettings_) delete_fluid_settings(keySettings_);
    keySettings_ = nullptr;
    if (synth_) delete_fluid_synth(synth_);
    if (fluidSettings_) delete_fluid_settings(fluidSettings_);
    synth_ = nullptr;
    fluidSettings_ = nullptr;
}

bool BuiltInSynth::waitUntilReady(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, timeout, [this] { return state_.load() != State::Loading; });
    return ready();
}

void BuiltInSynth::post(const SynthEvent& event) {
    // A full queue means the audio thread has stopped asking for sound: nothing sounds
    // anyway, so the event has nothing to do.
    engine_->post(event);
}

void BuiltInSynth::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    noteOnAt(channel, note, velocity, SynthEvent::kNow);
}

void BuiltInSynth::noteOff(std::uint8_t channel, std::uint8_t note) { noteOffAt(channel, note, SynthEvent::kNow); }

void BuiltInSynth::noteOnAt(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t dueUs) {
    if (channel >= kChannels || note > 127 || velocity > 127 || !ready()) return;
    post({SynthEvent::Kind::NoteOn, channel, note, velocity, dueUs});
    // The output may start a key's note, or a song's note that comes late, inside what it
    // has already queued.
    if (audio_ && velocity > 0) audio_->wake();
}

void BuiltInSynth::noteOffAt(std::uint8_t channel, std::uint8_t note, std::int64_t dueUs) {
    if (channel >= kChannels || note > 127 || !ready()) return;
    post({SynthEvent::Kind::NoteOff, channel, note, 0, dueUs});
    // A key's release may be written over the queue too.
    if (audio_ && dueUs == SynthEvent::kNow) audio_->wake();
}

void BuiltInSynth::programChange(std::uint8_t channel, std::uint8_t program) {
    if (channel >= kChannels || program > 127) return;
    if (!ready()) {
        // Checked again under the lock: the loader may be handing over right now, and a
        // program stored after it applied the pending ones would be lost.
        std::lock_guard lock(mutex_);
        if (!ready()) {
            pendingPrograms_[channel] = program;
            return;
        }
    }
    programs_[channel].store(program, std::memory_order_relaxed);
    post({SynthEvent::Kind::Program, channel, program});
}

void BuiltInSynth::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    if (channel >= kChannels || controller > 127 || value > 127 || !ready()) return;
    post({SynthEvent::Kind::Control, channel, controller, value});
}

void BuiltInSynth::allSoundsOff() {
    if (ready()) post({SynthEvent::Kind::AllSoundsOff});
}

int BuiltInSynth::program(std::uint8_t channel) const {
    if (channel >= kChannels || !ready()) return -1;
    return programs_[channel].load(std::memory_order_relaxed);
}

int BuiltInSynth::activeVoiceCount() const {
    if (!ready()) return 0;
    int voices = fluid_synth_get_active_voice_count(synth_);
    for (fluid_synth_t* key : keySynths_) voices += fluid_synth_get_active_voice_count(key);  // the keys' own notes
    return voices;
}

std::string BuiltInSynth::audioDriverInUse() const { return ready() ? driverInUse_ : std::string(); }

std::shared_ptr<AudioOutput> BuiltInSynth::audioOutput() const { return ready() ? audio_ : nullptr; }

int BuiltInSynth::render(float* left, float* right, int frames) {
    if (output_ != Output::Offline || !ready() || frames <= 0) return 0;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    engine_->addTo(left, right, frames, SteadyClock().nowUs());
    return frames;
}

}  // namespace varnel::sound
