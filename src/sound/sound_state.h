// The built-in synthesizer's own state between runs, in sound.ini beside config.ini (it
// starts before the window, long before config.ini is read): the audio buffer that worked
// for each output.
#pragma once

#include <string>

#include "sound/latency_tuner.h"

namespace varnel::sound {

class SoundState final : public LatencyMemory {
public:
    explicit SoundState(std::string path) : path_(std::move(path)) {}

    // Section "audio buffer", one key per output ("pulseaudio alsa_output.pci-0000...",
    // "alsa hw:1"), the buffer in microseconds. An unreadable or implausible value reads
    // as nothing remembered.
    std::optional<std::int64_t> recall(const std::string& output) override;
    // A failed write is not worth a word: the tuning starts again next time.
    void remember(const std::string& output, std::int64_t bufferUs) override;

    const std::string& path() const { return path_; }

private:
    const std::string path_;
};

}  // namespace varnel::sound
