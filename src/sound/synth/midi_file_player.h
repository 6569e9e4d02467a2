// The media player: plays a whole Standard MIDI file through a synthesizer of its own, mixed
// into the keyboard's audio output, for the files the keyboard cannot animate. The file is
// read and checked by smf_reader.h, and FluidSynth only reads the clean copy written there.
// Each file's synthesizer starts and is freed on a thread of its own, so opening and closing
// never wait on FluidSynth. Length and position are MIDI ticks; the length is known at open.
// Without an audio output a file still plays, in real time, into nothing. All calls come
// from one thread, in any order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/media_player.h"
#include "sound/sound_settings.h"

namespace varnel::sound {

class AudioOutput;

class MidiFilePlayer final : public MediaPlayer {
public:
    // Silent plays in real time with no audio device at all: for tests and for machines
    // where sound is not wanted.
    enum class Output { Audio, Silent };

    // The keyboard's audio output to play through (its synthesizer's); when it gives none,
    // the player opens an output of its own.
    using OutputProvider = std::function<std::shared_ptr<AudioOutput>()>;

    explicit MidiFilePlayer(SoundSettings settings, Output output = Output::Audio, OutputProvider sharedOutput = {});
    ~MidiFilePlayer() override;
    MidiFilePlayer(const MidiFilePlayer&) = delete;
    MidiFilePlayer& operator=(const MidiFilePlayer&) = delete;

    bool mediaOpen(const std::string& path, std::string& error) override;
    void mediaPlay() override;
    void mediaPause() override;
    void mediaStop() override;
    void mediaClose() override;
    long mediaLength() override;
    long mediaPosition() override;

    // Waits until the open file's synthesizer and output run (they start on a thread of
    // their own); false when they could not, or no file is open. For tests and benchmarks.
    bool waitUntilLoaded(std::chrono::milliseconds limit);

    // The audio driver the open file plays through; empty when it plays silently, no file
    // is open or its output is still starting.
    std::string audioDriverInUse() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::sound
