// The system's audio mixer, one line at a time: a line is opened by its component type,
// its left and right volumes (0 to 65535 each) are read or set, and it is released again
// by letting go of the handle. Nothing stays open between two uses.
#pragma once

#include <memory>

namespace varnel {

struct MixerVolume {
    int left = 0, right = 0;  // 0 to 65535 each
    bool operator==(const MixerVolume&) const = default;
};

class MixerLine {
public:
    static constexpr int kMaxVolume = 65535;
    virtual ~MixerLine() = default;  // releases the line
    virtual MixerVolume volume() = 0;
    virtual void setVolume(MixerVolume v) = 0;  // values outside 0..65535 are clamped
};

class Mixer {
public:
    // Component types of the lines the keyboard uses.
    static constexpr int kMasterLine = 4;          // the speakers: the system's master output
    static constexpr int kSynthesizerLine = 4100;  // the built-in synthesizer's output level

    virtual ~Mixer() = default;
    // The line, or nullptr when it cannot be opened.
    virtual std::unique_ptr<MixerLine> openLine(int componentType) = 0;
};

}  // namespace varnel
