// The synthesizer library is opened when the sound first needs it, not by the dynamic linker
// at exec: it brings some fifty shared libraries of its own (audio drivers, GLib, SDL, codecs)
// that nothing before the window needs, and loading them took a good share of the start.
// The FluidSynth functions the keyboard calls keep their names: fluid_library.cpp defines
// each of them as a call through a pointer looked up once in the library.
#pragma once

#include <string>

namespace varnel::sound {

// The file name the library is opened by (its Debian package's soname).
inline constexpr const char* kFluidSynthLibrary = "libfluidsynth.so.3";

// Opens the library on the first call, on the calling thread; true when it and every
// function the keyboard calls are there. Safe to call from any thread, any number of times.
bool fluidSynthAvailable();

// Why it is not, in words for the user ("" while it is).
std::string fluidSynthProblem();

}  // namespace varnel::sound
