// The built-in synthesizer through a real audio output: a private sound server with a
// null sink, started and stopped here, whose monitor records what was played. Skipped
// where the server or its recorder is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound/output/audio_output.h"
#include "sound/synth/builtin_synth.h"
#include "synth/audio_analysis.h"
#include "synth/test_sound_font.h"

extern char** environ;

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& out) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Keeps a recording as a mono 32-bit float WAV at 48 kHz in the build's test output folder,
// named after the running test and `label`; returns its path, for the failure message.
fs::path keepRecording(const std::vector<float>& samples, const std::string& label) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = VARNEL_TEST_OUTPUT;
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    static int kept = 0;  // a repeated test keeps each of its recordings
    const fs::path path = dir / (std::string(test->test_suite_name()) + "." + test->name() + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++kept) + "-" + label + ".wav");
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    out.write("RIFF", 4);
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(3, 2);  // IEEE float
    put(1, 2);
    put(48000, 4);
    put(48000 * sizeof(float), 4);
    put(sizeof(float), 2);
    put(32, 2);
    out.write("data", 4);
    put(data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
    return path;
}

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = findProgram("pulseaudio");
        recorder_ = findProgram("parec");
        if (!server_ || !recorder_) GTEST_SKIP() << "pulseaudio and parec are not installed";
        char pattern[] = "/tmp/varnel-sound-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        serverPid_ = spawn(*server_,
                           {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                            "--disable-shm=yes", "-L",
                            "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
                            "-L", "module-null-sink sink_name=nullsink rate=48000", "-L", "module-always-sink"},
                           "/dev/null");
        ASSERT_GT(serverPid_, 0);
        for (int i = 0; i < 150 && !fs::exists(dir_ / "native"); ++i) std::this_thread::sleep_for(20ms);
        if (!fs::exists(dir_ / "native")) GTEST_SKIP() << "the sound server did not start";
        if (const char* old = std::getenv("PULSE_SERVER")) oldServer_ = old;
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "native").string()).c_str(), 1);
    }

    void TearDown() override {
        stop(recorderPid_, SIGINT);
        stop(serverPid_, SIGTERM);
        if (oldServer_) ::setenv("PULSE_SERVER", oldServer_->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The null sink starts out rendering two-second blocks and takes a lower latency only
    // at the end of the block under way, so nothing is heard for up to two seconds after
    // the server starts. The recorder, once it runs, keeps the sink at its own latency.
    // (What the sink mixes again after taking it back, where a stream starts or overwrites
    // its queue, reaches the monitor only where the sink had not gone that far ahead: at
    // 1 ms, everything does.)
    void startRecording(int latencyMs = 20) {
        recorderPid_ = spawn(*recorder_,
                             {"-d", "nullsink.monitor", "--raw", "--format=float32le", "--rate=48000",
                              "--channels=1", "--latency-msec=" + std::to_string(latencyMs)},
                             dir_ / "recording.raw");
        ASSERT_GT(recorderPid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (fs::file_size(dir_ / "recording.raw") == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recorder records nothing";
            std::this_thread::sleep_for(20ms);
        }
    }

    std::vector<float> recorded() const {
        std::ifstream in(dir_ / "recording.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    // Plays middle C on the electric piano and returns what the sink's monitor heard from
    // the moment the note began (empty if it never did).
    std::vector<float> playMiddleC(BuiltInSynth& synth) {
        std::this_thread::sleep_for(100ms);  // the recorder catching up with the present
        const std::size_t before = recorded().size();
        synth.programChange(0, 4);
        synth.noteOn(0, 60, 100);
        std::this_thread::sleep_for(500ms);
        EXPECT_GT(synth.activeVoiceCount(), 0) << "the held note counts, on whichever synthesizer it plays";
        synth.noteOff(0, 60);
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        do {
            std::vector<float> heard = recorded();
            auto start = std::find_if(heard.begin() + static_cast<long>(before), heard.end(),
                                      [](float x) { return std::abs(x) > 0.01f; });
            if (heard.end() - start >= 48000 * 45 / 100) return {start, heard.end()};
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    void expectMiddleC(const std::vector<float>& heard) {
        ASSERT_FALSE(heard.empty()) << "nothing reached the sound server";
        const std::vector<float> steady(heard.begin() + 48000 / 10, heard.begin() + 48000 * 4 / 10);
        EXPECT_GT(testing::peak(steady), 0.02f);
        EXPECT_NEAR(testing::estimatePitch(steady, 48000), 261.63, 261.63 * 0.02);
    }

    std::optional<fs::path> server_, recorder_;
    fs::path dir_;
    pid_t serverPid_ = -1, recorderPid_ = -1;
    std::optional<std::string> oldServer_;
};

TEST_F(SoundServer, PlaysThroughItsOwnDriverAndThroughAlsa) {
    startRecording();
    const SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    ASSERT_EQ(settings.audioDriver, "pulseaudio");
    {
        BuiltInSynth synth(settings);
        ASSERT_TRUE(synth.waitUntilReady(5s));
        EXPECT_EQ(synth.audioDriverInUse(), "pulseaudio");
        SCOPED_TRACE("pulseaudio");
        expectMiddleC(playMiddleC(synth));
    }
    // ALSA's default device leads to the same server through the PulseAudio ALSA plugin
    // (libasound2-plugins), the way it does on a desktop.
    SoundSettings alsa = settings;
    alsa.audioDriver = "alsa";
    BuiltInSynth synth(alsa);
    if (!synth.waitUntilReady(5s)) GTEST_SKIP() << "ALSA does not lead to the sound server here";
    EXPECT_EQ(synth.audioDriverInUse(), "alsa");
    SCOPED_TRACE("alsa");
    expectMiddleC(playMiddleC(synth));
}

// After a while with nothing sounding the stream stands still: nothing more is rendered and
// the server plays exact silence, with no click where the stream stopped. A key makes it run
// again and is heard whole: from its first sample as on a stream that never stopped.
// Waits until the stream has stood still for 300 ms with nothing rendered: a program
// change is posted once its samples are read, and runs the stream again if it stood still
// by then. `pieces` is what it had rendered when it stood still for good.
void waitUntilStillForGood(const AudioOutput& output, std::uint64_t& pieces) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        while (!output.standingStill()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream never stood still";
            std::this_thread::sleep_for(20ms);
        }
        pieces = output.pieces();
        std::this_thread::sleep_for(300ms);
    } while (!output.standingStill() || output.pieces() != pieces);
}

TEST_F(SoundServer, AnIdleStreamStandsStillAndAKeyResumesItWithTheWholeNote) {
    startRecording(1);
    // Middle C on the electric piano, held half a second, from the recording's first sound
    // after `before`; every sample before that must be exact silence.
    const auto pressMiddleC = [this](BuiltInSynth& synth, std::size_t before) {
        synth.noteOn(0, 60, 100);
        std::this_thread::sleep_for(500ms);
        synth.noteOff(0, 60);
        std::vector<float> heard;
        for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
            heard = recorded();
            const auto first = std::find_if(heard.begin() + static_cast<long>(before), heard.end(),
                                             [](float x) { return x != 0.0f; });
            if (heard.end() - first > 48000 / 2) return std::vector<float>(first, heard.end());
            std::this_thread::sleep_for(50ms);
        }
        return std::vector<float>();
    };
    SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    std::vector<float> running;
    {
        settings.idleAfterMs = 0;  // never stands still
        BuiltInSynth synth(settings);
        ASSERT_TRUE(synth.waitUntilReady(5s));
        synth.programChange(0, 4);
        std::this_thread::sleep_for(300ms);
        running = pressMiddleC(synth, recorded().size());
        ASSERT_FALSE(running.empty()) << "nothing reached the sound server";
        EXPECT_FALSE(synth.audioOutput()->standingStill());
    }

    settings.idleAfterMs = 300;
    BuiltInSynth synth(settings);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    const std::shared_ptr<AudioOutput> output = synth.audioOutput();
    ASSERT_TRUE(output);
    std::this_thread::sleep_for(100ms);  // the recorder catching up with the present
    const std::size_t before = recorded().size();
    // The program is posted once its samples are read, and runs the stream again if it
    // already stood still by then (on a busy machine it can): the stream stands still for
    // good once it has stayed so for 300 ms with nothing rendered.
    synth.programChange(0, 4);
    std::uint64_t pieces = 0;
    ASSERT_NO_FATAL_FAILURE(waitUntilStillForGood(*output, pieces));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(output->pieces(), pieces) << "nothing is rendered while the stream stands still";
    EXPECT_TRUE(output->standingStill());

    const std::vector<float> resumed = pressMiddleC(synth, before);
    ASSERT_FALSE(resumed.empty()) << "the key after the stream stood still was not heard";
    EXPECT_FALSE(output->standingStill());
    // The first 50 ms sample for sample as the same key on the running stream, aligned on
    // the note's onset. The key after the standstill may lack at most the first millisecond
    // of what the running stream's note has: a note that lost more of its attack matches
    // only further on. (A stream that starts takes its first sound into a sink that may have
    // mixed that far ahead already; the sink takes its silence back and mixes again, but its
    // monitor cannot record again what it had passed on: a few samples can be missing here
    // that a sound card plays.) The running stream's note is itself a key written over what
    // the stream has queued: on a busy machine that write too can reach the server after
    // the sink has mixed where it lands, and then the running stream's note is the one the
    // monitor recorded without its first samples. The key after the standstill matches it
    // further back then, and has all the attack that note has and more, rising from silence
    // to where that note begins.
    const int n = 48000 * 5 / 100, slack = 48, searched = 48000 / 50;
    ASSERT_GE(running.size(), static_cast<std::size_t>(n + searched));
    ASSERT_GE(resumed.size(), static_cast<std::size_t>(n + searched));
    // lost > 0: the key after the standstill lacks the first `lost` samples of the running
    // stream's note; lost < 0: the running stream's note lacks the first -lost of its own.
    struct Match {
        int lost = 0;
        double correlation = 0, level = 0;
    };
    Match best;
    for (int lost = -searched; lost <= searched; ++lost) {
        const float* x = resumed.data() + std::max(0, -lost);
        const float* y = running.data() + std::max(0, lost);
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < n; ++i) {
            xy += double(x[i]) * y[i];
            xx += double(x[i]) * x[i];
            yy += double(y[i]) * y[i];
        }
        if (xy / std::sqrt(xx * yy) > best.correlation) best = {lost, xy / std::sqrt(xx * yy), std::sqrt(xx / yy)};
    }
    RecordProperty("attack_lost_samples", best.lost);
    EXPECT_GT(best.correlation, 0.99) << "the key after the standstill sounds unlike the key on the running stream";
    EXPECT_LE(best.lost, slack) << "the key after the standstill lost the start of its attack";
    EXPECT_NEAR(best.level, 1.0, 0.1);
    // What it has before the running stream's note begins is the rise of its attack, never a
    // click: no louder than that note's first millisecond.
    if (best.lost < 0) {
        EXPECT_LE(testing::peak(resumed, 0, -best.lost), testing::peak(running, 0, 48)) << "a click";
    }
    if (HasFailure()) {
        const std::vector<float> all = recorded();
        ADD_FAILURE() << "the best match: " << best.lost << " samples lost (correlation " << best.correlation
                      << ", level " << best.level << "); underruns " << output->underruns() << "; kept: "
                      << keepRecording({all.begin() + static_cast<long>(before), all.end()}, "after-standing-still")
                      << " and " << keepRecording(running, "running");
    }
    SCOPED_TRACE("after standing still");
    expectMiddleC(resumed);
}

// A key pressed again first ends its previous note. Were that release to run a stream that
// stands still, the stream would queue its first request without the note that follows a
// moment later, and the note would wait for the server to say where that queue ends. Nothing
// sounds while the stream stands still, so a release has nothing to end there: it leaves the
// stream as it is, and the note runs it.
TEST_F(SoundServer, AReleaseLeavesAStillStreamStillAndTheNoteAfterItRunsIt) {
    SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    settings.idleAfterMs = 300;
    BuiltInSynth synth(settings);
    ASSERT_TRUE(synth.waitUntilReady(5s));
    const std::shared_ptr<AudioOutput> output = synth.audioOutput();
    ASSERT_TRUE(output);
    synth.programChange(0, 4);  // posted, and so running the stream, once its samples are read
    std::uint64_t pieces = 0;
    ASSERT_NO_FATAL_FAILURE(waitUntilStillForGood(*output, pieces));
    synth.noteOff(0, 60);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(output->standingStill()) << "a release ran the stream again";
    EXPECT_EQ(output->pieces(), pieces);

    synth.noteOn(0, 60, 100);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (output->standingStill() || synth.activeVoiceCount() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the note did not run the stream again";
        std::this_thread::sleep_for(5ms);
    }
    synth.noteOff(0, 60);
}

// Straight to ALSA (here through its plugin for the sound server), an idle device is
// stopped and its thread sleeps; a key starts it again.
TEST_F(SoundServer, ThroughAlsaAnIdleDeviceStopsAndAKeyStartsItAgain) {
    startRecording();
    SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    settings.audioDriver = "alsa";
    settings.idleAfterMs = 300;
    BuiltInSynth synth(settings);
    if (!synth.waitUntilReady(5s)) GTEST_SKIP() << "ALSA does not lead to the sound server here";
    const std::shared_ptr<AudioOutput> output = synth.audioOutput();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!output->standingStill()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device never stopped";
        std::this_thread::sleep_for(20ms);
    }
    const std::uint64_t pieces = output->pieces();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(output->pieces(), pieces);
    expectMiddleC(playMiddleC(synth));
}

// A counting signal: sample n of either channel is (1 + n mod 1000) steps of 16 bits, which
// the 16-bit sink passes through unchanged, so any sample dropped or played twice shows.
class Ramp final : public AudioRenderer {
public:
    void render(float* left, float* right, int frames) override {
        for (int i = 0; i < frames; ++i, ++n_) left[i] = right[i] = static_cast<float>(1 + n_ % 1000) / 32767.0f;
    }
private:
    std::int64_t n_ = 0;
};

// Growing is what the tuner does while the user plays. (A shrink can lose what no longer
// fits, so the output shrinks only in a quiet moment.)
//
// A real underrun makes the server drop part of what arrives late, which is not what is
// tested here; on a shared machine one can come at any size. So the ramp starts at a size
// that rarely runs dry, and an attempt in which the stream ran dry is tried again. An
// attempt without one must be the whole count, with neither a gap nor a jump.
TEST_F(SoundServer, GrowingTheBufferWhilePlayingDropsAndRepeatsNothing) {
    startRecording();
    std::string name;
    bool judged = false;
    for (int attempt = 1; attempt <= 4 && !judged; ++attempt) {
        std::this_thread::sleep_for(100ms);  // the recorder catching up with the present
        const std::size_t before = recorded().size();
        Ramp ramp;
        StreamRequest request;
        request.renderer = &ramp;
        request.frames = 768;
        std::unique_ptr<AudioStream> stream = openPulseStream(request, name);
        ASSERT_TRUE(stream) << name;
        EXPECT_EQ(name, "nullsink");
        for (int frames : {1152, 1728, 2400}) {  // growing by steps, up to the cap
            std::this_thread::sleep_for(250ms);
            stream->setBufferFrames(frames);
            EXPECT_EQ(stream->bufferFrames(), frames);
        }
        std::this_thread::sleep_for(400ms);
        const std::uint64_t underruns = stream->underruns();
        stream.reset();
        std::this_thread::sleep_for(200ms);
        if (underruns > 0) continue;
        judged = true;

        const std::vector<float> heard = recorded();
        std::vector<int> steps;
        for (std::size_t i = before; i < heard.size(); ++i)
            steps.push_back(static_cast<int>(std::lround(heard[i] * 32768.0f)));
        const auto first = std::find_if(steps.begin(), steps.end(), [](int v) { return v != 0; });
        const auto last = std::find_if(steps.rbegin(), steps.rend(), [](int v) { return v != 0; }).base();
        ASSERT_GT(last - first, 48000) << "the ramp was heard for a second at least";
        int broken = 0;
        for (auto it = first + 1; it < last; ++it)
            if (*it != *(it - 1) % 1000 + 1 && ++broken <= 3)
                ADD_FAILURE() << "sample " << (it - first) << ": " << *(it - 1) << " then " << *it;
        EXPECT_EQ(broken, 0);
    }
    if (!judged) GTEST_SKIP() << "the server ran dry in every attempt: this machine is too busy to tell";
}

// A source that holds the audio thread up once, the way a machine that is slow to wake an
// idle processor does.
class StallingSource final : public AudioSource {
public:
    void addTo(float*, float*, int, std::int64_t) override {
        if (stall.exchange(false)) std::this_thread::sleep_for(25ms);
    }
    std::atomic<bool> stall{false};
};

// The buffer is the whole latency; what the sink does not use of its share is queued for
// us. At 50 ms (2400 frames at 48 kHz) the sink's share is 1200 frames less two requests of
// 600, halved: 600.
TEST(PulseBuffer, WhatTheSinkLeavesOfItsShareIsQueuedForUs) {
    struct Case {
        int frames, sink;
        PulseBuffer expected;
    };
    for (const Case c : {
             Case{2400, -1, {2400, 600, 1800}},   // the sink not known yet
             Case{2400, 600, {2400, 600, 1800}},  // the sink runs at its share
             Case{2400, 560, {2400, 600, 1800}},  // within a millisecond of it: no change
             Case{2400, 48, {3504, 600, 2352}},   // a recorder holds it at 1 ms: 49 ms ours
             Case{2400, 0, {3600, 600, 2400}},
             Case{256, 48, {256, 64, 192}},       // a small buffer's share is no larger than the slack
         }) {
        const PulseBuffer got = pulseBuffer(c.frames, c.sink);
        EXPECT_EQ(got.whole, c.expected.whole) << c.frames << " with the sink at " << c.sink;
        EXPECT_EQ(got.request, c.expected.request) << c.frames << " with the sink at " << c.sink;
        EXPECT_EQ(got.ours, c.expected.ours) << c.frames << " with the sink at " << c.sink;
        // Our part and the sink's latency never make more than the buffer.
        if (c.sink >= 0) {
            EXPECT_LE(got.ours + std::min(c.sink, (got.whole - 2 * got.request) / 2), c.frames);
        }
    }
}

// An output that remembers the smallest size for every output.
class RemembersLowest final : public LatencyMemory {
public:
    std::optional<std::int64_t> recall(const std::string&) override { return 5'000; }
    void remember(const std::string&, std::int64_t) override {}
};

TEST_F(SoundServer, OneStallOfTheAudioThreadGrowsTheBufferFarEnoughAtOnce) {
    startRecording();  // which keeps the sink asking for sound in small pieces
    SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    settings.bufferPinned = false;
    std::string error;
    {
        // Its keys skip the buffer, so with nothing learned it starts where nothing clicks.
        std::shared_ptr<AudioOutput> fresh = AudioOutput::open(settings, nullptr, error);
        ASSERT_TRUE(fresh) << error;
        ASSERT_TRUE(fresh->rewrites());
        EXPECT_EQ(fresh->bufferFrames(), 2400);
    }
    std::shared_ptr<AudioOutput> output = AudioOutput::open(settings, std::make_shared<RemembersLowest>(), error);
    ASSERT_TRUE(output) << error;
    ASSERT_TRUE(output->tuned());
    StallingSource source;
    ASSERT_TRUE(output->attach(&source));
    // A change of size lets the next half second pass unjudged: the stall comes once the
    // size has held still for longer than that.
    int before = output->bufferFrames();
    for (int still = 0, i = 0; still < 7 && i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        const int now = output->bufferFrames();
        still = now == before ? still + 1 : 0;
        before = now;
    }
    if (before >= 1920) GTEST_SKIP() << "the machine is so busy that the buffer grew that far by itself";
    const std::uint64_t closeCalls = output->closeCalls() + output->underruns();
    source.stall.store(true);
    std::this_thread::sleep_for(400ms);
    EXPECT_GT(output->closeCalls() + output->underruns(), closeCalls);
    // A wait of 25 ms or more needs 8/5 of it: 1920 frames at 48 kHz. Growing by half
    // again, step by step, could not get there from `before` within the time.
    EXPECT_GE(output->bufferFrames(), 1920) << "from " << before;
    output->detach(&source);
}

// The ramp again, and once the test arms it, a step of 2000 from a few milliseconds after
// what is being heard: the stream overwrites what it has queued with the stepped count.
// If the new sound landed anywhere but exactly on the sound it replaces, the count would
// break at either end of it.
class SteppedRamp final : public AudioRenderer {
public:
    void render(float* left, float* right, int frames) override {
        for (int i = 0; i < frames; ++i, ++n_) left[i] = right[i] = value(n_);
    }
    bool wantsRewrite() override { return armed.load() && stepAt_ < 0; }
    int rewrite(float* left, float* right, int frames) override {
        asked.store(frames);
        stepAt_ = n_ - frames;
        for (int i = 0; i < frames; ++i) left[i] = right[i] = value(stepAt_ + i);
        return frames;
    }
    std::atomic<bool> armed{false};
    std::atomic<int> asked{-1};

private:
    float value(std::int64_t n) const {
        return static_cast<float>(1 + n % 1000 + (stepAt_ >= 0 && n >= stepAt_ ? 2000 : 0)) / 32767.0f;
    }
    std::int64_t n_ = 0, stepAt_ = -1;
};

TEST_F(SoundServer, SoundWrittenOverTheQueueLandsExactlyOnWhatItReplaces) {
    startRecording();
    std::string name;
    bool judged = false;
    for (int attempt = 1; attempt <= 4 && !judged; ++attempt) {
        std::this_thread::sleep_for(100ms);
        const std::size_t before = recorded().size();
        SteppedRamp ramp;
        StreamRequest request;
        request.renderer = &ramp;
        request.frames = 2400;  // 50 ms queued: most of it is overwritten
        std::unique_ptr<AudioStream> stream = openPulseStream(request, name);
        ASSERT_TRUE(stream) << name;
        ASSERT_TRUE(stream->rewrites());
        std::this_thread::sleep_for(500ms);
        ramp.armed.store(true);
        stream->wake();
        std::this_thread::sleep_for(500ms);
        const std::uint64_t underruns = stream->underruns();
        stream.reset();
        std::this_thread::sleep_for(200ms);
        if (underruns > 0) continue;
        judged = true;

        EXPECT_GT(ramp.asked.load(), 48000 * 20 / 1000) << "it reached back into the queued sound";
        const std::vector<float> heard = recorded();
        std::vector<int> steps;
        for (std::size_t i = before; i < heard.size(); ++i)
            steps.push_back(static_cast<int>(std::lround(heard[i] * 32768.0f)));
        const auto first = std::find_if(steps.begin(), steps.end(), [](int v) { return v != 0; });
        const auto last = std::find_if(steps.rbegin(), steps.rend(), [](int v) { return v != 0; }).base();
        ASSERT_GT(last - first, 48000 * 8 / 10);
        int broken = 0, stepped = 0;
        for (auto it = first + 1; it < last; ++it) {
            const int was = *(it - 1) % 2000, is = *it % 2000;  // the count without the step
            if (*it >= 2000 && *(it - 1) < 2000) ++stepped;
            if (is != was % 1000 + 1 && ++broken <= 3)
                ADD_FAILURE() << "sample " << (it - first) << ": " << *(it - 1) << " then " << *it;
        }
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(stepped, 1);
    }
    if (!judged) GTEST_SKIP() << "the server ran dry in every attempt: this machine is too busy to tell";
}

// ---- JACK ----------------------------------------------------------------------------

// A JACK server of its own (the dummy back end, no sound card) at 44.1 kHz: the keyboard
// plays at the server's rate, and its ports are connected to the system's playback ports,
// where a JACK user expects to hear it.
//
// JACK keeps the servers of a machine in a table of eight, and a server that was killed
// keeps its place there until a server of the same name starts: the test takes one of a
// few names of its own (another run may be using one), so that its own leftovers never
// fill the table. A table already filled by other programs' servers skips the test.
TEST(JackServer, TheOutputFollowsTheServersRateAndIsConnectedToThePlaybackPorts) {
    const auto jackd = findProgram("jackd");
    const auto lsp = findProgram("jack_lsp");
    if (!jackd || !lsp) GTEST_SKIP() << "jackd and jack_lsp are not installed";
    char pattern[] = "/tmp/varnel-jack-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::optional<std::string> oldServer;
    if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) oldServer = old;
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    pid_t server = -1;
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] {
        stop(server, SIGTERM);
        if (oldServer) ::setenv("JACK_DEFAULT_SERVER", oldServer->c_str(), 1);
        else ::unsetenv("JACK_DEFAULT_SERVER");
        fs::remove_all(dir);
    }};
    std::optional<int> rate;
    std::string said;
    for (int n = 0; n < 4 && !rate; ++n) {
        const std::string name = "varnel-test-" + std::to_string(::getuid()) + "-" + std::to_string(n);
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        // jackd says why it cannot start on its error output: a shell puts it with the rest.
        server = spawn("/bin/sh",
                       {"-c", "exec \"$0\" -n \"$1\" --no-realtime -d dummy -r 44100 -p 256 2>&1", jackd->string(),
                        name},
                       dir / "jackd.out");
        ASSERT_GT(server, 0);
        for (int i = 0; i < 500 && !rate; ++i) {
            rate = jackServerSampleRate();
            int status = 0;
            if (!rate && ::waitpid(server, &status, WNOHANG) == server) {
                server = -1;  // it ended: taken, or no room
                break;
            }
            if (!rate) std::this_thread::sleep_for(20ms);
        }
        std::ifstream in(dir / "jackd.out");
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!rate && said.find("Too many servers") != std::string::npos)
            GTEST_SKIP() << "JACK's table of servers is full of other programs' servers";
    }
    ASSERT_EQ(rate, 44100) << "the JACK server did not start: " << said;

    SoundSettings settings;
    settings.audioDriver = "jack";
    followAudioServer(settings);
    EXPECT_EQ(settings.sampleRate, 44100);
    SoundSettings chosen = settings;
    chosen.sampleRate = 48000;
    chosen.sampleRateChosen = true;  // VARNEL_SAMPLE_RATE wins
    followAudioServer(chosen);
    EXPECT_EQ(chosen.sampleRate, 48000);

    std::string error;
    auto output = AudioOutput::open(settings, nullptr, error);
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(output->sampleRate(), 44100);
    // jack_lsp -c: each port, then the ports it is connected to, indented.
    std::string connections;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        pid_t listing = spawn(*lsp, {"-c"}, dir / "ports.txt");
        ASSERT_GT(listing, 0);
        int status = 0;
        ::waitpid(listing, &status, 0);
        std::ifstream in(dir / "ports.txt");
        connections.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } while (connections.find("varnel-keyboard:right\n   system:playback_2") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline && (std::this_thread::sleep_for(50ms), true));
    EXPECT_NE(connections.find("varnel-keyboard:left\n   system:playback_1"), std::string::npos) << connections;
    EXPECT_NE(connections.find("varnel-keyboard:right\n   system:playback_2"), std::string::npos) << connections;

    output.reset();  // its client leaves before the server goes
}

// Sources that linger in hasLateSound() (as a preempted stream thread would) and note when
// one is asked after the output said it was done with it. What each has been through is
// kept outside it: a freed source's memory soon holds the next one.
constexpr int kRounds = 200;
std::array<std::atomic<bool>, kRounds> detachReturned{};
std::atomic<int> askedAfterDetach{0};

class LingeringSource final : public AudioSource {
public:
    explicit LingeringSource(int round) : round_(round) {}
    void addTo(float*, float*, int, std::int64_t) override {}
    bool hasLateSound() const override {
        const int round = round_;
        const auto until = std::chrono::steady_clock::now() + 1ms;
        while (std::chrono::steady_clock::now() < until) {}
        if (detachReturned[static_cast<std::size_t>(round)].load()) askedAfterDetach.fetch_add(1);
        return round_ < 0;  // freed memory, once detach() has let the caller delete it
    }

private:
    int round_;
};

// The stream's thread asks the sources whether they have late sound each time it is woken;
// detach() must not return while it may still be asking the source being detached, which
// its caller frees next (BuiltInSynth::release, the media player's session).
TEST_F(SoundServer, NoSourceIsAskedForLateSoundOnceDetachReturned) {
    SoundSettings settings = varnel::testing::withTestSoundFont(SoundSettings::fromEnvironment());
    ASSERT_EQ(settings.audioDriver, "pulseaudio");
    std::string error;
    const std::shared_ptr<AudioOutput> out = AudioOutput::open(settings, nullptr, error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(out->rewrites());
    for (auto& returned : detachReturned) returned = false;
    askedAfterDetach = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto* source = new LingeringSource(round);
        ASSERT_TRUE(out->attach(source));
        const auto until = std::chrono::steady_clock::now() + 2ms;
        while (std::chrono::steady_clock::now() < until) {
            out->wake();
            std::this_thread::sleep_for(100us);
        }
        out->wake();
        std::this_thread::sleep_for(300us);  // the stream's thread is now most likely asking
        out->detach(source);
        detachReturned[static_cast<std::size_t>(round)] = true;
        delete source;
    }
    EXPECT_EQ(askedAfterDetach.load(), 0) << "a source was asked after detach() had returned";
}

}  // namespace
}  // namespace varnel::sound
