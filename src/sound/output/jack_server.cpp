// What the keyboard asks of a JACK server before it plays through one.
#include <jack/jack.h>

#include "sound/output/audio_output.h"

namespace varnel::sound {

std::optional<int> jackServerSampleRate() {
    // A question, not a client: no server is started for it, and libjack's complaint
    // that none runs is not ours to print.
    jack_set_error_function([](const char*) {});
    jack_status_t status{};
    jack_client_t* client = jack_client_open("varnel-keyboard-probe", JackNoStartServer, &status);
    jack_set_error_function(nullptr);
    if (!client) return std::nullopt;
    const jack_nframes_t rate = jack_get_sample_rate(client);
    jack_client_close(client);
    if (rate < static_cast<jack_nframes_t>(SoundSettings::kMinSampleRate) ||
        rate > static_cast<jack_nframes_t>(SoundSettings::kMaxSampleRate))
        return std::nullopt;
    return static_cast<int>(rate);
}

void followAudioServer(SoundSettings& settings) {
    if (settings.audioDriver != "jack" || settings.sampleRateChosen) return;
    if (const std::optional<int> rate = jackServerSampleRate()) settings.sampleRate = *rate;
}

}  // namespace varnel::sound
