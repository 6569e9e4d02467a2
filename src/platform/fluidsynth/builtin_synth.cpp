#include "platform/fluidsynth/builtin_synth.h"

#include <fluidsynth.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/fluidsynth/alsa_messages.h"
#include "platform/fluidsynth/fluid_output.h"

namespace varnel::sound {

namespace {

// A keyboard plays a handful of notes at once; 64 voices leave room for release tails
// and stereo samples, and take ~2 MB less than FluidSynth's default of 256.
constexpr int kPolyphony = 64;
// FluidSynth's default gain of 0.2 leaves a single note near -27 dBFS, quieter than
// everything else on a desktop. Half as loud again still keeps a six-note chord on the
// loudest instruments of the default SoundFont (strings, synth brass) below full scale.
constexpr double kGain = 0.3;

}  // namespace

BuiltInSynth::BuiltInSynth(SoundSettings settings, Output output)
    : settings_(std::move(settings)), output_(output) {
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
    fluidSettings_ = new_fluid_settings();
    if (!fluidSettings_) return fail("FluidSynth cannot start");
    fluid_settings_setnum(fluidSettings_, "synth.sample-rate", settings_.sampleRate);
    fluid_settings_setint(fluidSettings_, "synth.polyphony", kPolyphony);
    fluid_settings_setnum(fluidSettings_, "synth.gain", kGain);

    synth_ = new_fluid_synth(fluidSettings_);
    if (!synth_) return fail("FluidSynth cannot start");
    if (stopping_.load()) return;

    // The header is checked first: given a file that is not a SoundFont at all, one of
    // FluidSynth's loaders (libinstpatch's) prints a GLib assertion before giving up.
    if (settings_.soundFont.empty() || !fluid_is_soundfont(settings_.soundFont.c_str()) ||
        fluid_synth_sfload(synth_, settings_.soundFont.c_str(), 1) == FLUID_FAILED)
        return fail("cannot load the SoundFont \"" + settings_.soundFont + "\"");
    if (stopping_.load()) return;

    if (output_ == Output::Audio && !startAudio()) {
        if (stopping_.load()) return;
        std::string tried = settings_.audioDriver;
        if (settings_.audioDriver != "alsa") tried += ", alsa";
        return fail("no audio output (" + tried + ")");
    }

    {
        std::lock_guard lock(mutex_);
        for (int channel = 0; channel < kChannels; ++channel)
            if (pendingPrograms_[channel] >= 0)
                fluid_synth_program_change(synth_, channel, pendingPrograms_[channel]);
        fluid_synth_set_gain(synth_, static_cast<float>(kGain * level_));
        state_.store(State::Ready, std::memory_order_release);
    }
    finished_.notify_all();
}

bool BuiltInSynth::startAudio() {
    driver_ = openAudioOutput(fluidSettings_, synth_, settings_, driverInUse_);
    return driver_ != nullptr;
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
    // The audio thread renders from the synthesizer, so it stops first.
    if (driver_) delete_fluid_audio_driver(driver_);
    if (synth_) delete_fluid_synth(synth_);
    if (fluidSettings_) delete_fluid_settings(fluidSettings_);
    driver_ = nullptr;
    synth_ = nullptr;
    fluidSettings_ = nullptr;
}

bool BuiltInSynth::waitUntilReady(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, timeout, [this] { return state_.load() != State::Loading; });
    return ready();
}

void BuiltInSynth::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (channel >= kChannels || note > 127 || velocity > 127 || !ready()) return;
    fluid_synth_noteon(synth_, channel, note, velocity);
}

void BuiltInSynth::noteOff(std::uint8_t channel, std::uint8_t note) {
    if (channel >= kChannels || note > 127 || !ready()) return;
    fluid_synth_noteoff(synth_, channel, note);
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
    fluid_synth_program_change(synth_, channel, program);
}

void BuiltInSynth::allNotesOff() {
    if (ready()) fluid_synth_all_notes_off(synth_, -1);
}

void BuiltInSynth::allSoundsOff() {
    if (ready()) fluid_synth_all_sounds_off(synth_, -1);
}

int BuiltInSynth::program(std::uint8_t channel) const {
    if (channel >= kChannels || !ready()) return -1;
    int font = 0, bank = 0, preset = 0;
    if (fluid_synth_get_program(synth_, channel, &font, &bank, &preset) != FLUID_OK) return -1;
    return preset;
}

int BuiltInSynth::activeVoiceCount() const {
    return ready() ? fluid_synth_get_active_voice_count(synth_) : 0;
}

std::string BuiltInSynth::audioDriverInUse() const { return ready() ? driverInUse_ : std::string(); }

void BuiltInSynth::setLevel(double level) {
    std::lock_guard lock(mutex_);
    level_ = std::clamp(level, 0.0, 1.0);
    if (ready()) fluid_synth_set_gain(synth_, static_cast<float>(kGain * level_));
}

int BuiltInSynth::render(float* left, float* right, int frames) {
    if (output_ != Output::Offline || !ready() || frames <= 0) return 0;
    return fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1) == FLUID_OK ? frames : 0;
}

}  // namespace varnel::sound
