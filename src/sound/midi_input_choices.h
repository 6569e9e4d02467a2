// Which MIDI inputs play into the keyboard: the user's choice for each port, kept in
// sound.ini (section "MIDI inputs", "on" or "off" per port), and what a port gets when the
// user never chose.
//
// A port is connected when it first appears in a run (at start, or plugged in later) and
// is wanted, and when the user ticks it; it is disconnected only when the user unticks it.
// Connections another program made (a patchbay, a sequencer) are left as they are.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/midi_input.h"

namespace varnel::sound {

class MidiInputChoices {
public:
    // `stateFile` empty: nothing is kept, every run starts from the defaults.
    explicit MidiInputChoices(std::string stateFile) : path_(std::move(stateFile)) {}

    // What the user chose for a port, if ever.
    std::optional<bool> chosen(const std::string& id);
    // Keeps the choice; empty on success, otherwise why it could not be saved (the choice
    // still holds for this run).
    std::string remember(const std::string& id, bool on);

    // Without a choice: hardware on the ALSA sequencer (a USB keyboard) is connected,
    // software there is not. A physical JACK port is connected only when there is no ALSA
    // sequencer: where there is one, the same keyboard is usually bridged into JACK as
    // well (a2jmidid, PipeWire) and would play every note twice.
    static bool byDefault(const MidiInputSource& source, bool alsaPresent);
    bool wanted(const MidiInputSource& source, bool alsaPresent);

    // The ids of the sources to connect now: those not in `seenBefore` (first seen in this
    // run), wanted and not yet connected.
    std::vector<std::string> connectionsToMake(const std::vector<MidiInputSource>& sources,
                                               const std::set<std::string>& seenBefore, bool alsaPresent);

    static constexpr const char* kSection = "MIDI inputs";
    // The key a port's choice is kept under.
    static std::string keyFor(const std::string& id);

private:
    const std::string path_;
    std::map<std::string, std::optional<bool>> cache_;
};

// Which MIDI system a source id belongs to.
inline bool isAlsaSource(const std::string& id) { return id.rfind("alsa:", 0) == 0; }
inline bool isJackSource(const std::string& id) { return id.rfind("jack:", 0) == 0; }

}  // namespace varnel::sound
