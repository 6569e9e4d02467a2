/*
 * Opens the FluidSynth shared library at run time and gives the rest of the program FluidSynth's
 * functions under their usual names, each forwarding through a pointer looked up in that library.
 * The one list, VARNEL_FLUID_FUNCTIONS, is expanded three times: into resolve steps in
 * FluidLibrary's constructor, into FluidLibrary's pointer members, and into global forwarding
 * definitions at the end, so one new entry adds all three. Every way in goes through library(),
 * whose static is built on the first call from any of them, so the library is opened at that
 * moment. fluidSynthAvailable() and fluidSynthProblem() read the outcome of that attempt.
 */
#include "sound/synth/fluid_library.h"

#include <fluidsynth.h>

#include <mutex>

#include "platform/posix/run_time_library.h"

// Every FluidSynth function the keyboard, its tests and its benchmarks call: its return
// type, name, parameters, the arguments passed on, and what it returns without the library.
// A function missing from this list fails at link time, not at run time.
#define VARNEL_FLUID_FUNCTIONS(X)                                                                                    \
    X(fluid_settings_t*, new_fluid_settings, (void), (), nullptr)                                                    \
    X(void, delete_fluid_settings, (fluid_settings_t * s), (s), void())                                              \
    X(int, fluid_settings_setint, (fluid_settings_t * s, const char* n, int v), (s, n, v), FLUID_FAILED)             \
    X(int, fluid_settings_setnum, (fluid_settings_t * s, const char* n, double v), (s, n, v), FLUID_FAILED)          \
    X(int, fluid_settings_setstr, (fluid_settings_t * s, const char* n, const char* v), (s, n, v), FLUID_FAILED)     \
    X(int, fluid_settings_get_type, (fluid_settings_t * s, const char* n), (s, n), FLUID_NO_TYPE)                    \
    X(fluid_log_function_t, fluid_set_log_function, (int l, fluid_log_function_t f, void* d), (l, f, d), nullptr)    \
    X(int, fluid_is_soundfont, (const char* f), (f), 0)                                                              \
    X(fluid_synth_t*, new_fluid_synth, (fluid_settings_t * s), (s), nullptr)                                         \
    X(void, delete_fluid_synth, (fluid_synth_t * s), (s), void())                                                    \
    X(int, fluid_synth_noteon, (fluid_synth_t * s, int c, int k, int v), (s, c, k, v), FLUID_FAILED)                 \
    X(int, fluid_synth_noteoff, (fluid_synth_t * s, int c, int k), (s, c, k), FLUID_FAILED)                          \
    X(int, fluid_synth_cc, (fluid_synth_t * s, int c, int n, int v), (s, c, n, v), FLUID_FAILED)                     \
    X(int, fluid_synth_pitch_bend, (fluid_synth_t * s, int c, int v), (s, c, v), FLUID_FAILED)                       \
    X(int, fluid_synth_channel_pressure, (fluid_synth_t * s, int c, int v), (s, c, v), FLUID_FAILED)                 \
    X(int, fluid_synth_key_pressure, (fluid_synth_t * s, int c, int k, int v), (s, c, k, v), FLUID_FAILED)           \
    X(int, fluid_synth_program_change, (fluid_synth_t * s, int c, int p), (s, c, p), FLUID_FAILED)                   \
    X(int, fluid_synth_get_cc, (fluid_synth_t * s, int c, int n, int* v), (s, c, n, v), FLUID_FAILED)                \
    X(int, fluid_synth_get_program, (fluid_synth_t * s, int c, int* f, int* b, int* p), (s, c, f, b, p), FLUID_FAILED) \
    X(int, fluid_synth_all_notes_off, (fluid_synth_t * s, int c), (s, c), FLUID_FAILED)                              \
    X(int, fluid_synth_all_sounds_off, (fluid_synth_t * s, int c), (s, c), FLUID_FAILED)                             \
    X(int, fluid_synth_get_active_voice_count, (fluid_synth_t * s), (s), FLUID_FAILED)                               \
    X(void, fluid_synth_set_gain, (fluid_synth_t * s, float g), (s, g), void())                                      \
    X(int, fluid_synth_process, (fluid_synth_t * s, int n, int nfx, float* fx[], int nout, float* out[]),            \
      (s, n, nfx, fx, nout, out), FLUID_FAILED)                                                                      \
    X(int, fluid_synth_write_float,                                                                                  \
      (fluid_synth_t * s, int n, void* l, int lo, int li, void* r, int ro, int ri), (s, n, l, lo, li, r, ro, ri),    \
      FLUID_FAILED)                                                                                                  \
    X(int, fluid_synth_sfload, (fluid_synth_t * s, const char* f, int r), (s, f, r), FLUID_FAILED)                   \
    X(int, fluid_synth_add_sfont, (fluid_synth_t * s, fluid_sfont_t * f), (s, f), FLUID_FAILED)                      \
    X(int, fluid_synth_remove_sfont, (fluid_synth_t * s, fluid_sfont_t * f), (s, f), FLUID_FAILED)                   \
    X(fluid_sfont_t*, fluid_synth_get_sfont, (fluid_synth_t * s, unsigned int n), (s, n), nullptr)                   \
    X(fluid_sfont_t*, fluid_synth_get_sfont_by_id, (fluid_synth_t * s, int id), (s, id), nullptr)                    \
    X(void, fluid_synth_add_sfloader, (fluid_synth_t * s, fluid_sfloader_t * l), (s, l), void())                     \
    X(int, fluid_synth_pin_preset, (fluid_synth_t * s, int id, int b, int p), (s, id, b, p), FLUID_FAILED)           \
    X(int, fluid_synth_unpin_preset, (fluid_synth_t * s, int id, int b, int p), (s, id, b, p), FLUID_FAILED)         \
    X(fluid_sfloader_t*, new_fluid_sfloader, (fluid_sfloader_load_t l, fluid_sfloader_free_t f), (l, f), nullptr)    \
    X(void, delete_fluid_sfloader, (fluid_sfloader_t * l), (l), void())                                              \
    X(int, fluid_sfloader_set_data, (fluid_sfloader_t * l, void* d), (l, d), FLUID_FAILED)                           \
    X(fluid_sfloader_t*, new_fluid_defsfloader, (fluid_settings_t * s), (s), nullptr)                                \
    X(int, fluid_sfloader_set_callbacks,                                                                             \
      (fluid_sfloader_t * l, fluid_sfloader_callback_open_t o, fluid_sfloader_callback_read_t r,                     \
       fluid_sfloader_callback_seek_t s, fluid_sfloader_callback_tell_t t, fluid_sfloader_callback_close_t c),       \
      (l, o, r, s, t, c), FLUID_FAILED)                                                                              \
    X(void*, fluid_sfloader_get_data, (fluid_sfloader_t * l), (l), nullptr)                                          \
    X(fluid_sfont_t*, new_fluid_sfont,                                                                               \
      (fluid_sfont_get_name_t n, fluid_sfont_get_preset_t p, fluid_sfont_iteration_start_t s,                        \
       fluid_sfont_iteration_next_t x, fluid_sfont_free_t f),                                                        \
      (n, p, s, x, f), nullptr)                                                                                      \
    X(int, delete_fluid_sfont, (fluid_sfont_t * f), (f), FLUID_FAILED)                                               \
    X(int, fluid_sfont_set_data, (fluid_sfont_t * f, void* d), (f, d), FLUID_FAILED)                                 \
    X(void*, fluid_sfont_get_data, (fluid_sfont_t * f), (f), nullptr)                                                \
    X(fluid_preset_t*, fluid_sfont_get_preset, (fluid_sfont_t * f, int b, int p), (f, b, p), nullptr)                \
    X(fluid_player_t*, new_fluid_player, (fluid_synth_t * s), (s), nullptr)                                          \
    X(void, delete_fluid_player, (fluid_player_t * p), (p), void())                                                  \
    X(int, fluid_player_add_mem, (fluid_player_t * p, const void* b, size_t n), (p, b, n), FLUID_FAILED)             \
    X(int, fluid_player_play, (fluid_player_t * p), (p), FLUID_FAILED)                                               \
    X(int, fluid_player_stop, (fluid_player_t * p), (p), FLUID_FAILED)                                               \
    X(int, fluid_player_get_status, (fluid_player_t * p), (p), FLUID_PLAYER_DONE)                                    \
    X(int, fluid_player_get_current_tick, (fluid_player_t * p), (p), 0)                                              \
    X(fluid_audio_driver_t*, new_fluid_audio_driver2, (fluid_settings_t * s, fluid_audio_func_t f, void* d),         \
      (s, f, d), nullptr)                                                                                            \
    X(void, delete_fluid_audio_driver, (fluid_audio_driver_t * d), (d), void())

namespace varnel::sound {

namespace {

// Its own dependencies (GLib, SDL, ...) stay out of the way of the rest of the program,
// as every library opened at run time.
struct FluidLibrary : platform::RunTimeLibrary {
    // The base is built first, from a description of the library, the file name kFluidSynthLibrary
    // and two explanatory phrases, so the body's resolve steps run only after the base has made
    // its attempt to open that file.
    FluidLibrary()
        : RunTimeLibrary({"the synthesizer library", kFluidSynthLibrary, "; is FluidSynth installed?",
                          "; FluidSynth 2.2 or later is needed"}) {
        // One resolve step per entry of the list, in the order listed; being in the constructor,
        // they run once, when library() first builds its static.
        VARNEL_FLUID_FUNCTIONS(VARNEL_RUN_TIME_RESOLVE)
    }
    // The pointers that the resolve steps fill in and the global forwarders at the end call
    // through, one set per listed function.
    VARNEL_FLUID_FUNCTIONS(VARNEL_RUN_TIME_POINTER)
};

// Each forwarder and both public queries get at the library only through here, so whichever of
// them runs first is the call that opens it, on its own thread.
const FluidLibrary& library() {
    // A function-local static: the language constructs it on the first call that reaches this
    // line, makes any thread that arrives meanwhile wait for that construction to finish, and
    // destroys it at program exit. Being const, it is only read afterwards.
    static const FluidLibrary opened;
    return opened;
}

}  // namespace

// Being the first call here opens the library as a side effect; loaded() then reports what the
// base's attempt and the resolve steps found.
bool fluidSynthAvailable() { return library().loaded(); }

// Also opens the library if nothing has reached library() yet; the text comes from the base's
// record of that attempt.
std::string fluidSynthProblem() { return library().problem(); }

}  // namespace varnel::sound

// The library's functions under their own names. Without the library each returns what
// FluidSynth returns for a failure; the keyboard asks fluidSynthAvailable() before it
// creates anything, so these are never the way a missing library is noticed.
#define VARNEL_FLUID_FORWARD(...) VARNEL_RUN_TIME_FORWARD(varnel::sound::library(), __VA_ARGS__)
VARNEL_FLUID_FUNCTIONS(VARNEL_FLUID_FORWARD)
#undef VARNEL_FLUID_FORWARD
