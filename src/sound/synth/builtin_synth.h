// The built-in General MIDI synthesizer, device 0: a FluidSynth instance playing the
// configured SoundFont through the keyboard's audio output. The SoundFont loads and the
// output opens on a worker thread, so the window never waits. Until ready() the last
// program of each channel is kept and the notes still held are remembered: when it becomes
// ready, those notes sound, so a key pressed while the SoundFont loads is not lost. Without
// a SoundFont or an audio output it stays silent and says so in one line on stderr.
//
// The SoundFont's samples are read only for the programs in use (SoundFontLibrary): a
// program not yet in memory is read by a preset worker thread, and the notes and changes
// sent after it wait for it in order, so later notes play on the new instrument.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sound/sound_settings.h"
#include "sound/synth/soundfont_library.h"
#include "sound/synth/synth_engine.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace varnel::sound {

class AudioOutput;

class BuiltInSynth {
public:
    // Offline renders only on request (render()), with no audio device: for tests and
    // tools that inspect the sound itself.
    enum class Output { Audio, Offline };

    static constexpr int kChannels = 16;

    // How the main synthesizer and the key synths are set up: they differ only in how many
    // voices they have, so a key's note sounds as the same note sent to the main one.
    static void configure(fluid_settings_t* settings, double sampleRate, bool keySynth);

    explicit BuiltInSynth(SoundSettings settings, Output output = Output::Audio);
    ~BuiltInSynth();
    BuiltInSynth(const BuiltInSynth&) = delete;
    BuiltInSynth& operator=(const BuiltInSynth&) = delete;

    // True once notes can sound: the SoundFont is loaded and the audio output runs.
    bool ready() const { return state_.load(std::memory_order_acquire) == State::Ready; }
    // True once loading has ended without sound (no SoundFont, no audio output).
    bool failed() const { return state_.load(std::memory_order_acquire) == State::Failed; }
    // Waits until ready, until loading fails or until the timeout; returns ready().
    bool waitUntilReady(std::chrono::milliseconds timeout) const;
    // With the settings' loadWhenAsked: loading begins now (once; later calls do nothing).
    void startLoading();

    // Any channel or data byte above its MIDI range is ignored.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t note);
    // The same, due at `dueUs` on the steady clock (microseconds) rather than now.
    void noteOnAt(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t dueUs);
    void noteOffAt(std::uint8_t channel, std::uint8_t note, std::int64_t dueUs);
    void programChange(std::uint8_t channel, std::uint8_t program);
    // A controller (the sustain pedal, a MIDI input's), pitch bend (0 to 16383) and
    // pressure: heard from the next piece of sound, on what sounds now and on the notes to
    // come; before ready they are dropped, as notes are.
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
    void pitchBend(std::uint8_t channel, std::uint16_t value);
    void channelPressure(std::uint8_t channel, std::uint8_t value);
    void keyPressure(std::uint8_t channel, std::uint8_t note, std::uint8_t value);
    void allSoundsOff();  // silences every channel at once

    // The program channel `channel` plays (from the next piece of sound on, once its
    // samples are read); -1 before ready.
    int program(std::uint8_t channel) const;
    // Voices still sounding (including release tails); 0 before ready.
    int activeVoiceCount() const;
    // The audio driver that opened (after a fallback, not necessarily the one asked for);
    // empty before ready and in offline mode.
    std::string audioDriverInUse() const;
    // The audio output it plays through, for the media player's synthesizer to share;
    // null before ready and in offline mode.
    std::shared_ptr<AudioOutput> audioOutput() const;
    // The programs whose samples are in memory now, as bank and program.
    std::vector<PresetId> programsInMemory() const;

    // Offline mode only: renders `frames` frames of each channel and returns how many were
    // rendered (0 before ready or with a live audio output, which renders by itself). It
    // first waits for the programs chosen before to be read, as the audio thread would
    // hear them.
    int render(float* left, float* right, int frames);

private:
    enum class State { Loading, Ready, Failed };

    void load();
    bool startAudio(std::string& error);
    void makeKeySynths();
    // One more key synth, in keySynths_; any thread. Null when FluidSynth cannot make one.
    fluid_synth_t* makeKeySynth();
    void fail(const std::string& why);
    void release();

    // Under mutex_, once ready.
    void programChangeLocked(std::uint8_t channel, std::uint8_t program);
    std::vector<PresetId> unusedLocked() const;
    void sendLocked(const SynthEvent& event);
    void postLocked(const SynthEvent& event);
    std::optional<PresetId> presetLocked(std::uint8_t channel, int program) const;
    // The preset worker: reads programs not yet in memory, posts what waited behind them,
    // and lets go of programs no channel plays once nothing sounds.
    void work();
    bool pinWhenSafe(std::unique_lock<std::mutex>& lock, PresetId preset);
    void unpinUnused(std::unique_lock<std::mutex>& lock);

    const SoundSettings settings_;
    const Output output_;

    std::unique_ptr<SoundFontLibrary> library_;
    fluid_settings_t* fluidSettings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_settings_t* keySettings_ = nullptr;
    mutable std::mutex keySynthsMutex_;
    std::vector<fluid_synth_t*> keySynths_;  // see SynthEngine; the engine's grower adds to it
    std::unique_ptr<SynthEngine> engine_;
    std::shared_ptr<AudioOutput> audio_;
    std::string driverInUse_;

    std::atomic<State> state_{State::Loading};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // guards everything below, and the hand-over to Ready
    mutable std::condition_variable finished_;
    bool loadAsked_ = false;  // startLoading() was called
    std::condition_variable loadWake_;
    // Before ready: the last program chosen for each channel (-1: none) and the notes held
    // (velocity, 0: up).
    std::array<int, kChannels> pendingPrograms_;
    std::array<std::array<std::uint8_t, 128>, kChannels> heldWhileLoading_{};
    // What each channel was last told to play (-1: nothing yet); FluidSynth itself learns
    // it only when the audio thread takes the event.
    std::array<int, kChannels> programs_;
    // Once ready: events waiting for a program's samples, oldest first. While any waits,
    // everything sent after it waits too.
    std::deque<SynthEvent> waiting_;
    std::set<PresetId> pinned_;
    bool pinning_ = false;                // the worker reads or lets go of samples right now
    std::uint64_t programsPosted_ = 0;    // Program events handed to the engine
    std::condition_variable workerWake_;  // something waits, or the worker may tidy up
    std::condition_variable settled_;     // nothing waits and the worker is not pinning
    std::mutex renderMutex_;              // offline: render() against the worker's pins
    std::thread loader_;
    std::thread worker_;
};

}  // namespace varnel::sound
