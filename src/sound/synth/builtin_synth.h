// The built-in General MIDI synthesizer, device 0: a FluidSynth instance playing the
// configured SoundFont through the keyboard's audio output. The SoundFont loads and the
// output opens on a worker thread, so the window never waits; until ready() the note calls
// do nothing, and the last program of each channel is kept and applied when ready. Without
// a SoundFont or an audio output it stays silent and says so in one line on stderr.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/sound_settings.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace varnel::sound {

class AudioOutput;
class SynthEngine;
struct SynthEvent;

class BuiltInSynth {
public:
    // Offline renders only on request (render()), with no audio device: for tests and
    // tools that inspect the sound itself.
    enum class Output { Audio, Offline };

    static constexpr int kChannels = 16;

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

    // Any channel or data byte above its MIDI range is ignored.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t note);
    // The same, due at `dueUs` on the steady clock (microseconds) rather than now.
    void noteOnAt(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t dueUs);
    void noteOffAt(std::uint8_t channel, std::uint8_t note, std::int64_t dueUs);
    void programChange(std::uint8_t channel, std::uint8_t program);
    // A controller (the sustain pedal); before ready it is dropped, as notes are.
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
    void allSoundsOff();  // silences every channel at once

    // The program channel `channel` plays (from the next piece of sound on); -1 before
    // ready.
    int program(std::uint8_t channel) const;
    // Voices still sounding (including release tails); 0 before ready.
    int activeVoiceCount() const;
    // The audio driver that opened (after a fallback, not necessarily the one asked for);
    // empty before ready and in offline mode.
    std::string audioDriverInUse() const;
    // The audio output it plays through, for the media player's synthesizer to share;
    // null before ready and in offline mode.
    std::shared_ptr<AudioOutput> audioOutput() const;

    // Offline mode only: renders `frames` frames of each channel and returns how many were
    // rendered (0 before ready or with a live audio output, which renders by itself).
    int render(float* left, float* right, int frames);

private:
    enum class State { Loading, Ready, Failed };

    void load();
    bool startAudio(std::string& error);
    void makeKeySynths();
    void fail(const std::string& why);
    void release();
    void post(const SynthEvent& event);

    const SoundSettings settings_;
    const Output output_;

    fluid_settings_t* fluidSettings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_settings_t* keySettings_ = nullptr;
    std::vector<fluid_synth_t*> keySynths_;  // see SynthEngine
    std::unique_ptr<SynthEngine> engine_;
    std::shared_ptr<AudioOutput> audio_;
    std::string driverInUse_;

    std::atomic<State> state_{State::Loading};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // guards the hand-over to Ready and pendingPrograms_
    mutable std::condition_variable finished_;
    std::array<int, kChannels> pendingPrograms_;  // -1: none selected yet
    // What each channel was last told to play (General MIDI starts every channel at 0);
    // FluidSynth itself learns it only when the audio thread takes the event.
    std::array<std::atomic<int>, kChannels> programs_{};
    std::thread loader_;
};

}  // namespace varnel::sound
