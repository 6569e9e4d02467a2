#include "sound/sound_state.h"

#include <charconv>

#include "platform/ini_file.h"

namespace varnel::sound {

namespace {
constexpr const char* kSection = "audio buffer";
// A remembered buffer above a second is no buffer this program would choose.
constexpr std::int64_t kMaxRememberedUs = 1'000'000;

// Output names come from the sound server (sink names) and may hold what a key cannot.
std::string keyFor(const std::string& output) {
    std::string key = output;
    for (char& c : key)
        if (c == '=' || c == '[' || c == ']' || c == ';' || c == '\r' || c == '\n' || c == '\0') c = '_';
    return key;
}
}  // namespace

std::optional<std::int64_t> SoundState::recall(const std::string& output) {
    const std::string text = ini::read(path_, kSection, keyFor(output));
    std::int64_t us = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), us);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || us <= 0 || us > kMaxRememberedUs)
        return std::nullopt;
    return us;
}

void SoundState::remember(const std::string& output, std::int64_t bufferUs) {
    ini::write(path_, kSection, keyFor(output), std::to_string(bufferUs));
}

}  // namespace varnel::sound
