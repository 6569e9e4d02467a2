// The streams behind AudioOutput, one per kind of device.
#pragma once

#include <memory>
#include <string>

#include "platform/fluidsynth/audio_output.h"

typedef struct _fluid_hashtable_t fluid_settings_t;

namespace varnel::sound {

struct StreamRequest {
    std::string device;  // empty: the default one
    int sampleRate = 48000;
    int frames = 256;    // the buffer wanted at the start
    int maxFrames = 2400;
    AudioRenderer* renderer = nullptr;
};

// A stream to the sound server, or nullptr (`name` then says why) when none answers.
// On success `name` names the sink the server chose.
std::unique_ptr<AudioStream> openPulseStream(const StreamRequest& request, std::string& name);
// A stream to an ALSA device, or nullptr. On success `name` is the device.
std::unique_ptr<AudioStream> openAlsaStream(const StreamRequest& request, std::string& name);
// Raw 16-bit stereo into the file `request.device`, in real time.
std::unique_ptr<AudioStream> openFileStream(const StreamRequest& request, const SoundSettings& settings);
// One of FluidSynth's own drivers (jack, oss, sdl2) with the settings' buffer.
std::unique_ptr<AudioStream> openFluidDriverStream(const StreamRequest& request, const SoundSettings& settings,
                                                   const std::string& driver);

// Interleaves a stereo piece into `out`.
inline void interleave(const float* left, const float* right, int frames, float* out) {
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

}  // namespace varnel::sound
