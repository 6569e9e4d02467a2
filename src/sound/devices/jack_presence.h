// Whether a JACK server runs, as the MIDI inputs' JACK client sees it: the MIDI outputs
// use JACK only while it does, since RtMidi's JACK API crashes without a server.
#pragma once

#include <atomic>

namespace varnel::sound {

struct JackPresence {
    std::atomic<bool> running{false};
    // Changes whenever the server came or went: a JACK client made before is stale.
    std::atomic<unsigned> generation{0};
    // How long the server's cycle is, in microseconds; 0 when not known.
    std::atomic<int> cycleUs{0};
    // The cycles that client has run: the MIDI outputs wait on it for the bytes they sent
    // last to have left before the keyboard ends.
    std::atomic<unsigned> cycles{0};
};

// Our JACK clients' names begin so; a port of such a client is never offered as a source
// or a destination (that would play the keyboard into itself).
inline constexpr const char* kJackMidiClientName = "Varnel keyboard";

// libjack prints on stderr whenever a client cannot reach a server, which is the normal
// case on a desktop without JACK. Quiets it for the whole process; safe to call again.
void silenceJackMessages();

}  // namespace varnel::sound
