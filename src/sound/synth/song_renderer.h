// Songs played into sound files by a FluidSynth instance of their own, set up as the
// built-in synthesizer is (the same SoundFont, sample rate, polyphony, gain, reverb and
// chorus), so the file sounds as the keyboard does. Each save loads the SoundFont afresh on
// its own thread (only the samples of the song's instrument, see the .cpp) and lets it go
// again: the keyboard's own synthesizer is never touched, and nothing stays in memory.
#pragma once

#include "platform/song_audio.h"
#include "sound/sound_settings.h"

namespace varnel::sound {

class SongRenderer final : public SongAudio {
public:
    explicit SongRenderer(SoundSettings settings) : settings_(std::move(settings)) {}

    files::WriteResult write(const SongPerformance& song, SoundFileKind kind, const std::string& path,
                             const std::function<bool(double done)>& progress) override;

    // After the song's last tick the file goes on while its last note's release and the
    // reverb die away, until a block is below kQuiet, for at most this long.
    static constexpr int kMaxTailMs = 4000;
    static constexpr float kQuiet = 1e-4f;  // -80 dBFS
    // Frames rendered and written at a time; progress and a stop are seen between them.
    static constexpr int kBlockFrames = 4096;

private:
    const SoundSettings settings_;
};

}  // namespace varnel::sound
