// Small helpers shared by the benchmarks: percentiles of a sample and a clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/midi_backend.h"

namespace varnel::bench {

inline long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The SoundFont the benchmarks play, so that their figures compare across machines whatever
// the system's default is: VARNEL_SOUNDFONT, or TimGM6mb.
inline const char* soundFont() {
    const char* font = std::getenv("VARNEL_SOUNDFONT");
    return font && *font ? font : "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

// Debian's two General MIDI SoundFonts, those installed, for benchmarks that measure each; a
// missing one is said on stdout.
inline std::vector<std::string> installedSoundFonts() {
    std::vector<std::string> fonts;
    for (const char* f : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
        if (std::filesystem::exists(f))
            fonts.emplace_back(f);
        else
            std::printf("(%s is not installed: not measured)\n", f);
    return fonts;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A MIDI device that notes when each note-on arrives, in nanoseconds of the steady clock.
class StampingBackend final : public MidiBackend {
public:
    int deviceCount() override { return 1; }
    std::string deviceName(int) override { return "stamp"; }
    bool open(int) override { return true; }
    void close() override {}
    void programChange(std::uint8_t, std::uint8_t) override {}
    void noteOn(std::uint8_t, std::uint8_t, std::uint8_t) override { onsNs.push_back(nowNs()); }
    void noteOff(std::uint8_t, std::uint8_t) override {}
    std::vector<long long> onsNs;
};

inline void report(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("%-44s n=%-6zu median=%8.2f %s  p99=%8.2f %s  max=%8.2f %s\n", what, v.size(), percentile(v, 50), unit,
                percentile(v, 99), unit, percentile(v, 100), unit);
}

}  // namespace varnel::bench
