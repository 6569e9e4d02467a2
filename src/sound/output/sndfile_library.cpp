#include "sound/output/sndfile_library.h"

#include <sndfile.h>

#include "platform/posix/run_time_library.h"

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

struct SndfileLibrary : platform::RunTimeLibrary {
    SndfileLibrary() : RunTimeLibrary({"the sound-file library", kSndfileLibrary}) {
        VARNEL_SNDFILE_FUNCTIONS(VARNEL_RUN_TIME_RESOLVE)
    }
    VARNEL_SNDFILE_FUNCTIONS(VARNEL_RUN_TIME_POINTER)
};

const SndfileLibrary& library() {
    static const SndfileLibrary opened;
    return opened;
}

}  // namespace

bool sndfileAvailable() { return library().loaded(); }

std::string sndfileProblem() { return library().problem(); }

}  // namespace varnel::sound

// The library's functions under their own names. Without the library each returns what the
// library returns for a failure; a writer asks sndfileAvailable() before it opens a file.
#define VARNEL_SNDFILE_FORWARD(...) VARNEL_RUN_TIME_FORWARD(varnel::sound::library(), __VA_ARGS__)
VARNEL_SNDFILE_FUNCTIONS(VARNEL_SNDFILE_FORWARD)
#undef VARNEL_SNDFILE_FORWARD
