// The media player of the real program: plays a whole Standard MIDI file through its own
// synthesizer instance and the default audio output, for the files the keyboard cannot
// animate.
#pragma once

#include <memory>
#include <string>

#include "platform/fluidsynth/sound_settings.h"
#include "platform/media_player.h"

namespace varnel::sound {

class MidiFilePlayer final : public MediaPlayer {
public:
    explicit MidiFilePlayer(SoundSettings settings);
    ~MidiFilePlayer() override;

    bool mediaOpen(const std::string& path, std::string& error) override;
    void mediaPlay() override;
    void mediaPause() override;
    void mediaStop() override;
    void mediaClose() override;
    long mediaLength() override;
    long mediaPosition() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::sound
