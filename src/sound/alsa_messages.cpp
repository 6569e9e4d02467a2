#include "sound/alsa_messages.h"

#include <dlfcn.h>

#include <mutex>

namespace varnel::sound {

namespace {

using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler);

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceAlsaMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // ALSA arrives only as a dependency of the sound libraries and is not linked
        // directly, so the handler setter is looked up in the running process.
        if (auto set = reinterpret_cast<SetAlsaErrorHandler>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&ignoreAlsaMessage);
    });
}

}  // namespace varnel::sound
