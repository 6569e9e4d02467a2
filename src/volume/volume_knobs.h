// The two volume knobs: 主音量钮 sets the system's master output, 软件合成器钮 the built-in
// synthesizer's level. The knob's height is the display: it is placed from the mixer at
// start-up and dragged one pixel per pointer move, setting the mixer as it goes. The
// keyboard keeps no volume of its own; the mixer holds it.
#pragma once

#include "app/app.h"

namespace varnel::volume {

struct KnobSpec {
    const char* name;        // the control
    int line;                // the mixer line's component type
    double placeDivisor;     // (left + right) / divisor pixels above silence at start-up
    double dragFactor;       // volume per pixel above silence while dragging
    const char* openFailed;  // the warning when the line cannot be opened
};

inline constexpr KnobSpec kMasterKnob{"主音量钮", Mixer::kMasterLine, 2978.86, 1489.43,
                                      "系统音量打开失败!,您可能听不到声音!"};
inline constexpr KnobSpec kSynthesizerKnob{"软件合成器钮", Mixer::kSynthesizerLine, 2699.62, 1349.81,
                                           "软件合成器打开失败!,您可能听不到声音!"};

inline constexpr int kSilentTop = 116;  // a knob's top at volume 0
inline constexpr int kHighestTop = 72;  // the highest top a drag reaches
inline constexpr int kKnobHeight = 26;

// Start-up: each knob, master first, placed from its line's current volume. Only reads.
void placeVolumeKnobs(App& app);

void attachVolumeKnobHandlers(App& app);

}  // namespace varnel::volume
