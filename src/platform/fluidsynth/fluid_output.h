// What every FluidSynth instance of the keyboard needs around it: quiet logging and an
// audio output chosen the way the sound settings say, with ALSA as the last resort.
#pragma once

#include <string>

#include "platform/fluidsynth/sound_settings.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_audio_driver_t fluid_audio_driver_t;

namespace varnel::sound {

// Sends FluidSynth's log messages nowhere, for the rest of the process: it reports harmless
// warnings on stderr by default, and the keyboard speaks for itself in one line. Safe to
// call more than once and from any thread.
void silenceFluidMessages();

// Opens an audio output rendering `synth`: the driver and device of `sound`, and when that
// fails (not compiled in, a sound server that does not answer) ALSA's default device.
// Writes the audio settings into `fluidSettings`. Returns nullptr when nothing opens;
// otherwise `driverInUse` names the driver that did.
fluid_audio_driver_t* openAudioOutput(fluid_settings_t* fluidSettings, fluid_synth_t* synth,
                                      const SoundSettings& sound, std::string& driverInUse);

}  // namespace varnel::sound
