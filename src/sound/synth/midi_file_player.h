// The media player of the real program: plays a whole Standard MIDI file through its own
// synthesizer instance, mixed into the keyboard's audio output, for the files the keyboard
// cannot animate.
//
// Length and position are MIDI ticks. The length is counted from the file itself when it
// opens (the longest track, up to and including its end-of-track event), so it is right
// before a single sample has been played; the position is the player's tick, never above
// the length, and equal to it from the moment the end is reached.
//
// mediaOpen reads the whole file (a regular file of at most 4 MB) and checks it event by
// event; FluidSynth only ever sees a clean single-track copy of it, written here, so a
// damaged or hostile file is refused at open with a short reason (shown to the user) and
// can never reach FluidSynth's reader. A file of more than 200 000 events, or with more
// than 4096 events in some tenth of a second, is refused as well: it would keep FluidSynth
// busy for seconds.
//
// Each opened file gets its own synthesizer (about 14 MB with the default SoundFont) and
// output, started on a thread of its own, so mediaOpen comes back as soon as the file is
// checked; the position stays 0 until the sound starts. mediaClose and the end hand
// everything back to that thread, which silences and frees it (after the last notes have
// faded, at the end), so closing never waits on FluidSynth either. A keyboard that never
// plays a MIDI file never pays for a synthesizer.
//
// Without an audio output (no sound card, no sound server) the file still plays, in real
// time, into nothing: the position advances and the end is reached as with sound, so the
// keyboard's Play button comes up as usual. A synthesizer that cannot start after all
// ends the file at once, with one line on stderr.
//
// All calls come from one thread (the user-interface thread). Calls in any order are
// harmless.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sound/sound_settings.h"
#include "platform/media_player.h"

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
