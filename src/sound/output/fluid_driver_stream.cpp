/*
 * Plays through one of FluidSynth's own audio drivers, chosen by name, using a FluidSynth settings
 * object that belongs to this stream alone. open() copies the sample rate, period size and count,
 * and the device (only where the driver has a string device setting) into it, then creates the
 * driver, which from then on calls process() from the driver's thread. process() raises that
 * thread's priority on its first call and fills the driver's first two output channels through the
 * renderer, a piece at a time. The buffer stays period size times periods: requests for another
 * size are ignored, and underruns are not reported.
 */
#include <fluidsynth.h>

#include <algorithm>
#include <string>

#include "sound/output/audio_output.h"

namespace varnel::sound {

namespace {

// The per-driver key for its device: "oss" gives "audio.oss.device".
std::string deviceSettingFor(const std::string& driver) { return "audio." + driver + ".device"; }

class FluidDriverStream final : public AudioStream {
public:
    // The driver goes first, since it was created from these settings and may still read them.
    ~FluidDriverStream() override {
        if (driver_) delete_fluid_audio_driver(driver_);
        if (settings_) delete_fluid_settings(settings_);
    }

    bool open(const StreamRequest& request, const SoundSettings& sound, const std::string& name) {
        renderer_ = request.renderer;
        settings_ = new_fluid_settings();
        if (!settings_ || fluid_settings_setstr(settings_, "audio.driver", name.c_str()) != FLUID_OK) return false;
        fluid_settings_setnum(settings_, "synth.sample-rate", request.sampleRate);
        fluid_settings_setint(settings_, "audio.period-size", sound.periodSize);
        fluid_settings_setint(settings_, "audio.periods", sound.periods);
        if (!request.device.empty()) {
            const std::string key = deviceSettingFor(name);
            // A driver with no string device key (or none at all) just plays on its default
            // device; the request's device is then dropped without error.
            if (fluid_settings_get_type(settings_, key.c_str()) == FLUID_STR_TYPE)
                fluid_settings_setstr(settings_, key.c_str(), request.device.c_str());
        }
        if (name == "jack") {
            // Our ports under our name, connected to the system's playback ports as a JACK
            // program's are expected to be: left unconnected they play into nothing.
            fluid_settings_setstr(settings_, "audio.jack.id", kJackClientName);
            fluid_settings_setint(settings_, "audio.jack.autoconnect", 1);
        }
        // For example, a period size of 64 and 2 periods give a 128-frame buffer, reported as is.
        frames_ = sound.periodSize * sound.periods;
        // Callbacks may start as soon as this returns, so renderer_ must already be set above.
        driver_ = new_fluid_audio_driver2(settings_, &FluidDriverStream::process, this);
        return driver_ != nullptr;
    }

    int bufferFrames() const override { return frames_; }
    void setBufferFrames(int) override {}
    bool reportsUnderruns() const override { return false; }

private:
    // Renders `len` frames into out[0] and out[1]; any inputs and further outputs are left alone.
    // With fewer than two outputs it fails before rendering anything. A request of 2500 frames
    // becomes pieces of 1024, 1024 and 452, all after a single requestStarts().
    static int process(void* self, int len, int, float*[], int nout, float* out[]) {
        auto* s = static_cast<FluidDriverStream*>(self);
        // Only the first call raises the priority; the result of makeAudioThread() is not kept.
        if (!s->madeAudioThread_) {
            s->madeAudioThread_ = true;
            makeAudioThread();
        }
        if (nout < 2) return FLUID_FAILED;
        s->renderer_->requestStarts();
        for (int at = 0; at < len; at += kMaxRenderFrames)
            s->renderer_->render(out[0] + at, out[1] + at, std::min(kMaxRenderFrames, len - at));
        return FLUID_OK;
    }

    AudioRenderer* renderer_ = nullptr;
    fluid_settings_t* settings_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
    int frames_ = 0;
    bool madeAudioThread_ = false;
};

}  // namespace

std::unique_ptr<AudioStream> openFluidDriverStream(const StreamRequest& request, const SoundSettings& settings,
                                                   const std::string& driver) {
    auto stream = std::make_unique<FluidDriverStream>();
    if (!stream->open(request, settings, driver)) return nullptr;
    return stream;
}

}  // namespace varnel::sound
