#include "sound/output/sndfile_library.h"

#include <dlfcn.h>
#include <sndfile.h>

// Every sound-file function the keyboard and its tests call: its return type, name,
// parameters, the arguments passed on, and what it returns without the library. A function
// missing from this list fails at link time, not at run time.
#define VARNEL_SNDFILE_FUNCTIONS(X)                                                                               \
    X(SNDFILE*, sf_open, (const char* p, int m, SF_INFO* i), (p, m, i), nullptr)                                  \
    X(SNDFILE*, sf_open_fd, (int fd, int m, SF_INFO* i, int c), (fd, m, i, c), nullptr)                           \
    X(int, sf_close, (SNDFILE * f), (f), SF_ERR_UNSUPPORTED_ENCODING)                                             \
    X(int, sf_format_check, (const SF_INFO* i), (i), SF_FALSE)                                                    \
    X(int, sf_command, (SNDFILE * f, int c, void* d, int n), (f, c, d, n), 0)                                     \
    X(sf_count_t, sf_readf_float, (SNDFILE * f, float* p, sf_count_t n), (f, p, n), 0)                            \
    X(sf_count_t, sf_writef_float, (SNDFILE * f, const float* p, sf_count_t n), (f, p, n), 0)                     \
    X(const char*, sf_strerror, (SNDFILE * f), (f), "the sound-file library is missing")                           \
    X(const char*, sf_error_number, (int e), (e), "the sound-file library is missing")

namespace varnel::sound {

namespace {

struct SndfileLibrary {
#define VARNEL_SNDFILE_POINTER(R, name, params, args, none) decltype(&::name) name = nullptr;
    VARNEL_SNDFILE_FUNCTIONS(VARNEL_SNDFILE_POINTER)
#undef VARNEL_SNDFILE_POINTER
    bool loaded = false;
    std::string problem;
};

SndfileLibrary open() {
    SndfileLibrary library;
    void* handle = ::dlopen(kSndfileLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        library.problem = std::string("the sound-file library ") + kSndfileLibrary + " cannot be loaded (" +
                          (why ? why : "unknown reason") + ")";
        return library;
    }
#define VARNEL_SNDFILE_RESOLVE(R, name, params, args, none)                                                \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                            \
    if (!library.name && library.problem.empty())                                                           \
        library.problem = std::string("the sound-file library ") + kSndfileLibrary + " has no " #name "()";
    VARNEL_SNDFILE_FUNCTIONS(VARNEL_SNDFILE_RESOLVE)
#undef VARNEL_SNDFILE_RESOLVE
    // Kept open for the life of the process, as the other libraries opened at run time.
    library.loaded = library.problem.empty();
    return library;
}

const SndfileLibrary& library() {
    static const SndfileLibrary opened = open();
    return opened;
}

}  // namespace

bool sndfileAvailable() { return library().loaded; }

std::string sndfileProblem() { return library().problem; }

}  // namespace varnel::sound

// The library's functions under their own names. Without the library each returns what the
// library returns for a failure; a writer asks sndfileAvailable() before it opens a file.
#define VARNEL_SNDFILE_FORWARD(R, name, params, args, none) \
    extern "C" R name params {                              \
        const auto& sndfile = varnel::sound::library();     \
        if (!sndfile.loaded) return none;                   \
        return sndfile.name args;                           \
    }
VARNEL_SNDFILE_FUNCTIONS(VARNEL_SNDFILE_FORWARD)
#undef VARNEL_SNDFILE_FORWARD
