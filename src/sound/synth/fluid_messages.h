// Keeps FluidSynth's own log off stderr, for every FluidSynth instance of the keyboard.
#pragma once

namespace varnel::sound {

// Sends FluidSynth's log messages nowhere, for the rest of the process: it reports harmless
// warnings on stderr by default, and the keyboard speaks for itself in one line. Safe to
// call more than once and from any thread.
void silenceFluidMessages();

}  // namespace varnel::sound
