// The mixer of the real program: the master line is ALSA's master volume, the synthesizer
// line the built-in synthesizer's own level.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mixer.h"
#include "sound/devices/alsa_master.h"
#include "sound/synth_level.h"

namespace varnel::sound {

class SystemMixer final : public Mixer {
public:
    // `synthesizerSilent` tells when the built-in synthesizer has given up (no SoundFont,
    // no audio output): its line then fails to open, and the knob says why nothing is heard.
    SystemMixer(SynthLevel& synthLevel, std::function<bool()> synthesizerSilent, std::string masterDevice = "default");

    std::unique_ptr<MixerLine> openLine(int componentType) override;
    AlsaMaster& master() { return master_; }

private:
    SynthLevel& synthLevel_;
    std::function<bool()> synthesizerSilent_;
    AlsaMaster master_;
};

}  // namespace varnel::sound
