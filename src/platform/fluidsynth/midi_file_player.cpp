#include "platform/fluidsynth/midi_file_player.h"

namespace varnel::sound {

struct MidiFilePlayer::Impl {
    SoundSettings settings;
};

MidiFilePlayer::MidiFilePlayer(SoundSettings settings) : impl_(std::make_unique<Impl>(Impl{std::move(settings)})) {}
MidiFilePlayer::~MidiFilePlayer() = default;

bool MidiFilePlayer::mediaOpen(const std::string&, std::string& error) {
    error = "media player not available";
    return false;
}
void MidiFilePlayer::mediaPlay() {}
void MidiFilePlayer::mediaPause() {}
void MidiFilePlayer::mediaStop() {}
void MidiFilePlayer::mediaClose() {}
long MidiFilePlayer::mediaLength() { return 0; }
long MidiFilePlayer::mediaPosition() { return 0; }

}  // namespace varnel::sound
