#include "platform/fluidsynth/fluid_output.h"

#include <fluidsynth.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace varnel::sound {

namespace {

void ignoreFluidMessage(int, const char*, void*) {}

std::string deviceSettingFor(const std::string& driver) {
    return driver == "file" ? "audio.file.name" : "audio." + driver + ".device";
}

}  // namespace

void silenceFluidMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = 0; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, &ignoreFluidMessage, nullptr);
    });
}

fluid_audio_driver_t* openAudioOutput(fluid_settings_t* fluidSettings, fluid_synth_t* synth,
                                      const SoundSettings& sound, std::string& driverInUse) {
    // A sound server that was found but does not answer (a stale socket) should not leave
    // the keyboard mute while ALSA could still play: ALSA is the last resort.
    std::vector<std::string> drivers{sound.audioDriver};
    if (sound.audioDriver != "alsa") drivers.emplace_back("alsa");

    for (const std::string& name : drivers) {
        if (fluid_settings_setstr(fluidSettings, "audio.driver", name.c_str()) != FLUID_OK)
            continue;  // not compiled into this FluidSynth
        // FluidSynth's PulseAudio output ignores the period count: it asks the server for
        // a total latency of one period and writes one period at a time. The whole buffer
        // goes into that one period, so that both drivers buffer periods x period size.
        const int periodSize = name == "pulseaudio" ? std::min(sound.periodSize * sound.periods, 8192)
                                                    : sound.periodSize;
        fluid_settings_setint(fluidSettings, "audio.period-size", periodSize);
        fluid_settings_setint(fluidSettings, "audio.periods", sound.periods);
        if (name == "pulseaudio") fluid_settings_setint(fluidSettings, "audio.pulseaudio.adjust-latency", 1);
        if (name == sound.audioDriver && !sound.audioDevice.empty()) {
            const std::string key = deviceSettingFor(name);
            if (fluid_settings_get_type(fluidSettings, key.c_str()) == FLUID_STR_TYPE)
                fluid_settings_setstr(fluidSettings, key.c_str(), sound.audioDevice.c_str());
        }
        if (fluid_audio_driver_t* driver = new_fluid_audio_driver(fluidSettings, synth)) {
            driverInUse = name;
            return driver;
        }
    }
    return nullptr;
}

}  // namespace varnel::sound
