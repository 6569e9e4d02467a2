// The media player component: plays a whole Standard MIDI file on its own, for the
// files the keyboard cannot animate. Length and position share one unit (MIDI ticks in
// the real player); the position equals the length once the end is reached.
#pragma once

#include <string>

namespace varnel {

class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    // Loads the file; false with a reason when it cannot be read or is no MIDI file.
    virtual bool mediaOpen(const std::string& path, std::string& error) = 0;
    virtual void mediaPlay() = 0;  // starts, or goes on where a pause stopped
    virtual void mediaPause() = 0;
    virtual void mediaStop() = 0;
    virtual void mediaClose() = 0;  // silent at once
    virtual long mediaLength() = 0;
    virtual long mediaPosition() = 0;
};

}  // namespace varnel
