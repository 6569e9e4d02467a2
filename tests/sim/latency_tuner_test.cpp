// The audio buffer's tuning on the virtual clock, against a fake output that runs dry
// once a second whenever its buffer is smaller than what the machine needs right now.
#include "sound/latency_tuner.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/sim/sim_platform.h"

namespace varnel::sound {
namespace {

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;

class MapMemory final : public LatencyMemory {
public:
    std::optional<std::int64_t> recall(const std::string& output) override {
        auto it = kept.find(output);
        return it == kept.end() ? std::nullopt : std::optional(it->second);
    }
    void remember(const std::string& output, std::int64_t us) override {
        kept[output] = us;
        ++writes;
    }
    std::map<std::string, std::int64_t> kept;
    int writes = 0;
};

// An output polled ten times a second, as the real one is.
struct FakeOutput {
    sim::VirtualClock& clock;
    LatencyTuner& tuner;
    int needFrames = 0;  // below this the output runs dry, once a second
    std::uint64_t underruns = 0;
    int largestSeen = 0;

    void run(std::int64_t us) {
        const std::int64_t end = clock.nowUs() + us;
        while (clock.nowUs() < end) {
            clock.set(clock.nowUs() + kSecond / 10);
            if (tuner.frames() < needFrames && clock.nowUs() % kSecond == 0) ++underruns;
            tuner.update(underruns);
            largestSeen = std::max(largestSeen, tuner.frames());
        }
    }
};

LatencyTuner::Options options48k() { return LatencyTuner::Options{}; }  // 256 to 2400 frames at 48 kHz

TEST(LatencyTuner, GrowsUntilTheUnderrunsStopAndRemembersThatSize) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "pulseaudio nullsink", &memory, clock);
    EXPECT_EQ(tuner.frames(), 256);
    FakeOutput out{clock, tuner, 700};
    out.run(30 * kSecond);
    EXPECT_EQ(tuner.frames(), 864);  // 256 -> 384 -> 576 -> 864: the first size above 700
    EXPECT_EQ(out.largestSeen, 864);
    EXPECT_EQ(memory.kept["pulseaudio nullsink"], 18000);  // 864 frames at 48 kHz, in microseconds

    // The next start begins there; another output of the same machine starts afresh.
    LatencyTuner again(options48k(), "pulseaudio nullsink", &memory, clock);
    EXPECT_EQ(again.frames(), 864);
    LatencyTuner other(options48k(), "alsa hw:1", &memory, clock);
    EXPECT_EQ(other.frames(), 256);
}

// An output that writes a key's note over its queue has nothing to gain from a small
// buffer at its first start: it starts at the cap and comes down a step per clean stretch.
TEST(LatencyTuner, AFirstStartHighLearnsItsWayDownAndKeepsWhatHolds) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner::Options options = options48k();
    options.firstFrames = 2400;
    LatencyTuner tuner(options, "out", &memory, clock);
    EXPECT_EQ(tuner.frames(), 2400);
    FakeOutput out{clock, tuner, 700};
    out.run(9 * kMinute);
    EXPECT_EQ(tuner.frames(), 2400);
    EXPECT_EQ(memory.writes, 0) << "nothing is learned yet";
    out.run(21 * kMinute + kSecond);
    EXPECT_EQ(tuner.frames(), 736);  // 2400 -> 1600 -> 1088 -> 736, ten minutes apart
    EXPECT_EQ(out.underruns, 0u) << "coming down, it never ran dry";
    EXPECT_EQ(memory.kept["out"], 15333);
    out.run(10 * kMinute);
    EXPECT_EQ(tuner.frames(), 768) << "below the need it ran dry once and grew back";
    EXPECT_EQ(out.underruns, 1u);

    // What was learned beats the first size; so does the floor.
    EXPECT_EQ(LatencyTuner(options, "out", &memory, clock).frames(), 768);
    options.firstFrames = 100;
    EXPECT_EQ(LatencyTuner(options, "new", &memory, clock).frames(), 256);
}

TEST(LatencyTuner, AStormOfUnderrunsGrowsOneStepAtATime) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "out", &memory, clock);
    EXPECT_EQ(tuner.update(3), 256) << "an output just started is not judged yet";
    clock.set(kSecond);
    // Ten underruns reported together are one stall, not ten.
    EXPECT_EQ(tuner.update(13), 384);
    clock.set(clock.nowUs() + kSecond / 10);
    EXPECT_EQ(tuner.update(20), 384) << "a size just set needs a moment to show what it does";
    clock.set(clock.nowUs() + kSecond);
    EXPECT_EQ(tuner.update(21), 576);
}

TEST(LatencyTuner, OneStallTeachesTheSizeThatRidesItOut) {
    sim::VirtualClock clock;
    LatencyTuner tuner(options48k(), "out", nullptr, clock);
    clock.set(kSecond);
    EXPECT_EQ(tuner.update(0, 960), 256) << "a long wait alone, without a close call or an underrun, changes nothing";
    clock.set(clock.nowUs() + kSecond);
    // The sound server waited 20 ms (960 frames) between two requests: 8/5 of that wait
    // lets the next one pass with no close call.
    EXPECT_EQ(tuner.update(1, 960), 1536);
    clock.set(clock.nowUs() + kSecond / 10);
    EXPECT_EQ(tuner.update(2, 100), 1536) << "just after a change: the old size's underrun";
    clock.set(clock.nowUs() + kSecond / 10);
    EXPECT_EQ(tuner.update(3, 1000), 1600) << "just after a change, but a wait the new size cannot ride out";
    clock.set(clock.nowUs() + kSecond);
    EXPECT_EQ(tuner.update(4, 100), 2400) << "a short wait still grows by half again";

    LatencyTuner slept(options48k(), "out", nullptr, clock);
    clock.set(clock.nowUs() + kSecond);
    EXPECT_EQ(slept.update(1, 60 * 48000), 2400) << "a machine that slept a minute: the cap, no more";
}

TEST(LatencyTuner, StopsGrowingAtTheCap) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "out", &memory, clock);
    FakeOutput out{clock, tuner, 100000};
    out.run(5 * kMinute);
    EXPECT_EQ(tuner.frames(), 2400);
    EXPECT_EQ(out.largestSeen, 2400);
    EXPECT_EQ(memory.kept["out"], 50000);

    // A remembered size beyond the limits (an edited file, another build's limits) is
    // brought back inside them.
    memory.kept["out"] = 10 * kSecond;
    EXPECT_EQ(LatencyTuner(options48k(), "out", &memory, clock).frames(), 2400);
    memory.kept["out"] = 1;
    EXPECT_EQ(LatencyTuner(options48k(), "out", &memory, clock).frames(), 256);
}

TEST(LatencyTuner, ShrinksBackAfterALongCleanStretch) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "out", &memory, clock);
    FakeOutput out{clock, tuner, 1000};  // a busy spell
    out.run(kMinute);
    ASSERT_EQ(tuner.frames(), 1312);  // 864 and half again, rounded up to 32 frames

    out.needFrames = 0;  // the machine is quiet again
    out.run(9 * kMinute);
    EXPECT_EQ(tuner.frames(), 1312) << "nine clean minutes are not yet a long stretch";
    out.run(2 * kMinute);
    EXPECT_EQ(tuner.frames(), 896);
    EXPECT_EQ(memory.kept["out"], 18666);
    out.run(60 * kMinute);
    EXPECT_EQ(tuner.frames(), 256) << "never below the start size";
    EXPECT_EQ(memory.kept["out"], 5333);
}

TEST(LatencyTuner, AShrinkThatBringsUnderrunsBackIsUndoneAndTriedLessOften) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "out", &memory, clock);
    FakeOutput out{clock, tuner, 300};
    out.run(kMinute);
    ASSERT_EQ(tuner.frames(), 384);

    out.run(10 * kMinute + kSecond);  // shrinks to 256, runs dry, grows back at once
    EXPECT_EQ(tuner.frames(), 384);
    const int writes = memory.writes;
    out.run(15 * kMinute);
    EXPECT_EQ(tuner.frames(), 384) << "the next try waits twenty minutes";
    EXPECT_EQ(memory.writes, writes);
    out.run(6 * kMinute);
    EXPECT_EQ(out.underruns, 3u) << "the second try came twenty minutes after the first";
}

TEST(LatencyTuner, APinnedSizeNeverChangesAndIsNotRemembered) {
    sim::VirtualClock clock;
    MapMemory memory;
    memory.kept["out"] = 40000;
    LatencyTuner::Options options = options48k();
    options.pinnedFrames = 256;
    LatencyTuner tuner(options, "out", &memory, clock);
    EXPECT_EQ(tuner.frames(), 256);
    EXPECT_TRUE(tuner.pinned());
    FakeOutput out{clock, tuner, 2000};
    out.run(3 * kMinute);
    EXPECT_EQ(out.largestSeen, 256);
    EXPECT_GT(out.underruns, 100u);
    EXPECT_EQ(memory.kept["out"], 40000);
    EXPECT_EQ(memory.writes, 0);
}

TEST(LatencyTuner, AnOutputThatRefusesTheSizeSetsTheFloor) {
    sim::VirtualClock clock;
    MapMemory memory;
    LatencyTuner tuner(options48k(), "out", &memory, clock);
    tuner.accepted(480);  // its smallest buffer is 10 ms
    FakeOutput out{clock, tuner, 600};
    out.run(kMinute);
    ASSERT_EQ(tuner.frames(), 736);
    out.needFrames = 0;
    out.run(120 * kMinute);
    EXPECT_EQ(tuner.frames(), 480);
}

// A stream with a 10 ms buffer (480 frames at 48 kHz) asked for 120 frames (2.5 ms) at a
// time: it has 7.5 ms to spare, so a wake-up more than 2.5 + 3.75 ms after the last one
// is a close call.
TEST(StallWatch, AWakeUpThatUsedUpHalfTheSpareSoundIsACloseCall) {
    struct Case {
        std::int64_t gapUs;
        bool closeCall;
    };
    for (const Case c : {Case{0, false}, Case{2'500, false}, Case{6'000, false}, Case{6'300, true},
                         Case{9'000, true}, Case{60'000, true}}) {
        StallWatch watch;
        EXPECT_FALSE(watch.piece(1'000'000, 480, 120, 48000));  // nothing to compare the first with
        EXPECT_FALSE(watch.piece(1'002'500, 480, 120, 48000));
        EXPECT_EQ(watch.piece(1'002'500 + c.gapUs, 480, 120, 48000), c.closeCall) << c.gapUs << " us";
    }
    // Nothing is watched until the output knows its sizes, and a stream that does not say
    // how much it asks for is taken to ask for a quarter of its buffer.
    StallWatch watch;
    EXPECT_FALSE(watch.piece(0, 0, 0, 48000));
    EXPECT_FALSE(watch.piece(50'000, 0, 0, 48000));
    EXPECT_FALSE(watch.piece(56'000, 480, 0, 48000));
    EXPECT_TRUE(watch.piece(62'300, 480, 0, 48000));
}

}  // namespace
}  // namespace varnel::sound
