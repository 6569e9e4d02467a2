// A SoundFont read once and shared by any number of synthesizers, with the samples of only
// the presets in use in memory: FluidSynth reads a preset's samples when it is first
// selected and lets them go when no channel selects it any more (its dynamic sample
// loading). Its presets are read one by one too, when first asked for (SoundFontIndex):
// a General MIDI SoundFont of 150 MB then costs the few presets and instruments played.
//
// Selecting a preset whose samples are not in memory reads them on the calling thread, tens
// of milliseconds; so every preset a rendering thread may select is pinned first, on
// another thread (pin()), and unpinned once nothing can sound it any more. A preset's
// samples are counted by FluidSynth without a lock: whoever owns the library makes sure
// that pins, unpins and selections never run at the same time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_sfont_t fluid_sfont_t;
typedef struct _fluid_preset_t fluid_preset_t;

namespace varnel::sound {

class SoundFontIndex;

// A program as FluidSynth finds it: a bank and a program number.
struct PresetId {
    int bank = 0;
    int program = 0;
    friend bool operator==(const PresetId&, const PresetId&) = default;
    friend auto operator<=>(const PresetId&, const PresetId&) = default;
};

class SoundFontLibrary {
public:
    // Reads the file's presets, not their samples. Null, with `error` set, when the file is
    // not a SoundFont FluidSynth reads.
    static std::unique_ptr<SoundFontLibrary> load(const std::string& path, double sampleRate, std::string& error);
    ~SoundFontLibrary();
    SoundFontLibrary(const SoundFontLibrary&) = delete;
    SoundFontLibrary& operator=(const SoundFontLibrary&) = delete;

    // Settings for a synthesizer that plays from a library (dynamic sample loading on).
    static void prepare(fluid_settings_t* settings);

    // Gives `synth` (made with prepare()d settings) the library's presets without selecting
    // any: its channels play nothing until a program is chosen. The synth must be deleted
    // before the library.
    bool attach(fluid_synth_t* synth);

    // The preset a channel plays when told to play `program` from `bank` (a drum channel's
    // bank is 128), after FluidSynth's own fallbacks: a drum kit missing from the SoundFont
    // is kit 0, a melodic program missing from its bank comes from bank 0, and one missing
    // there too is program 0. Nothing when even that is missing.
    std::optional<PresetId> resolve(bool drums, int bank, int program) const;
    // The preset of a General MIDI channel (channel 9: drums) playing `program`.
    std::optional<PresetId> forChannel(int channel, int program) const {
        return resolve(channel == 9, channel == 9 ? 128 : 0, program);
    }

    // Reads the preset's samples on the calling thread and keeps them until unpin(); false
    // when they cannot be read (the file went away).
    bool pin(PresetId preset);
    void unpin(PresetId preset);

    // The preset an attached synthesizer plays for `bank` and `program`; null when the
    // SoundFont has none. Read from the file if it has not been yet (on the calling thread:
    // pin() first what a rendering thread will select).
    fluid_preset_t* preset(int bank, int program);

    // Whether the presets are read one by one; false for a file laid out in a way that
    // cannot be split, which is read whole.
    bool readsPresetsOneByOne() const { return index_ != nullptr; }

private:
    SoundFontLibrary();

    struct Loaded {
        std::atomic<fluid_preset_t*> preset{nullptr};
        int sfontId = -1;
        bool failed = false;
    };
    // Reads the index's preset `i` as a SoundFont of its own; with loading_ held.
    bool loadOne(std::size_t i);
    // The preset's place in the index, loaded if it is not yet; null if it cannot be.
    Loaded* loaded(PresetId preset);

    std::string path_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* owner_ = nullptr;  // holds the SoundFont(s) and the pins; never renders
    // Read whole: the SoundFont.
    fluid_sfont_t* sfont_ = nullptr;
    int sfontId_ = -1;
    // Read one preset at a time: the presets, and each one's SoundFont once read.
    std::unique_ptr<SoundFontIndex> index_;
    std::unique_ptr<Loaded[]> loaded_;
    std::mutex loading_;
};

}  // namespace varnel::sound
