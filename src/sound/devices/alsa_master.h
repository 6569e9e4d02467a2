// The master volume: the "Master" element of an ALSA mixer device (through a sound server's
// ALSA plugin, the server's volume). Each call to the server takes milliseconds, so the
// connection stays open and volumes are set by a thread of its own: a knob's move returns at
// once, and moves faster than the server answers merge into the latest.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/mixer.h"

typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace varnel::sound {

class AlsaMaster {
public:
    explicit AlsaMaster(std::string device = "default");
    ~AlsaMaster();  // a volume still being set reaches the mixer first
    AlsaMaster(const AlsaMaster&) = delete;
    AlsaMaster& operator=(const AlsaMaster&) = delete;

    // True when the device has a "Master" element with a playback volume: connected
    // already, or connected now.
    bool connect();
    // The volume as the mixer has it now; nothing when it cannot be reached. The first
    // call, when no volume has been set yet, answers with what the mixer's own thread read
    // as it connected (while the window was being built) and does not wait for the server.
    std::optional<MixerVolume> volume();
    // Returns at once; the volume is set from the mixer's own thread.
    void setVolume(MixerVolume v);
    // Waits until the first connection is made and every volume set so far has been
    // applied (or has failed).
    void flush();

private:
    bool connectLocked();
    std::optional<MixerVolume> readLocked();
    void disconnectLocked();
    bool applyLocked(MixerVolume v);
    void run();

    const std::string device_;
    std::mutex alsaMutex_;  // the ALSA handle is used from the caller's thread and the setter's
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* element_ = nullptr;
    long minimum_ = 0, maximum_ = 0;
    bool connected_ = false;  // guarded by stateMutex_ for readers that must not wait on ALSA

    std::mutex stateMutex_;
    std::condition_variable wake_, applied_;
    std::optional<MixerVolume> pending_;
    std::optional<MixerVolume> startVolume_;  // read by the thread as it connected, until asked
    bool volumeAsked_ = false;                // volume() or setVolume() has been called
    bool busy_ = true, stopping_ = false;     // busy from the start until the first connection
    std::thread setter_;
};

// The element's raw value for a volume of 0..65535, and back; exact at both ends.
long rawFromVolume(int volume, long minimum, long maximum);
int volumeFromRaw(long raw, long minimum, long maximum);

}  // namespace varnel::sound
