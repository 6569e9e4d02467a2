// A sound file written through libsndfile into a file the caller opened: 16-bit WAV, 16-bit
// FLAC or Ogg Vorbis, stereo, from interleaved float frames (clipped, never wrapped round).
#pragma once

#include <memory>
#include <string>

#include "platform/song_audio.h"

typedef struct sf_private_tag SNDFILE;

namespace varnel::sound {

class SoundFileWriter {
public:
    // Writes into `fd`, which stays open (the caller closes it). When the format cannot be
    // written, ok() is false and error() says why.
    SoundFileWriter(int fd, SoundFileKind kind, int sampleRate);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    bool ok() const { return file_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }
    // False when not all of them could be written (a full disk); error() says why.
    bool write(const float* interleaved, long frames);
    // Completes the file (its header, the encoder's last pages); false when that failed.
    bool finish();

    // The most a WAV file can hold: its sizes are 32-bit.
    static constexpr long long kMaxWavBytes = 0xFFFFFFFFLL - 1024;

private:
    SNDFILE* file_ = nullptr;
    std::string error_;
};

}  // namespace varnel::sound
