/*
 * Puts the shared sample rate, polyphony and gain into FluidSynth settings, before a synthesizer
 * is created from them.
 */
#include "sound/synth/synth_settings.h"

#include <fluidsynth.h>

namespace varnel::sound {

void applyBuiltInSynthSettings(fluid_settings_t* settings, int sampleRate) {
    fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
    fluid_settings_setint(settings, "synth.polyphony", kPolyphony);
    fluid_settings_setnum(settings, "synth.gain", kGain);
}

}  // namespace varnel::sound
