/*
 * Tests how SoundSettings::fromEnvironment turns environment variables into audio settings:
 * defaults when nothing is set, overrides when values are given, and fallbacks or clamps for bad
 * numbers. It also covers how the driver is chosen from whether a sound server is present. A
 * lookup over a std::map stands in for the process environment, so each test sees only the
 * variables it lists. The RuntimeDir fixture makes a temporary runtime directory and can bind a
 * Unix socket at pulse/native inside it, so a test can check the driver both before and after the
 * socket exists.
 */
#include "sound/sound_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace varnel::sound {
namespace {

using Env = std::map<std::string, std::string>;

// An absent name yields nullptr, which is how an unset variable reaches fromEnvironment; the c_str
// pointers stay valid because env outlives the call.
SoundSettings read(const Env& env) {
    return SoundSettings::fromEnvironment([&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(SoundSettings, DefaultsWithoutSoundServer) {
    const SoundSettings s = read({});
    EXPECT_EQ(s.soundFont, "/usr/share/sounds/sf2/default-GM.sf2");
    EXPECT_EQ(s.audioDriver, "alsa");
    EXPECT_EQ(s.audioDevice, "");
    EXPECT_EQ(s.periodSize, 128);
    EXPECT_EQ(s.periods, 2);
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_FALSE(s.bufferPinned);
}

TEST(SoundSettings, ReadsOverrides) {
    // The spaces around " 3 " are accepted (periods reads 3), and PULSE_SERVER is set here only to
    // show that it loses to an explicit driver.
    const SoundSettings s = read({{"VARNEL_SOUNDFONT", "/tmp/other.sf2"},
                                  {"VARNEL_AUDIO_DRIVER", "jack"},
                                  {"VARNEL_AUDIO_DEVICE", "hw:1"},
                                  {"VARNEL_AUDIO_PERIOD_SIZE", "256"},
                                  {"VARNEL_AUDIO_PERIODS", " 3 "},
                                  {"VARNEL_SAMPLE_RATE", "44100"},
                                  {"PULSE_SERVER", "unix:/nowhere"}});
    EXPECT_EQ(s.soundFont, "/tmp/other.sf2");
    EXPECT_EQ(s.audioDriver, "jack");  // an explicit driver wins over a sound server
    EXPECT_EQ(s.audioDevice, "hw:1");
    EXPECT_EQ(s.periodSize, 256);
    EXPECT_EQ(s.periods, 3);
    EXPECT_EQ(s.sampleRate, 44100);
    // Pinned because a readable period size and count were given.
    EXPECT_TRUE(s.bufferPinned);
}

TEST(SoundSettings, NumbersOutOfRangeOrUnreadable) {
    struct Case {
        const char* variable;
        const char* value;
        int expected;
        bool pinned = false;  // only a readable buffer size pins the buffer
    };
    // Unreadable, empty, zero, negative or int-overflowing values keep the default (128 frames, 2
    // periods, 48000 Hz) unpinned. Readable values out of range are clamped and still pin: size 16
    // gives 64, 100000 gives 4096, periods 1 gives 2, 99 gives 16. Rates 1000 and 192000 fall back
    // to 48000 instead of clamping.
    const Case cases[] = {
        {"VARNEL_AUDIO_PERIOD_SIZE", "abc", 128},   {"VARNEL_AUDIO_PERIOD_SIZE", "12x", 128},
        {"VARNEL_AUDIO_PERIOD_SIZE", "", 128},      {"VARNEL_AUDIO_PERIOD_SIZE", "0", 128},
        {"VARNEL_AUDIO_PERIOD_SIZE", "-64", 128},   {"VARNEL_AUDIO_PERIOD_SIZE", "16", 64, true},
        {"VARNEL_AUDIO_PERIOD_SIZE", "100000", 4096, true},
        {"VARNEL_AUDIO_PERIOD_SIZE", "99999999999999", 128},  // does not fit an int
        {"VARNEL_AUDIO_PERIODS", "1", 2, true},     {"VARNEL_AUDIO_PERIODS", "99", 16, true},
        {"VARNEL_AUDIO_PERIODS", "two", 2},
        {"VARNEL_SAMPLE_RATE", "1000", 48000},      {"VARNEL_SAMPLE_RATE", "192000", 48000},
        {"VARNEL_SAMPLE_RATE", "44.1k", 48000},     {"VARNEL_SAMPLE_RATE", "96000", 96000},
    };
    for (const Case& c : cases) {
        const SoundSettings s = read({{c.variable, c.value}});
        const std::string variable = c.variable;
        // Any variable that is neither buffer name is taken as the sample rate.
        const int actual = variable == "VARNEL_AUDIO_PERIOD_SIZE" ? s.periodSize
                         : variable == "VARNEL_AUDIO_PERIODS"     ? s.periods
                                                                  : s.sampleRate;
        // The streamed name and value identify the failing row, since every case runs in one loop.
        EXPECT_EQ(actual, c.expected) << c.variable << "=\"" << c.value << "\"";
        EXPECT_EQ(s.bufferPinned, c.pinned) << c.variable << "=\"" << c.value << "\"";
    }
}

// A listening socket standing in for a sound server's, at $dir/pulse/native.
class RuntimeDir : public ::testing::Test {
protected:
    // mkdtemp rewrites the X's in place, so pattern then holds the real directory.
    void SetUp() override {
        char pattern[] = "/tmp/varnel-runtime-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Only the directory is made; the socket waits for makeSocket so tests can observe the
        // state without it.
        std::filesystem::create_directory(dir_ / "pulse");
    }
    void TearDown() override {
        // fd_ stays -1 unless makeSocket ran.
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    void makeSocket() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "pulse" / "native").string();
        // address was zero-initialised, so copying at most size-1 bytes keeps sun_path
        // null-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // bind is what creates the socket file at the path the settings code inspects.
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    std::filesystem::path dir_;
    int fd_ = -1;
};

TEST_F(RuntimeDir, ChoosesTheSoundServerWhenItsSocketExists) {
    // Before makeSocket nothing is at pulse/native, so the default driver applies.
    EXPECT_EQ(read({{"XDG_RUNTIME_DIR", dir_.string()}}).audioDriver, "alsa");
    makeSocket();
    EXPECT_EQ(read({{"XDG_RUNTIME_DIR", dir_.string()}}).audioDriver, "pulseaudio");
    // "auto" behaves as if no driver were named.
    EXPECT_EQ(read({{"XDG_RUNTIME_DIR", dir_.string()}, {"VARNEL_AUDIO_DRIVER", "auto"}}).audioDriver,
              "pulseaudio");
    EXPECT_EQ(read({{"XDG_RUNTIME_DIR", dir_.string()}, {"VARNEL_AUDIO_DRIVER", "alsa"}}).audioDriver,
              "alsa");
}

TEST_F(RuntimeDir, AFileThatIsNotASocketIsNoServer) {
    { std::ofstream(dir_ / "pulse" / "native") << "stale"; }
    // Only a socket counts; a regular file at the same path leaves alsa.
    EXPECT_EQ(read({{"XDG_RUNTIME_DIR", dir_.string()}}).audioDriver, "alsa");
}

TEST(SoundSettings, ServerAddressInTheEnvironmentMeansASoundServer) {
    // A non-empty PULSE_SERVER chooses pulseaudio with no socket on disk; an empty one counts as
    // unset.
    EXPECT_EQ(read({{"PULSE_SERVER", "unix:/run/user/1000/pulse/native"}}).audioDriver, "pulseaudio");
    EXPECT_EQ(read({{"PULSE_SERVER", ""}}).audioDriver, "alsa");
}

}  // namespace
}  // namespace varnel::sound
