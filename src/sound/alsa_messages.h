// The ALSA library prints its own diagnostics on stderr (a dozen lines when there is no
// sound card). A keyboard started from a desktop menu has nobody reading them, and a
// user starting it from a terminal should see at most our one line about the sound.
#pragma once

namespace varnel::sound {

// Stops the ALSA library's messages for the rest of the process; error codes are
// unaffected. Harmless when ALSA is not loaded. Safe to call more than once.
void silenceAlsaMessages();

}  // namespace varnel::sound
