/*
 * Installs, once per process, a do-nothing log function for every FluidSynth log level.
 */
#include "sound/synth/fluid_messages.h"

#include <fluidsynth.h>

#include <mutex>

namespace varnel::sound {

namespace {

void ignoreFluidMessage(int, const char*, void*) {}

}  // namespace

void silenceFluidMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Levels run from 0 up to LAST_LOG_LEVEL, covering each level FluidSynth defines.
        for (int level = 0; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, &ignoreFluidMessage, nullptr);
    });
}

}  // namespace varnel::sound
