// Keeps the ALSA library's own diagnostics off stderr: a keyboard started from a desktop
// menu has nobody reading them, and one started from a terminal says at most one line
// about its sound.
#pragma once

namespace varnel::sound {

// Stops the ALSA library's messages for the rest of the process; error codes are
// unaffected. Harmless when ALSA is not loaded. Safe to call more than once.
void silenceAlsaMessages();

}  // namespace varnel::sound
