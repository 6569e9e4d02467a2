// The presets of a SoundFont file, read from its preset data without its samples, and the
// file as it would be with one preset alone: its bytes before the preset data unchanged
// (the information and every sample, at the same places), then preset data of its own
// that holds that preset, its instruments and the headers of their samples.
//
// FluidSynth keeps every zone of every preset it reads, some 2 kB each, whether or not the
// preset is ever played: a General MIDI SoundFont's 2,000 to 5,000 zones are 5 to 12 MB.
// Read one preset at a time, a keyboard holds only the presets it plays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel::sound {

class SoundFontIndex {
public:
    struct Preset {
        int bank = 0;
        int program = 0;
        std::size_t record = 0;  // its place among the file's preset headers
    };

    // Null, with `why` set, when the file cannot be split: not a SoundFont laid out as
    // FluidSynth reads one (information, samples, presets, in that order), or preset data
    // whose references do not hold. Such a file is then read whole, as FluidSynth does.
    static std::unique_ptr<SoundFontIndex> read(const std::string& path, std::string& why);

    // Every preset, ordered by bank and program; of two with the same bank and program only
    // the first in the file, which is the one FluidSynth plays.
    const std::vector<Preset>& presets() const { return presets_; }
    const Preset* find(int bank, int program) const;

    // The bytes [0, keptLength()) of the file, with the RIFF size replaced by
    // `virtualSize - 8`, then tailFor(preset): a SoundFont of that preset alone.
    std::uint64_t keptLength() const { return kept_; }
    std::vector<std::uint8_t> tailFor(const Preset& preset) const;

private:
    SoundFontIndex() = default;

    using Bytes = std::vector<std::uint8_t>;
    // The nine parts of the preset data, as they are in the file.
    Bytes phdr_, pbag_, pmod_, pgen_, inst_, ibag_, imod_, igen_, shdr_;
    std::uint64_t kept_ = 0;
    std::vector<Preset> presets_;
};

}  // namespace varnel::sound
