// A song written as a sound file: what its playback sends to the MIDI output, with the
// time of every note, played by the built-in synthesizer into a WAV, FLAC or Ogg Vorbis
// file, much faster than it would play.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace varnel {

enum class SoundFileKind { Wav, Flac, OggVorbis };

// A song as its playback performs it on the output: the notes it starts and stops, each
// at its time from the moment Play was pressed, and when the playback ends. Every note is
// a MIDI note (0 to 127) on the output's channel at the output's velocity.
struct SongPerformance {
    struct Event {
        std::int64_t ms = 0;
        bool on = false;
        std::uint8_t note = 0;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;  // in time order
    std::int64_t endMs = 0;     // the song clock's last tick
    int program = 0;            // the instrument it is played with; outside 0 to 127 none is chosen
};

class SongAudio {
public:
    virtual ~SongAudio() = default;
    // Plays `song` into a sound file of `kind` at `path`, written atomically: the old file
    // stays whole unless the new one is complete. Blocks until done; may be called from any
    // thread. `progress` is told the share done (0 to 1) now and then, and a false answer
    // stops the work (the result then says so, with an empty error).
    virtual files::WriteResult write(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                                     const std::function<bool(double done)>& progress) = 0;
};

}  // namespace varnel
