// The SoundFont every test that needs sound plays: TimGM6mb (Debian's timgm6mb-soundfont,
// which tools/setup.sh installs), named here rather than taken from default-GM.sf2, which
// another package can point at a SoundFont of another loudness and timbre.
#pragma once

#include "sound/sound_settings.h"

namespace varnel::testing {

inline constexpr const char* kTestSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// `settings` with the tests' SoundFont.
inline sound::SoundSettings withTestSoundFont(sound::SoundSettings settings = {}) {
    settings.soundFont = kTestSoundFont;
    return settings;
}

}  // namespace varnel::testing
