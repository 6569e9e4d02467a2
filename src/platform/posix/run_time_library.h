// A shared library opened when first needed (dlopen), not by the dynamic linker at exec,
// and the functions the program calls in it, each looked up once. A library describes its
// functions in one list, X(return type, name, (parameters), (arguments), what it returns
// without the library), from which the macros below make its pointers, look them up and
// define each function under its own name as a call through its pointer:
//
//   struct Library : RunTimeLibrary {
//       Library() : RunTimeLibrary({...}) { FUNCTIONS(VARNEL_RUN_TIME_RESOLVE) }
//       FUNCTIONS(VARNEL_RUN_TIME_POINTER)
//   };
//
// The handle stays open for the life of the process: threads the library starts and the
// callbacks it was given may outlive any one of the program's objects.
#pragma once

#include <dlfcn.h>

#include <string>

namespace varnel::platform {

class RunTimeLibrary {
public:
    // How the library is named to the user, e.g. {"the sound-file library", "libsndfile.so.1"};
    // `notLoaded` and `missing` are added to the message where the library cannot be loaded,
    // or lacks a function ("; ... is needed").
    struct Naming {
        const char* what;
        const char* file;
        const char* notLoaded = "";
        const char* missing = "";
    };

    // Local: the library's names and its own dependencies stay out of the way of the rest
    // of the program. Now: a function missing from an unexpected build is found here, not
    // in the middle of its work.
    explicit RunTimeLibrary(const Naming& naming)
        : naming_(naming), handle_(::dlopen(naming.file, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_) return;
        const char* why = ::dlerror();
        problem_ = std::string(naming.what) + " " + naming.file + " cannot be loaded (" +
                   (why ? why : "unknown reason") + ")" + naming.notLoaded;
    }

    // True when the library and every function looked up are there.
    bool loaded() const { return handle_ && problem_.empty(); }
    // Why not, in words for the user ("" while it is).
    const std::string& problem() const { return problem_; }

protected:
    // Looks `name` up into `pointer`; the first one missing is the problem.
    template <typename Function>
    void resolve(Function*& pointer, const char* name) {
        if (!handle_) return;
        pointer = reinterpret_cast<Function*>(::dlsym(handle_, name));
        if (!pointer && problem_.empty())
            problem_ = std::string(naming_.what) + " " + naming_.file + " has no " + name + "()" + naming_.missing;
    }

private:
    Naming naming_;
    void* handle_;
    std::string problem_;
};

}  // namespace varnel::platform

// The pointer to a function of the list, in the library's class.
#define VARNEL_RUN_TIME_POINTER(R, name, params, args, none) decltype(&::name) name = nullptr;
// Its look-up, in the class's constructor.
#define VARNEL_RUN_TIME_RESOLVE(R, name, params, args, none) resolve(name, #name);
// The function under its own name, through `library` (an expression giving the opened
// library). Without the library it returns what the library returns for a failure; the
// program asks whether the library is loaded before it creates anything with it.
#define VARNEL_RUN_TIME_FORWARD(library, R, name, params, args, none) \
    extern "C" R name params {                                        \
        const auto& opened = library;                                 \
        if (!opened.loaded()) return none;                            \
        return opened.name args;                                      \
    }
