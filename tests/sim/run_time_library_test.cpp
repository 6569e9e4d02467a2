// Libraries opened when first needed: what the user is told when one is missing or lacks a
// function the program calls, and the functions looked up when it is all there.
#include "platform/posix/run_time_library.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::platform {
namespace {

// The C library's mathematics, which every system has, with one function it has not.
struct Mathematics : RunTimeLibrary {
    Mathematics(const char* file, bool askMissing)
        : RunTimeLibrary({"the mathematics library", file, "; is it installed?", "; a newer one is needed"}) {
        resolve(cos, "cos");
        if (askMissing) resolve(missing, "varnel_no_such_function");
        resolve(sin, "sin");
    }
    double (*cos)(double) = nullptr;
    double (*sin)(double) = nullptr;
    void (*missing)() = nullptr;
};

TEST(RunTimeLibrary, SaysWhyItIsNotThereAndFindsItsFunctionsWhenItIs) {
    const Mathematics whole("libm.so.6", false);
    EXPECT_TRUE(whole.loaded());
    EXPECT_EQ(whole.problem(), "");
    ASSERT_NE(whole.cos, nullptr);
    EXPECT_EQ(whole.cos(0.0), 1.0);
    EXPECT_NE(whole.sin, nullptr);

    // The first function missing is named; the ones after it are still looked up.
    const Mathematics old("libm.so.6", true);
    EXPECT_FALSE(old.loaded());
    EXPECT_EQ(old.problem(),
              "the mathematics library libm.so.6 has no varnel_no_such_function(); a newer one is needed");
    EXPECT_NE(old.cos, nullptr);

    const Mathematics absent("libvarnel-no-such-library.so.1", true);
    EXPECT_FALSE(absent.loaded());
    const std::string said = absent.problem();
    EXPECT_EQ(said.rfind("the mathematics library libvarnel-no-such-library.so.1 cannot be loaded (", 0), 0u) << said;
    EXPECT_NE(said.find("No such file"), std::string::npos) << said;  // the system's own reason
    const std::string hint = "); is it installed?";
    EXPECT_EQ(said.substr(said.size() - hint.size()), hint) << said;
    EXPECT_EQ(absent.cos, nullptr);
}

}  // namespace
}  // namespace varnel::platform
