// The sound server's client library is opened when the first stream to the server opens, on
// the thread that opens it, not by the dynamic linker at exec: it brings the sound-file
// codecs and D-Bus with it, and nothing before the window is up needs any of them. The
// functions the keyboard calls keep their names: pulse_library.cpp defines each of them as
// a call through a pointer looked up once in the library.
#pragma once

#include <string>

namespace varnel::sound {

// The file name the library is opened by (its Debian package's soname).
inline constexpr const char* kPulseLibrary = "libpulse.so.0";

// Opens the library on the first call; true when it and every function the keyboard calls
// are there. Safe to call from any thread, any number of times.
bool pulseAvailable();

// Why it is not ("" while it is).
std::string pulseProblem();

}  // namespace varnel::sound
