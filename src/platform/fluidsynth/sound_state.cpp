#include "platform/fluidsynth/sound_state.h"

namespace varnel::sound {

// Kept in memory only until the settings file reader is in.
std::optional<std::int64_t> SoundState::recall(const std::string&) { return std::nullopt; }

void SoundState::remember(const std::string&, std::int64_t) {}

}  // namespace varnel::sound
