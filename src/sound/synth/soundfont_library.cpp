#include "sound/synth/soundfont_library.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/synth/fluid_library.h"
#include "sound/synth/soundfont_index.h"

namespace varnel::sound {

namespace {

// A synthesizer attached to a library gets it through a SoundFont loader of its own whose
// SoundFont hands out the library's presets. Adding the library's SoundFont itself
// (fluid_synth_add_sfont) would select program 0 and the drum kit on every channel, and
// so read their samples, on every synthesizer.
const char* sharedName(fluid_sfont_t*) { return "library"; }

fluid_preset_t* sharedPreset(fluid_sfont_t* proxy, int bank, int program) {
    return static_cast<SoundFontLibrary*>(fluid_sfont_get_data(proxy))->preset(bank, program);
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

// The owner reads the file through these. While a preset is read alone (loadOne), the file
// it opens is that preset's SoundFont: the file's first bytes, then the preset's own
// preset data. Every other open (FluidSynth opens the file again to read samples) is the
// file itself, whose information and samples are where they are in the one-preset file; so
// FluidSynth's sample cache, which goes by the file's name and the samples' places, holds
// a sample once however many presets play it.
struct OnePreset {
    const std::string* path;
    std::uint64_t kept;
    const std::vector<std::uint8_t>* tail;
};
thread_local const OnePreset* readingOnePreset = nullptr;

struct OpenFile {
    std::FILE* file = nullptr;
    std::uint64_t kept = 0, size = 0, at = 0, fileAt = 0;
    const std::vector<std::uint8_t>* tail = nullptr;  // after `kept`; none for the file itself
};

void* openFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    if (::fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    auto* open = new OpenFile{file};
    open->fileAt = open->kept = open->size = static_cast<std::uint64_t>(::ftello(file));
    if (const OnePreset* one = readingOnePreset; one && *one->path == path && one->kept <= open->size) {
        open->kept = one->kept;
        open->tail = one->tail;
        open->size = one->kept + one->tail->size();
    }
    return open;
}

int readFile(void* buffer, fluid_long_long_t count, void* handle) {
    auto* open = static_cast<OpenFile*>(handle);
    if (count < 0 || open->at + static_cast<std::uint64_t>(count) > open->size) return FLUID_FAILED;
    auto* to = static_cast<std::uint8_t*>(buffer);
    std::uint64_t at = open->at, left = static_cast<std::uint64_t>(count);
    if (at < open->kept) {
        const std::uint64_t n = std::min(left, open->kept - at);
        if (open->fileAt != at && ::fseeko(open->file, static_cast<off_t>(at), SEEK_SET) != 0) return FLUID_FAILED;
        open->fileAt = at;
        if (std::fread(to, 1, n, open->file) != n) {
            open->fileAt = ~std::uint64_t{0};
            return FLUID_FAILED;
        }
        open->fileAt += n;
        if (open->tail) {  // the RIFF size, bytes 4 to 7, is the one-preset file's
            const std::uint32_t riff = static_cast<std::uint32_t>(open->size - 8);
            for (std::uint64_t b = std::max<std::uint64_t>(at, 4); b < std::min<std::uint64_t>(at + n, 8); ++b)
                to[b - at] = static_cast<std::uint8_t>(riff >> (8 * (b - 4)));
        }
        to += n;
        at += n;
        left -= n;
    }
    if (left > 0) std::memcpy(to, open->tail->data() + (at - open->kept), left);
    open->at += static_cast<std::uint64_t>(count);
    return FLUID_OK;
}

int seekFile(void* handle, fluid_long_long_t offset, int origin) {
    auto* open = static_cast<OpenFile*>(handle);
    const long long base = origin == SEEK_SET   ? 0
                           : origin == SEEK_CUR ? static_cast<long long>(open->at)
                                                : static_cast<long long>(open->size);
    const long long to = base + offset;
    if (to < 0 || static_cast<std::uint64_t>(to) > open->size) return FLUID_FAILED;
    open->at = static_cast<std::uint64_t>(to);
    return FLUID_OK;
}

fluid_long_long_t tellFile(void* handle) { return static_cast<fluid_long_long_t>(static_cast<OpenFile*>(handle)->at); }

int closeFile(void* handle) {
    auto* open = static_cast<OpenFile*>(handle);
    std::fclose(open->file);
    delete open;
    return FLUID_OK;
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
    if (fluid_sfloader_t* loader = new_fluid_defsfloader(library->settings_)) {
        fluid_sfloader_set_callbacks(loader, openFile, readFile, seekFile, tellFile, closeFile);
        fluid_synth_add_sfloader(library->owner_, loader);  // tried first; the synth frees it
    }
    library->path_ = path;
    // The header is checked first: given a file that is not a SoundFont at all, one of
    // FluidSynth's loaders (libinstpatch's) prints a GLib assertion before giving up.
    if (path.empty() || !fluid_is_soundfont(path.c_str())) {
        error = "cannot load the SoundFont \"" + path + "\"";
        return nullptr;
    }
    // One preset by itself first: FluidSynth reads the file's information and sample
    // headers as it will for every other.
    std::string why;
    if ((library->index_ = SoundFontIndex::read(path, why))) {
        library->loaded_ = std::make_unique<Loaded[]>(library->index_->presets().size());
        std::lock_guard lock(library->loading_);
        if (!library->loadOne(0)) library->index_.reset();
    }
    if (!library->index_ &&
        ((library->sfontId_ = fluid_synth_sfload(library->owner_, path.c_str(), 0)) == FLUID_FAILED ||
         !(library->sfont_ = fluid_synth_get_sfont_by_id(library->owner_, library->sfontId_)))) {
        error = "cannot load the SoundFont \"" + path + "\"";
        return nullptr;
    }
    return library;
}

SoundFontLibrary::SoundFontLibrary() = default;

SoundFontLibrary::~SoundFontLibrary() {
    if (owner_) delete_fluid_synth(owner_);
    if (settings_) delete_fluid_settings(settings_);
}

bool SoundFontLibrary::attach(fluid_synth_t* synth) {
    fluid_sfloader_t* loader = new_fluid_sfloader(loadProxy, delete_fluid_sfloader);
    if (!loader) return false;
    fluid_sfloader_set_data(loader, this);
    fluid_synth_add_sfloader(synth, loader);  // the synth frees it
    return fluid_synth_sfload(synth, "library", 0) != FLUID_FAILED;
}

std::optional<PresetId> SoundFontLibrary::resolve(bool drums, int bank, int program) const {
    const auto has = [this](int b, int p) {
        return index_ ? index_->find(b, p) != nullptr : fluid_sfont_get_preset(sfont_, b, p) != nullptr;
    };
    if (has(bank, program)) return PresetId{bank, program};
    if (drums) {
        if (has(128, 0)) return PresetId{128, 0};
        return std::nullopt;
    }
    if (has(0, program)) return PresetId{0, program};
    if (has(0, 0)) return PresetId{0, 0};
    return std::nullopt;
}

bool SoundFontLibrary::loadOne(std::size_t i) {
    const SoundFontIndex::Preset& wanted = index_->presets()[i];
    const std::vector<std::uint8_t> tail = index_->tailFor(wanted);
    const OnePreset one{&path_, index_->keptLength(), &tail};
    readingOnePreset = &one;
    const int id = fluid_synth_sfload(owner_, path_.c_str(), 0);
    readingOnePreset = nullptr;
    fluid_sfont_t* sfont = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(owner_, id);
    fluid_preset_t* preset = sfont ? fluid_sfont_get_preset(sfont, wanted.bank, wanted.program) : nullptr;
    if (!preset) {
        loaded_[i].failed = true;
        return false;
    }
    loaded_[i].sfontId = id;
    loaded_[i].preset.store(preset, std::memory_order_release);
    return true;
}

SoundFontLibrary::Loaded* SoundFontLibrary::loaded(PresetId preset) {
    const SoundFontIndex::Preset* entry = index_->find(preset.bank, preset.program);
    if (!entry) return nullptr;
    Loaded& loaded = loaded_[static_cast<std::size_t>(entry - index_->presets().data())];
    if (loaded.preset.load(std::memory_order_acquire)) return &loaded;
    std::lock_guard lock(loading_);
    if (loaded.preset.load(std::memory_order_relaxed)) return &loaded;
    if (loaded.failed || !loadOne(static_cast<std::size_t>(entry - index_->presets().data()))) return nullptr;
    return &loaded;
}

fluid_preset_t* SoundFontLibrary::preset(int bank, int program) {
    if (!index_) return fluid_sfont_get_preset(sfont_, bank, program);
    const Loaded* one = loaded({bank, program});
    return one ? one->preset.load(std::memory_order_acquire) : nullptr;
}

bool SoundFontLibrary::pin(PresetId preset) {
    if (!index_) return fluid_synth_pin_preset(owner_, sfontId_, preset.bank, preset.program) == FLUID_OK;
    const Loaded* one = loaded(preset);
    return one && fluid_synth_pin_preset(owner_, one->sfontId, preset.bank, preset.program) == FLUID_OK;
}

void SoundFontLibrary::unpin(PresetId preset) {
    if (!index_) {
        fluid_synth_unpin_preset(owner_, sfontId_, preset.bank, preset.program);
        return;
    }
    if (const SoundFontIndex::Preset* entry = index_->find(preset.bank, preset.program)) {
        const Loaded& one = loaded_[static_cast<std::size_t>(entry - index_->presets().data())];
        if (one.preset.load(std::memory_order_acquire))
            fluid_synth_unpin_preset(owner_, one.sfontId, preset.bank, preset.program);
    }
}

}  // namespace varnel::sound
