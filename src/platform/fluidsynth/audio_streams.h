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

// How a buffer of `frames` (the whole latency, the sink's own included) is asked of the
// sound server. With ADJUST_LATENCY the server asks the sink for half of the whole less two
// requests and keeps the rest queued for us, so when a request is due only half is queued.
// A sink that runs at less than that share (another client asked it for less; `sinkFrames`
// as the sink says, -1 when not known) leaves part of it empty: then the whole is asked so
// that our own part plus the sink's latency is `frames`, and a stall of the server finds
// that much more sound waiting.
struct PulseBuffer {
    int whole;    // the stream's target length, in frames
    int request;  // how much the server asks for at a time: a quarter of `frames`
    int ours;     // what the server keeps queued for us at most: whole less the sink's share
};
inline constexpr int kSinkSlackFrames = 48;  // 1 ms at 48 kHz: closer than this, no change
inline PulseBuffer pulseBuffer(int frames, int sinkFrames) {
    const int request = frames / 4 > 32 ? frames / 4 : 32;
    const int share = (frames - 2 * request > 0 ? frames - 2 * request : 0) / 2;
    if (sinkFrames < 0 || sinkFrames + kSinkSlackFrames >= share) return {frames, request, frames - share};
    const int whole = 2 * (frames - request - sinkFrames);
    return {whole, request, whole - (whole - 2 * request) / 2};
}

// Interleaves a stereo piece into `out`.
inline void interleave(const float* left, const float* right, int frames, float* out) {
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

}  // namespace varnel::sound
