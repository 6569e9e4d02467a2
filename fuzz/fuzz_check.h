// A check that stays on in every build type (assert goes away under NDEBUG, and the
// whole program's RelWithDebInfo sets it) and tells which invariant broke before the
// fuzzer saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace varnel::fuzz {

inline std::string joinTokens(const std::vector<std::string>& tokens) {
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) text += ' ';
        text += tokens[i];
    }
    return text;
}

inline bool isDurationSymbol(std::string_view s) {
    for (std::string_view known : {"1.", "1", "2.", "2", "4.", "4", "8.", "8", "16", "32"})
        if (s == known) return true;
    return false;
}

}  // namespace varnel::fuzz
