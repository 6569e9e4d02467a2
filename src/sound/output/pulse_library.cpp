/*
 * Loads the sound server's client library at run time instead of linking against it, so the
 * keyboard still starts on a machine without it. Every function in VARNEL_PULSE_FUNCTIONS is
 * listed once and the list is expanded three times: into pointer members of PulseLibrary, into the
 * constructor that resolves them, and into functions at global scope that carry the library's own
 * names and call through those pointers. The library is opened on the first call of library(),
 * whether that comes from pulseAvailable(), pulseProblem() or any forwarded function, and stays
 * open until the program exits. Callers include <pulse/pulseaudio.h> as usual and link against
 * these definitions.
 */
#include "sound/output/pulse_library.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "platform/posix/run_time_library.h"

// Every sound-server function the keyboard, its tests and its benchmarks call: its return
// type, name, parameters, the arguments passed on, and what it returns without the library.
// A function missing from this list fails at link time, not at run time.
#define VARNEL_PULSE_FUNCTIONS(X)                                                                                   \
    X(pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), (), nullptr)                                         \
    X(void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m), void())                                     \
    X(int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m), -1)                                         \
    X(void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m), void())                                     \
    X(void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m), void())                                     \
    X(void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m), void())                                   \
    X(void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m), void())                                     \
    X(void, pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int a), (m, a), void())                         \
    X(pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m), nullptr)                     \
    X(pa_context*, pa_context_new, (pa_mainloop_api * m, const char* n), (m, n), nullptr)                           \
    X(void, pa_context_unref, (pa_context * c), (c), void())                                                        \
    X(int, pa_context_connect, (pa_context * c, const char* s, pa_context_flags_t f, const pa_spawn_api* a),         \
      (c, s, f, a), -1)                                                                                             \
    X(void, pa_context_disconnect, (pa_context * c), (c), void())                                                   \
    X(pa_context_state_t, pa_context_get_state, (const pa_context* c), (c), PA_CONTEXT_FAILED)                      \
    X(void, pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void* d), (c, cb, d), void()) \
    X(pa_operation*, pa_context_get_server_info, (pa_context * c, pa_server_info_cb_t cb, void* d), (c, cb, d),     \
      nullptr)                                                                                                      \
    X(pa_operation*, pa_context_get_sink_info_by_index, (pa_context * c, uint32_t i, pa_sink_info_cb_t cb, void* d), \
      (c, i, cb, d), nullptr)                                                                                       \
    X(pa_operation_state_t, pa_operation_get_state, (const pa_operation* o), (o), PA_OPERATION_CANCELLED)           \
    X(void, pa_operation_unref, (pa_operation * o), (o), void())                                                    \
    X(pa_proplist*, pa_proplist_new, (void), (), nullptr)                                                          \
    X(void, pa_proplist_free, (pa_proplist * p), (p), void())                                                       \
    X(int, pa_proplist_sets, (pa_proplist * p, const char* k, const char* v), (p, k, v), -1)                        \
    X(pa_usec_t, pa_rtclock_now, (void), (), 0)                                                                     \
    X(pa_stream*, pa_stream_new, (pa_context * c, const char* n, const pa_sample_spec* s, const pa_channel_map* m), \
      (c, n, s, m), nullptr)                                                                                        \
    X(pa_stream*, pa_stream_new_with_proplist,                                                                      \
      (pa_context * c, const char* n, const pa_sample_spec* s, const pa_channel_map* m, pa_proplist* p),            \
      (c, n, s, m, p), nullptr)                                                                                     \
    X(void, pa_stream_unref, (pa_stream * s), (s), void())                                                          \
    X(int, pa_stream_connect_playback,                                                                              \
      (pa_stream * s, const char* d, const pa_buffer_attr* a, pa_stream_flags_t f, const pa_cvolume* v,             \
       pa_stream* y),                                                                                               \
      (s, d, a, f, v, y), -1)                                                                                       \
    X(int, pa_stream_disconnect, (pa_stream * s), (s), -1)                                                          \
    X(pa_stream_state_t, pa_stream_get_state, (const pa_stream* s), (s), PA_STREAM_FAILED)                          \
    X(uint32_t, pa_stream_get_device_index, (const pa_stream* s), (s), PA_INVALID_INDEX)                            \
    X(const char*, pa_stream_get_device_name, (const pa_stream* s), (s), nullptr)                                   \
    X(void, pa_stream_set_state_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void* d), (s, cb, d), void())   \
    X(void, pa_stream_set_write_callback, (pa_stream * s, pa_stream_request_cb_t cb, void* d), (s, cb, d), void())  \
    X(void, pa_stream_set_underflow_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void* d), (s, cb, d),       \
      void())                                                                                                       \
    X(pa_operation*, pa_stream_set_buffer_attr,                                                                     \
      (pa_stream * s, const pa_buffer_attr* a, pa_stream_success_cb_t cb, void* d), (s, a, cb, d), nullptr)         \
    X(int, pa_stream_write,                                                                                         \
      (pa_stream * s, const void* b, size_t n, pa_free_cb_t f, int64_t o, pa_seek_mode_t m), (s, b, n, f, o, m),    \
      -1)                                                                                                           \
    X(pa_operation*, pa_stream_cork, (pa_stream * s, int b, pa_stream_success_cb_t cb, void* d), (s, b, cb, d),     \
      nullptr)                                                                                                      \
    X(pa_operation*, pa_stream_flush, (pa_stream * s, pa_stream_success_cb_t cb, void* d), (s, cb, d), nullptr)     \
    X(pa_operation*, pa_stream_update_timing_info, (pa_stream * s, pa_stream_success_cb_t cb, void* d),            \
      (s, cb, d), nullptr)                                                                                          \
    X(const pa_timing_info*, pa_stream_get_timing_info, (pa_stream * s), (s), nullptr)                              \
    X(int, pa_stream_get_time, (pa_stream * s, pa_usec_t * r), (s, r), -1)

namespace varnel::sound {

namespace {

// Opened local, as every library opened at run time: a plug-in of the system's sound
// library that needs the same file finds it already loaded.
struct PulseLibrary : platform::RunTimeLibrary {
    // The base class gets a readable name for the library, for messages, together with the file to
    // open, kPulseLibrary.
    PulseLibrary() : RunTimeLibrary({"the sound server's library", kPulseLibrary}) {
        // One resolve step per listed function, in the list's order. This runs in the constructor
        // body, after the members below have been initialized, so what it stores is what the
        // forwarders use.
        VARNEL_PULSE_FUNCTIONS(VARNEL_RUN_TIME_RESOLVE)
    }
    // One pointer member per listed function, typed from the entry's return type and parameters,
    // so each forwarder calls through a pointer of exactly the declared signature.
    VARNEL_PULSE_FUNCTIONS(VARNEL_RUN_TIME_POINTER)
};

// The only way to reach the library. A function-local static is constructed once, on the first
// call, and C++ makes that construction thread-safe, so threads that make their first sound-server
// call at the same moment do not open the library twice.
const PulseLibrary& library() {
    // Const after construction: every later call only reads the resolved pointers.
    static const PulseLibrary opened;
    return opened;
}

}  // namespace

// True when the library opened; a stream checks this before calling anything else here. Calling it
// is itself enough to open the library.
bool pulseAvailable() { return library().loaded(); }

// Why the library did not open, as the base class puts it; meant to be read when pulseAvailable()
// is false.
std::string pulseProblem() { return library().problem(); }

}  // namespace varnel::sound

// The library's functions under their own names. Without the library each returns what the
// library returns for a failure; a stream asks pulseAvailable() before it creates anything.
#define VARNEL_PULSE_FORWARD(...) VARNEL_RUN_TIME_FORWARD(varnel::sound::library(), __VA_ARGS__)
// Expanded outside the namespace, so each definition has the C name the header declares and takes
// the place of the library's own symbol at link time. Every forwarder goes through library(), so
// the first one called opens the library; entries that return void give void() for their fallback,
// so they can be forwarded the same way as the rest.
VARNEL_PULSE_FUNCTIONS(VARNEL_PULSE_FORWARD)
#undef VARNEL_PULSE_FORWARD
