/*
 * Opens an ALSA device's "Master" simple mixer element and presents it as a MixerLine whose
 * volumes run from 0 to kMaxVolume, converted linearly to and from the element's raw range.
 * openMasterLine hands its mixer handle to MasterLine, which closes it on destruction; the element
 * pointer is only usable while that handle is open. Mono elements are read and written through
 * their single channel.
 */
#include "platform/alsa/alsa_master_line.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

#include "platform/fluidsynth/alsa_messages.h"

namespace varnel::alsa {

namespace {

constexpr const char* kElement = "Master";

class MasterLine final : public MixerLine {
public:
    MasterLine(snd_mixer_t* mixer, snd_mixer_elem_t* element) : mixer_(mixer), element_(element) {
        // The raw range is read once here and cached for every later conversion.
        snd_mixer_selem_get_playback_volume_range(element_, &minimum_, &maximum_);
    }
    // Closing the mixer ends element_'s usefulness too, since the element belongs to it.
    ~MasterLine() override { snd_mixer_close(mixer_); }

    MixerVolume volume() override {
        if (snd_mixer_selem_is_playback_mono(element_)) {
            const int v = read(SND_MIXER_SCHN_MONO);
            return {v, v};
        }
        return {read(SND_MIXER_SCHN_FRONT_LEFT), read(SND_MIXER_SCHN_FRONT_RIGHT)};
    }

    void setVolume(MixerVolume v) override {
        // Clamping first keeps both the per-channel conversion and the mono average in range.
        v.left = std::clamp(v.left, 0, kMaxVolume);
        v.right = std::clamp(v.right, 0, kMaxVolume);
        const long left = rawFromVolume(v.left, minimum_, maximum_);
        const long right = rawFromVolume(v.right, minimum_, maximum_);
        if (snd_mixer_selem_is_playback_mono(element_)) {
            snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_MONO,
                                                rawFromVolume((v.left + v.right + 1) / 2, minimum_, maximum_));
            return;
        }
        // Speakers beyond the front pair (a surround set) follow the two front ones.
        const long middle = rawFromVolume((v.left + v.right + 1) / 2, minimum_, maximum_);
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
            if (!snd_mixer_selem_has_playback_channel(element_, channel)) continue;
            const long raw = channel == SND_MIXER_SCHN_FRONT_LEFT    ? left
                             : channel == SND_MIXER_SCHN_FRONT_RIGHT ? right
                                                                     : middle;
            snd_mixer_selem_set_playback_volume(element_, channel, raw);
        }
    }

private:
    int read(snd_mixer_selem_channel_id_t channel) {
        long raw = minimum_;
        // A missing channel or a failed read reports volume 0.
        if (!snd_mixer_selem_has_playback_channel(element_, channel) ||
            snd_mixer_selem_get_playback_volume(element_, channel, &raw) < 0)
            return 0;
        return volumeFromRaw(raw, minimum_, maximum_);
    }

    snd_mixer_t* mixer_;
    snd_mixer_elem_t* element_;
    long minimum_ = 0, maximum_ = 0;
};

}  // namespace

long rawFromVolume(int volume, long minimum, long maximum) {
    // An empty or inverted range maps every volume to minimum, and volumeFromRaw maps it to 0.
    if (maximum <= minimum) return minimum;
    const double share = std::clamp(volume, 0, MixerLine::kMaxVolume) / double(MixerLine::kMaxVolume);
    // Worked example: half of kMaxVolume on a range of 0 to 87 gives share 0.5 and lround(43.5) =
    // 44.
    return minimum + std::lround(share * double(maximum - minimum));
}

int volumeFromRaw(long raw, long minimum, long maximum) {
    if (maximum <= minimum) return 0;
    // Raw values outside the range are clamped, so they read as 0 or kMaxVolume.
    const double share = double(std::clamp(raw, minimum, maximum) - minimum) / double(maximum - minimum);
    return static_cast<int>(std::lround(share * MixerLine::kMaxVolume));
}

std::unique_ptr<MixerLine> openMasterLine(const std::string& device) {
    // Without a sound card ALSA explains at length on stderr; the keyboard's own warning
    // says what matters.
    sound::silenceAlsaMessages();
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    snd_mixer_elem_t* element = nullptr;
    // Attach, register and load must run in this order before simple elements can be looked up;
    // any failure leaves element null.
    if (snd_mixer_attach(mixer, device.c_str()) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0) {
        snd_mixer_selem_id_t* id = nullptr;
        // alloca places the id on the stack, valid until this function returns.
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, kElement);
        element = snd_mixer_find_selem(mixer, id);
    }
    // An element without a playback volume is rejected like a missing one, and the mixer is closed
    // on every failure after it opened.
    if (!element || !snd_mixer_selem_has_playback_volume(element)) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    return std::make_unique<MasterLine>(mixer, element);
}

}  // namespace varnel::alsa
