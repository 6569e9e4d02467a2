// The system's MIDI inputs as the keyboard meets them: the ALSA sequencer and JACK, each
// with an input port of ours, watched by a thread of their own.
//
// Every half second (at once when JACK says its graph changed) the watcher
// - opens the JACK client when a server runs (looked for every 2 s by a helper process,
//   never started; see jack_probe.h) and closes it when the server went away; opens the ALSA input once the sequencer is there
//   (looked for every 5 s);
// - connects the sources first seen in this run that are wanted (MidiInputChoices), and
//   connects or disconnects what the user ticked or unticked, keeping the choice;
// - gives up the notes of a port when a source connected to it is not any more
//   (unplugged, its program quit, disconnected elsewhere, its server gone);
// - tells the keyboard when any MIDI port came or went, inputs or outputs.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/midi_input.h"
#include "platform/ui_thread.h"
#include "sound/devices/alsa_midi_input.h"
#include "sound/devices/jack_midi_input.h"
#include "sound/devices/jack_presence.h"
#include "sound/devices/jack_probe.h"
#include "sound/midi_input_choices.h"
#include "sound/midi_input_delivery.h"

namespace varnel::sound {

class SystemMidiInput final : public MidiInput {
public:
    static constexpr std::uint8_t kAlsaSource = 0, kJackSource = 1;

    // `stateFile`: sound.ini, where the choices are kept (empty: nowhere). `presence` is
    // kept up to date for the MIDI outputs. `jackProbe`: the helper that says whether a
    // JACK server answers (jack_probe.h); empty: the client is opened without asking.
    SystemMidiInput(UiThread& ui, const Clock& clock, std::string stateFile, JackPresence& presence,
                    std::string jackProbe = findJackProbe());
    ~SystemMidiInput() override;

    void start() override;
    std::vector<MidiInputSource> sources() override;
    void setConnected(const std::string& id, bool on) override;
    std::vector<std::string> ownPorts() override;

    // Waits until the watcher has looked at everything once more since the call; false
    // after `timeoutMs`. For tests.
    bool waitForRound(int timeoutMs);

private:
    void watch();
    void round();
    void wake() { sem_post(&wake_); }
    void post(std::function<void()> work);

    UiThread& ui_;
    JackPresence& presence_;
    const std::string jackProbe_;
    MidiInputChoices choices_;
    // Before the inputs: it outlives them, since they push into it until they are gone.
    MidiInputDelivery delivery_;
    sem_t wake_;
    AlsaMidiInput alsa_;
    JackMidiInput jack_;

    // Shared with the user-interface thread.
    std::mutex mutex_;
    std::vector<MidiInputSource> sources_;
    std::vector<std::string> ownPorts_;
    std::vector<std::pair<std::string, bool>> requests_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<unsigned> rounds_{0};

    // The watcher's own.
    std::set<std::string> seen_;
    std::set<std::string> connected_[2];
    std::vector<std::string> signature_;
    std::int64_t nextJackProbeUs_ = 0, nextAlsaProbeUs_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace varnel::sound
