// The sound-file library is opened when a song is first saved as sound, on the thread that
// writes it, not by the dynamic linker at exec: it brings its codecs (FLAC, Vorbis, Opus,
// MPEG) with it, and the window needs none of them. The functions the keyboard calls keep
// their names: sndfile_library.cpp defines each as a call through a pointer looked up once.
#pragma once

#include <string>

namespace varnel::sound {

// The file name the library is opened by (its Debian package's soname).
inline constexpr const char* kSndfileLibrary = "libsndfile.so.1";

// Opens the library on the first call; true when it and every function the keyboard calls
// are there. Safe to call from any thread, any number of times.
bool sndfileAvailable();

// Why it is not ("" while it is).
std::string sndfileProblem();

}  // namespace varnel::sound
