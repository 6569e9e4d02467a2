/*
 * Hands out the two volume lines of the mixer by component type: the master line passes straight
 * through to the ALSA master volume, the synthesizer line to the built-in synthesizer's level.
 * Each line keeps a reference into SystemMixer, so it must not outlive it.
 */
#include "sound/devices/system_mixer.h"

namespace varnel::sound {

namespace {

class MasterLine final : public MixerLine {
public:
    explicit MasterLine(AlsaMaster& master) : master_(master) {}
    // When the master gives no reading, a default MixerVolume is shown.
    MixerVolume volume() override { return master_.volume().value_or(MixerVolume{}); }
    void setVolume(MixerVolume v) override { master_.setVolume(v); }

private:
    AlsaMaster& master_;
};

class SynthesizerLine final : public MixerLine {
public:
    explicit SynthesizerLine(SynthLevel& level) : level_(level) {}
    MixerVolume volume() override { return level_.volume(); }
    void setVolume(MixerVolume v) override { level_.setVolume(v); }

private:
    SynthLevel& level_;
};

}  // namespace

SystemMixer::SystemMixer(SynthLevel& synthLevel, std::function<bool()> synthesizerSilent, std::string masterDevice)
    : synthLevel_(synthLevel), synthesizerSilent_(std::move(synthesizerSilent)), master_(std::move(masterDevice)) {}

std::unique_ptr<MixerLine> SystemMixer::openLine(int componentType) {
    switch (componentType) {
        case kMasterLine:
            // A master that cannot be connected gives no line.
            if (!master_.connect()) return nullptr;
            return std::make_unique<MasterLine>(master_);
        case kSynthesizerLine:
            // With no callback set, the synthesizer counts as sounding.
            if (synthesizerSilent_ && synthesizerSilent_()) return nullptr;
            return std::make_unique<SynthesizerLine>(synthLevel_);
        // Any other component type has no line.
        default: return nullptr;
    }
}

}  // namespace varnel::sound
