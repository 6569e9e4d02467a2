// The real mixer: ALSA's master volume, through a private sound server when one can be
// started here, and the synthesizer line beside it.
#include "sound/devices/alsa_master.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/devices/system_mixer.h"

extern char** environ;

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(AlsaMaster, SpreadsTheVolumesOverTheElementsOwnRange) {
    struct Case { long minimum, maximum; int volume; long raw; };
    const Case cases[] = {
        {0, 65536, 0, 0},          {0, 65536, 65535, 65536},  {0, 65536, 32768, 32769},
        {0, 31, 65535, 31},        {0, 31, 32768, 16},        {0, 31, 1489, 1},
        {-6400, 0, 0, -6400},      {-6400, 0, 65535, 0},      {-6400, 0, 16384, -4800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawFromVolume(c.volume, c.minimum, c.maximum), c.raw) << c.minimum << ".." << c.maximum;
        // Back from the element, a volume lands within one of the element's steps.
        const double step = 65535.0 / double(c.maximum - c.minimum);
        EXPECT_NEAR(volumeFromRaw(c.raw, c.minimum, c.maximum), c.volume, step / 2 + 1);
    }
    EXPECT_EQ(volumeFromRaw(99, 0, 31), 65535);  // out of the range: the nearest end
    EXPECT_EQ(rawFromVolume(-1, 0, 31), 0);
    EXPECT_EQ(rawFromVolume(40000, 5, 5), 5);  // an element with no range at all
    EXPECT_EQ(volumeFromRaw(5, 5, 5), 0);
}

TEST(AlsaMaster, ADeviceWithoutMasterDoesNotOpen) {
    AlsaMaster master("no_such_device_here");
    EXPECT_FALSE(master.connect());
    EXPECT_FALSE(master.volume());
    master.setVolume({1000, 1000});  // goes nowhere, and waits for nothing
    master.flush();
    EXPECT_FALSE(master.connect());
}

// A private sound server with a null sink; ALSA's `default` device leads to it through
// the sound server's ALSA plugin. Skipped where those are not installed.
class MasterOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
            if (::access((fs::path(dir) / "pulseaudio").c_str(), X_OK) == 0) server_ = fs::path(dir) / "pulseaudio";
        if (!server_) GTEST_SKIP() << "pulseaudio is not installed";
        char pattern[] = "/tmp/varnel-mixer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        if (const char* old = std::getenv("PULSE_SERVER")) oldServer_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
        startServer();
        if (!fs::exists(dir_ / "native")) GTEST_SKIP() << "the sound server did not start";
        AlsaMaster probe;
        if (!probe.connect()) GTEST_SKIP() << "ALSA's default device does not lead to the sound server here";
    }

    void TearDown() override {
        stopServer();
        if (oldServer_) ::setenv("PULSE_SERVER", oldServer_->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void startServer() {
        std::vector<std::string> args{
            server_->string(),
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
            "-L",
            "module-null-sink sink_name=nullsink",
            "-L",
            "module-always-sink"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&serverPid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) serverPid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 150 && !fs::exists(dir_ / "native"); ++i) std::this_thread::sleep_for(20ms);
    }

    void stopServer() {
        if (serverPid_ <= 0) return;
        ::kill(serverPid_, SIGTERM);
        ::waitpid(serverPid_, nullptr, 0);
        serverPid_ = -1;
        fs::remove(dir_ / "native");
    }

    std::optional<fs::path> server_;
    fs::path dir_;
    pid_t serverPid_ = -1;
    std::optional<std::string> oldServer_;
};

TEST_F(MasterOnSoundServer, ASetVolumeReachesTheServer) {
    {
        AlsaMaster master;
        ASSERT_TRUE(master.connect());
        master.setVolume({40000, 20000});
    }  // the volume being set arrives before the mixer goes
    AlsaMaster other;  // a second connection sees what the server holds
    const std::optional<MixerVolume> v = other.volume();
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->left, 40000, 2);
    EXPECT_NEAR(v->right, 20000, 2);
}

TEST_F(MasterOnSoundServer, AMoveSetsOnlyTheLatestVolumeAndReturnsAtOnce) {
    AlsaMaster master;
    ASSERT_TRUE(master.connect());
    const auto start = std::chrono::steady_clock::now();
    for (int v = 0; v <= 44; ++v) master.setVolume({v * 1489, v * 1489});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);  // a round trip alone takes milliseconds
    master.flush();
    const std::optional<MixerVolume> v = master.volume();
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->left, 44 * 1489, 1);
    EXPECT_NEAR(v->right, 44 * 1489, 1);
}

TEST_F(MasterOnSoundServer, AServerThatRestartsIsFoundAgain) {
    AlsaMaster master;
    ASSERT_TRUE(master.connect());
    stopServer();
    master.setVolume({30000, 30000});
    master.flush();
    EXPECT_FALSE(master.connect());  // the knob warns now
    startServer();
    ASSERT_TRUE(master.connect());
    master.setVolume({30000, 30000});
    master.flush();
    const std::optional<MixerVolume> v = master.volume();
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->left, 30000, 2);
}

TEST_F(MasterOnSoundServer, TheFirstReadIsTheOneMadeWhileConnectingAndLaterOnesAskTheServer) {
    {
        AlsaMaster setter;
        ASSERT_TRUE(setter.connect());
        setter.setVolume({20000, 30000});
    }
    AlsaMaster master;
    master.flush();  // connected and read on its own thread, as while the window is built
    stopServer();    // from here on, only an answer without a round trip can succeed
    const std::optional<MixerVolume> first = master.volume();
    ASSERT_TRUE(first) << "the first read went to the server";
    EXPECT_NEAR(first->left, 20000, 2);
    EXPECT_NEAR(first->right, 30000, 2);
    EXPECT_FALSE(master.volume());  // a later one asks the server, which is gone
}

TEST_F(MasterOnSoundServer, TheSystemMixerOpensBothLinesAndTheSynthesizerLineFailsWhenItIsSilent) {
    bool silent = false;
    SynthLevel level({65535, 65535}, [](double) {}, nullptr);
    SystemMixer mixer(level, [&] { return silent; });
    ASSERT_NE(mixer.openLine(Mixer::kMasterLine), nullptr);
    std::unique_ptr<MixerLine> synth = mixer.openLine(Mixer::kSynthesizerLine);
    ASSERT_NE(synth, nullptr);
    synth->setVolume({1350, 1350});
    EXPECT_EQ(synth->volume(), (MixerVolume{1350, 1350}));
    EXPECT_EQ(mixer.openLine(99), nullptr);
    silent = true;
    EXPECT_EQ(mixer.openLine(Mixer::kSynthesizerLine), nullptr);
}

}  // namespace
}  // namespace varnel::sound
