#include "sound/devices/alsa_master.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "sound/alsa_messages.h"

namespace varnel::sound {

namespace {

constexpr const char* kElement = "Master";

}  // namespace

long rawFromVolume(int volume, long minimum, long maximum) {
    if (maximum <= minimum) return minimum;
    const double share = std::clamp(volume, 0, MixerLine::kMaxVolume) / double(MixerLine::kMaxVolume);
    return minimum + std::lround(share * double(maximum - minimum));
}

int volumeFromRaw(long raw, long minimum, long maximum) {
    if (maximum <= minimum) return 0;
    const double share = double(std::clamp(raw, minimum, maximum) - minimum) / double(maximum - minimum);
    return static_cast<int>(std::lround(share * MixerLine::kMaxVolume));
}

AlsaMaster::AlsaMaster(std::string device) : device_(std::move(device)) {
    // Without a sound card ALSA explains at length on stderr; the knob's own warning says
    // what matters.
    silenceAlsaMessages();
    setter_ = std::thread([this] { run(); });
}

AlsaMaster::~AlsaMaster() {
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    setter_.join();
    std::lock_guard lock(alsaMutex_);
    disconnectLocked();
}

bool AlsaMaster::connect() {
    {
        std::lock_guard lock(stateMutex_);
        if (connected_) return true;
    }
    std::lock_guard lock(alsaMutex_);
    const bool ok = connectLocked();
    std::lock_guard state(stateMutex_);
    connected_ = ok;
    return ok;
}

bool AlsaMaster::connectLocked() {
    if (mixer_) return true;
    if (snd_mixer_open(&mixer_, 0) < 0) {
        mixer_ = nullptr;
        return false;
    }
    if (snd_mixer_attach(mixer_, device_.c_str()) >= 0 && snd_mixer_selem_register(mixer_, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer_) >= 0) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, kElement);
        element_ = snd_mixer_find_selem(mixer_, id);
    }
    if (!element_ || !snd_mixer_selem_has_playback_volume(element_) ||
        snd_mixer_selem_get_playback_volume_range(element_, &minimum_, &maximum_) < 0) {
        disconnectLocked();
        return false;
    }
    return true;
}

void AlsaMaster::disconnectLocked() {
    if (mixer_) snd_mixer_close(mixer_);
    mixer_ = nullptr;
    element_ = nullptr;
}

std::optional<MixerVolume> AlsaMaster::readLocked() {
    // Changes made by others since the last use (another program, the desktop's own
    // volume control) arrive as events; a broken connection shows here too.
    if (mixer_ && snd_mixer_handle_events(mixer_) < 0) disconnectLocked();
    if (!connectLocked()) return std::nullopt;
    auto read = [this](snd_mixer_selem_channel_id_t channel) -> std::optional<int> {
        long raw = 0;
        if (!snd_mixer_selem_has_playback_channel(element_, channel)) return 0;
        if (snd_mixer_selem_get_playback_volume(element_, channel, &raw) < 0) return std::nullopt;
        return volumeFromRaw(raw, minimum_, maximum_);
    };
    const bool mono = snd_mixer_selem_is_playback_mono(element_);
    const auto left = read(mono ? SND_MIXER_SCHN_MONO : SND_MIXER_SCHN_FRONT_LEFT);
    const auto right = mono ? left : read(SND_MIXER_SCHN_FRONT_RIGHT);
    if (left && right) return MixerVolume{*left, *right};
    disconnectLocked();
    return std::nullopt;
}

std::optional<MixerVolume> AlsaMaster::volume() {
    {
        // The knobs are placed from the first answer while the window is being built:
        // through a sound server each fresh read is a round trip or two that the window's
        // thread would wait for, and the thread has just made one.
        std::lock_guard state(stateMutex_);
        const bool first = !volumeAsked_;
        volumeAsked_ = true;
        if (first && startVolume_) return std::exchange(startVolume_, std::nullopt);
        startVolume_.reset();
    }
    std::lock_guard lock(alsaMutex_);
    const std::optional<MixerVolume> result = readLocked();
    std::lock_guard state(stateMutex_);
    connected_ = mixer_ != nullptr;
    return result;
}

void AlsaMaster::setVolume(MixerVolume v) {
    {
        std::lock_guard lock(stateMutex_);
        pending_ = v;
        volumeAsked_ = true;
        startVolume_.reset();
    }
    wake_.notify_all();
}

void AlsaMaster::flush() {
    std::unique_lock lock(stateMutex_);
    applied_.wait(lock, [this] { return !pending_ && !busy_; });
}

bool AlsaMaster::applyLocked(MixerVolume v) {
    v.left = std::clamp(v.left, 0, MixerLine::kMaxVolume);
    v.right = std::clamp(v.right, 0, MixerLine::kMaxVolume);
    if (snd_mixer_handle_events(mixer_) < 0) return false;
    if (snd_mixer_selem_is_playback_mono(element_))
        return snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_MONO,
                                                   rawFromVolume((v.left + v.right + 1) / 2, minimum_, maximum_)) >= 0;
    // Speakers beyond the front pair (a surround set) follow the two front ones.
    const long left = rawFromVolume(v.left, minimum_, maximum_);
    const long right = rawFromVolume(v.right, minimum_, maximum_);
    const long middle = rawFromVolume((v.left + v.right + 1) / 2, minimum_, maximum_);
    bool ok = true;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (!snd_mixer_selem_has_playback_channel(element_, channel)) continue;
        const long raw = channel == SND_MIXER_SCHN_FRONT_LEFT    ? left
                         : channel == SND_MIXER_SCHN_FRONT_RIGHT ? right
                                                                 : middle;
        ok = snd_mixer_selem_set_playback_volume(element_, channel, raw) >= 0 && ok;
    }
    return ok;
}

void AlsaMaster::run() {
    // The first connection and read take tens of milliseconds through a sound server: they
    // are made here, while the window is being built, rather than when the knobs are placed.
    {
        std::lock_guard lock(alsaMutex_);
        const std::optional<MixerVolume> start = readLocked();
        std::lock_guard state(stateMutex_);
        connected_ = mixer_ != nullptr;
        if (!volumeAsked_) startVolume_ = start;
        busy_ = false;
        applied_.notify_all();
    }
    std::unique_lock state(stateMutex_);
    for (;;) {
        wake_.wait(state, [this] { return pending_ || stopping_; });
        if (!pending_) return;  // stopping, with nothing left to set
        const MixerVolume v = *pending_;
        pending_.reset();
        busy_ = true;
        state.unlock();
        bool connected = false;
        {
            std::lock_guard lock(alsaMutex_);
            // A broken connection is made once again and the volume set through the new one.
            if (connectLocked() && !applyLocked(v)) {
                disconnectLocked();
                if (connectLocked() && !applyLocked(v)) disconnectLocked();
            }
            connected = mixer_ != nullptr;
        }
        state.lock();
        connected_ = connected;
        busy_ = false;
        applied_.notify_all();
    }
}

}  // namespace varnel::sound
