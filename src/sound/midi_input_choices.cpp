/*
 * Keeps the on or off choice for each MIDI input source in one section of an ini file, cached in
 * memory, and decides which newly listed sources to connect. An empty path keeps the choices for
 * this run only.
 */
#include "sound/midi_input_choices.h"

#include "platform/ini_file.h"

namespace varnel::sound {

namespace {
constexpr const char* kOn = "on";
constexpr const char* kOff = "off";
}  // namespace

// Characters the ini line cannot hold become '_', as do trailing spaces and tabs: "a=b " becomes
// "a_b_", while inner spaces stay.
std::string MidiInputChoices::keyFor(const std::string& id) {
    std::string key = id;
    for (char& c : key)
        if (c == '=' || c == '\r' || c == '\n' || c == '\0') c = '_';
    // The file does not keep spaces at the end of a key.
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.back() = '_';
    return key;
}

std::optional<bool> MidiInputChoices::chosen(const std::string& id) {
    if (const auto at = cache_.find(id); at != cache_.end()) return at->second;
    std::optional<bool> choice;
    if (!path_.empty()) {
        const std::string value = ini::read(path_, kSection, keyFor(id));
        if (value == kOn) choice = true;
        if (value == kOff) choice = false;
    }
    // An absent choice is cached too, so the file is read once per source.
    cache_[id] = choice;
    return choice;
}

std::string MidiInputChoices::remember(const std::string& id, bool on) {
    // The cache is set before writing, so the choice holds for this run even when saving fails;
    // the error text is returned.
    cache_[id] = on;
    if (path_.empty()) return {};
    const files::WriteResult r = ini::write(path_, kSection, keyFor(id), on ? kOn : kOff);
    return r.ok ? std::string() : r.error;
}

// Hardware ALSA sources are on by default; hardware JACK sources only while ALSA is absent, so one
// device is not heard twice.
bool MidiInputChoices::byDefault(const MidiInputSource& source, bool alsaPresent) {
    if (isAlsaSource(source.id)) return source.hardware;
    if (isJackSource(source.id)) return source.hardware && !alsaPresent;
    return false;
}

bool MidiInputChoices::wanted(const MidiInputSource& source, bool alsaPresent) {
    if (const auto choice = chosen(source.id)) return *choice;
    return byDefault(source, alsaPresent);
}

std::vector<std::string> MidiInputChoices::connectionsToMake(const std::vector<MidiInputSource>& sources,
                                                             const std::set<std::string>& seenBefore,
                                                             bool alsaPresent) {
    // Only sources not seen before, not already connected and wanted are listed.
    std::vector<std::string> ids;
    for (const MidiInputSource& s : sources)
        if (!seenBefore.contains(s.id) && !s.connected && wanted(s, alsaPresent)) ids.push_back(s.id);
    return ids;
}

}  // namespace varnel::sound
