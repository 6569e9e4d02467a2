// The master line of the real mixer: the "Master" element of an ALSA mixer device. On a
// desktop whose sound server provides ALSA's `default` device (PulseAudio or PipeWire
// with their ALSA plugin) it is the server's master volume; on a bare sound card, the
// card's own.
#pragma once

#include <memory>
#include <string>

#include "platform/mixer.h"

namespace varnel::alsa {

// Opens the mixer of `device` for one use; nullptr when it has no "Master" element with a
// playback volume (no sound card, no sound server). The volumes 0..65535 are spread over
// the element's own range.
std::unique_ptr<MixerLine> openMasterLine(const std::string& device = "default");

// The element's raw value for a volume, and back; exact at both ends.
long rawFromVolume(int volume, long minimum, long maximum);
int volumeFromRaw(long raw, long minimum, long maximum);

}  // namespace varnel::alsa
