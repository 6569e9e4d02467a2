// How the built-in synthesizer is set up, written once for every FluidSynth instance that
// must sound as it does: the synthesizer itself, its key synths, and the one that plays a
// song into a sound file.
#pragma once

typedef struct _fluid_hashtable_t fluid_settings_t;

namespace varnel::sound {

// A keyboard plays a handful of notes at once; 64 voices leave room for release tails
// and stereo samples, and take ~2 MB less than FluidSynth's default of 256.
inline constexpr int kPolyphony = 64;
// A key synth plays one key's note (see SynthEngine): a few voices and their tails.
inline constexpr int kKeySynthPolyphony = 8;
// FluidSynth's default gain of 0.2 leaves a single note near -27 dBFS, quieter than
// everything else on a desktop. Half as loud again still keeps a six-note chord on the
// loudest instruments of the default SoundFont (strings, synth brass) below full scale.
inline constexpr double kGain = 0.3;

// The sample rate, the polyphony and the gain; reverb and chorus as FluidSynth has them.
void applyBuiltInSynthSettings(fluid_settings_t* settings, int sampleRate);

}  // namespace varnel::sound
