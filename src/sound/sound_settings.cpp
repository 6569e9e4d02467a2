/*
 * Builds SoundSettings from environment variables read through a lookup function, so a test can
 * supply its own values. Text is trimmed of spaces and tabs, and an unset or blank variable keeps
 * the default. Numbers must parse whole as an int. The period size and count are clamped and pin
 * the buffer, while a sample rate out of range is ignored.
 */
#include "sound/sound_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace varnel::sound {

namespace {

// Text of only spaces and tabs gives an empty view; " 256\t" gives "256".
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The trimmed text must be entirely a decimal int: "12abc", "" and values beyond int's range give
// nullopt.
std::optional<int> parseInt(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view s = trimmed(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string nonEmpty(const char* text) { return text ? std::string(trimmed(text)) : std::string(); }

// False when the path is missing or is not a socket.
bool isSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string SoundSettings::automaticAudioDriver(const Lookup& lookup) {
    // A non-blank PULSE_SERVER is taken as a running server without checking that it answers.
    if (!nonEmpty(lookup("PULSE_SERVER")).empty()) return "pulseaudio";
    const std::string runtimeDir = nonEmpty(lookup("XDG_RUNTIME_DIR"));
    if (!runtimeDir.empty() && isSocket(runtimeDir + "/pulse/native")) return "pulseaudio";
    return "alsa";
}

SoundSettings SoundSettings::fromEnvironment() {
    return fromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
}

SoundSettings SoundSettings::fromEnvironment(const Lookup& lookup) {
    SoundSettings s;
    if (auto font = nonEmpty(lookup("VARNEL_SOUNDFONT")); !font.empty()) s.soundFont = font;

    const std::string driver = nonEmpty(lookup("VARNEL_AUDIO_DRIVER"));
    s.audioDriver = (driver.empty() || driver == "auto") ? automaticAudioDriver(lookup) : driver;
    s.audioDevice = nonEmpty(lookup("VARNEL_AUDIO_DEVICE"));

    // Zero or a negative count is a typing error rather than a wish for the smallest
    // buffer, so it keeps the default like any other unreadable value.
    if (auto n = parseInt(lookup("VARNEL_AUDIO_PERIOD_SIZE")); n && *n > 0) {
        // VARNEL_AUDIO_PERIOD_SIZE=10 becomes 64 and 100000 becomes 4096; the buffer is pinned
        // even when the value was clamped.
        s.periodSize = std::clamp(*n, kMinPeriodSize, kMaxPeriodSize);
        s.bufferPinned = true;
    }
    if (auto n = parseInt(lookup("VARNEL_AUDIO_PERIODS")); n && *n > 0) {
        s.periods = std::clamp(*n, kMinPeriods, kMaxPeriods);
        s.bufferPinned = true;
    }
    // A wrong sample rate would put every note out of tune, so only a plausible one is taken.
    if (auto n = parseInt(lookup("VARNEL_SAMPLE_RATE")); n && *n >= kMinSampleRate && *n <= kMaxSampleRate) {
        s.sampleRate = *n;
        s.sampleRateChosen = true;
    }
    return s;
}

}  // namespace varnel::sound
