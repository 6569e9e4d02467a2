// Where the built-in synthesizer gets its instruments and where its sound goes: the system's
// General MIDI SoundFont and the sound server when one runs, unless environment variables
// say otherwise (see fromEnvironment). The buffer is tuned unless the user pins it (see
// latency_tuner.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sound/output_level.h"

namespace varnel::sound {

struct SoundSettings {
    static constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";
    static constexpr int kDefaultPeriodSize = 128;  // frames
    static constexpr int kDefaultPeriods = 2;
    static constexpr int kDefaultSampleRate = 48000;
    // A period below 64 frames is more than the synthesizer can deliver in time; one
    // above 4096 frames (85 ms) makes the keyboard feel broken.
    static constexpr int kMinPeriodSize = 64;
    static constexpr int kMaxPeriodSize = 4096;
    static constexpr int kMinPeriods = 2;
    static constexpr int kMaxPeriods = 16;
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 96000;

    std::string soundFont = kDefaultSoundFont;
    std::string audioDriver = "alsa";  // a FluidSynth audio driver name
    std::string audioDevice;           // empty: the driver's default device
    int periodSize = kDefaultPeriodSize;
    int periods = kDefaultPeriods;
    int sampleRate = kDefaultSampleRate;
    bool sampleRateChosen = false;  // VARNEL_SAMPLE_RATE gave it
    // The user set the buffer (VARNEL_AUDIO_PERIOD_SIZE or VARNEL_AUDIO_PERIODS): it is
    // periods x period size and never tuned. Otherwise the output tunes it
    // (latency_tuner.h).
    bool bufferPinned = false;
    // Where the learned buffer sizes are kept (sound.ini); empty: nowhere, every start
    // tunes afresh.
    std::string stateFile;
    // The synthesizers' level (the volume knob's), shared by every output opened with
    // these settings; none: full level.
    std::shared_ptr<OutputLevel> level;
    // After this long with nothing sounding and nothing waiting to, a stream that can
    // stand still stops asking for sound until something is played (0: it never does).
    int idleAfterMs = 10'000;
    // The built-in synthesizer reads nothing until BuiltInSynth::startLoading(): the
    // program holds it while its window is built and shown, which it would otherwise slow
    // down on a machine of few processors. Notes played meanwhile sound once it is ready.
    bool loadWhenAsked = false;

    // Reads VARNEL_SOUNDFONT, VARNEL_AUDIO_DRIVER ("auto" or empty: choose),
    // VARNEL_AUDIO_DEVICE, VARNEL_AUDIO_PERIOD_SIZE, VARNEL_AUDIO_PERIODS and
    // VARNEL_SAMPLE_RATE. A number that does not parse, or a sample rate out of range,
    // leaves the default; a period size or count out of range is clamped. A readable
    // period size or count pins the buffer.
    static SoundSettings fromEnvironment();

    // The same, reading variables through `lookup` (nullptr when unset) so that a test
    // need not change the process environment.
    using Lookup = std::function<const char*(const char* name)>;
    static SoundSettings fromEnvironment(const Lookup& lookup);

    // "pulseaudio" when a sound server answers on the usual socket (PipeWire desktops
    // provide the same socket), otherwise "alsa".
    static std::string automaticAudioDriver(const Lookup& lookup);
};

}  // namespace varnel::sound
