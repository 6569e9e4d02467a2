#include "sound/synth/soundfont_library.h"

#include "sound/synth/fluid_library.h"

#include <fluidsynth.h>

namespace varnel::sound {

namespace {

// A synthesizer attached to a library gets it through a SoundFont loader of its own whose
// SoundFont hands out the library's presets. Adding the library's SoundFont itself
// (fluid_synth_add_sfont) would select program 0 and the drum kit on every channel, and
// so read their samples, on every synthesizer.
const char* sharedName(fluid_sfont_t*) { return "library"; }

fluid_preset_t* sharedPreset(fluid_sfont_t* proxy, int bank, int program) {
    return fluid_sfont_get_preset(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(proxy)), bank, program);
}

int freeProxy(fluid_sfont_t* proxy) {
    delete_fluid_sfont(proxy);  // the presets are the library's, and stay
    return 0;
}

fluid_sfont_t* loadProxy(fluid_sfloader_t* loader, const char*) {
    fluid_sfont_t* proxy = new_fluid_sfont(sharedName, sharedPreset, nullptr, nullptr, freeProxy);
    if (proxy) fluid_sfont_set_data(proxy, fluid_sfloader_get_data(loader));
    return proxy;
}

}  // namespace

void SoundFontLibrary::prepare(fluid_settings_t* settings) {
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
}

std::unique_ptr<SoundFontLibrary> SoundFontLibrary::load(const std::string& path, double sampleRate,
                                                         std::string& error) {
    if (!fluidSynthAvailable()) {
        error = fluidSynthProblem();
        return nullptr;
    }
    std::unique_ptr<SoundFontLibrary> library(new SoundFontLibrary());
    library->settings_ = new_fluid_settings();
    if (!library->settings_) {
        error = "FluidSynth cannot start";
        return nullptr;
    }
    prepare(library->settings_);
    fluid_settings_setnum(library->settings_, "synth.sample-rate", sampleRate);
    // It never sounds: the least it can be made with.
    fluid_settings_setint(library->settings_, "synth.polyphony", 1);
    fluid_settings_setint(library->settings_, "synth.reverb.active", 0);
    fluid_settings_setint(library->settings_, "synth.chorus.active", 0);
    library->owner_ = new_fluid_synth(library->settings_);
    if (!library->owner_) {
        error = "FluidSynth cannot start";
        return nullptr;
    }
    // The header is checked first: given a file that is not a SoundFont at all, one of
    // FluidSynth's loaders (libinstpatch's) prints a GLib assertion before giving up.
    if (path.empty() || !fluid_is_soundfont(path.c_str()) ||
        (library->sfontId_ = fluid_synth_sfload(library->owner_, path.c_str(), 0)) == FLUID_FAILED ||
        !(library->sfont_ = fluid_synth_get_sfont_by_id(library->owner_, library->sfontId_))) {
        error = "cannot load the SoundFont \"" + path + "\"";
        return nullptr;
    }
    return library;
}

SoundFontLibrary::~SoundFontLibrary() {
    if (owner_) delete_fluid_synth(owner_);
    if (settings_) delete_fluid_settings(settings_);
}

bool SoundFontLibrary::attach(fluid_synth_t* synth) {
    fluid_sfloader_t* loader = new_fluid_sfloader(loadProxy, delete_fluid_sfloader);
    if (!loader) return false;
    fluid_sfloader_set_data(loader, sfont_);
    fluid_synth_add_sfloader(synth, loader);  // the synth frees it
    return fluid_synth_sfload(synth, "library", 0) != FLUID_FAILED;
}

std::optional<PresetId> SoundFontLibrary::resolve(bool drums, int bank, int program) const {
    const auto has = [this](int b, int p) { return fluid_sfont_get_preset(sfont_, b, p) != nullptr; };
    if (has(bank, program)) return PresetId{bank, program};
    if (drums) {
        if (has(128, 0)) return PresetId{128, 0};
        return std::nullopt;
    }
    if (has(0, program)) return PresetId{0, program};
    if (has(0, 0)) return PresetId{0, 0};
    return std::nullopt;
}

bool SoundFontLibrary::pin(PresetId preset) {
    return fluid_synth_pin_preset(owner_, sfontId_, preset.bank, preset.program) == FLUID_OK;
}

void SoundFontLibrary::unpin(PresetId preset) {
    fluid_synth_unpin_preset(owner_, sfontId_, preset.bank, preset.program);
}

}  // namespace varnel::sound
