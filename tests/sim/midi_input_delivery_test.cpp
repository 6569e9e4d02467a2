// The hand-over of input events to the user-interface thread: batches, order through a
// nested event loop, the latest controller value, the limits that keep a flood harmless.
#include "sound/midi_input_delivery.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/sim_platform.h"

namespace varnel::sound {
namespace {

using Kind = MidiInputEvent::Kind;

MidiInputEvent on(std::uint8_t note, std::uint8_t source = 0) { return {Kind::NoteOn, source, 0, note, 100}; }
MidiInputEvent off(std::uint8_t note, std::uint8_t source = 0) { return {Kind::NoteOff, source, 0, note, 0}; }
MidiInputEvent cc(std::uint8_t number, std::uint8_t value, std::uint8_t source = 0) {
    return {Kind::Control, source, 0, number, value};
}

struct Fixture {
    sim::SimUiThread ui;
    sim::VirtualClock clock;
    std::vector<MidiInputEvent> got;
    std::function<void(const MidiInputEvent&)> also;
    MidiInputDelivery delivery{ui, clock, [this](const MidiInputEvent& e) {
                                   got.push_back(e);
                                   if (also) also(e);
                               }};
};

TEST(MidiInputDelivery, BatchesOfAtMost256ThenTheWindowGetsItsTurn) {
    Fixture f;
    for (int i = 0; i < 600; ++i) f.delivery.push(i % 2 ? off(60) : cc(1, static_cast<std::uint8_t>(i % 128)));
    // Events from a thread post one drain, however many there are.
    EXPECT_EQ(f.ui.runPending(), 3u);  // 256 + 256 + 88
    EXPECT_EQ(f.got.size(), 600u);
    EXPECT_EQ(f.delivery.queued(), 0u);
    f.delivery.push(off(61));
    EXPECT_EQ(f.ui.runPending(), 1u);
}

TEST(MidiInputDelivery, ANestedEventLoopInsideAHandlerKeepsTheOrder) {
    Fixture f;
    bool nested = false;
    f.also = [&](const MidiInputEvent& e) {
        if (e.data1 != 60 || nested) return;
        nested = true;
        // A message box: the event loop runs inside the handler, and more arrives meanwhile.
        f.delivery.push(off(62));
        f.ui.runPending();
        EXPECT_EQ(f.got.size(), 1u) << "an event was delivered inside the handler of the one before";
    };
    f.delivery.push(on(60));
    f.delivery.push(off(60));
    f.ui.runPending();
    ASSERT_EQ(f.got.size(), 3u);
    EXPECT_EQ(f.got[0], on(60));
    EXPECT_EQ(f.got[1], off(60));
    EXPECT_EQ(f.got[2], off(62));
}

TEST(MidiInputDelivery, OnlyTheLatestValueOfAControllerWaiting) {
    Fixture f;
    for (std::uint8_t v = 0; v < 100; ++v) f.delivery.push(cc(1, v));
    f.delivery.push({Kind::PitchBend, 0, 0, 0, 10});
    f.delivery.push({Kind::PitchBend, 0, 0, 0, 20});
    f.delivery.push({Kind::PitchBend, 0, 1, 0, 30});  // another channel
    f.delivery.push(cc(64, 127));
    f.delivery.push(cc(64, 0));  // the pedal: every change counts
    f.delivery.push(cc(1, 5));
    f.ui.runPending();
    const std::vector<MidiInputEvent> expected = {
        cc(1, 99), {Kind::PitchBend, 0, 0, 0, 20}, {Kind::PitchBend, 0, 1, 0, 30}, cc(64, 127), cc(64, 0), cc(1, 5)};
    EXPECT_EQ(f.got, expected);
}

TEST(MidiInputDelivery, ThreeQuartersFullTakesOnlyReleasesAndFullGivesTheSourceUp) {
    Fixture f;
    constexpr std::size_t kFull = MidiInputDelivery::kCapacity;
    // A window that does not answer: nothing is drained while the sender floods.
    for (std::size_t i = 0; i < kFull / 4 * 3; ++i) f.delivery.push(cc(static_cast<std::uint8_t>(1 + i % 2), 1));
    f.delivery.push(on(70));  // dropped
    f.delivery.push(cc(1, 2));
    f.delivery.push(cc(64, 0));  // releases still go in
    f.delivery.push(off(70));
    f.delivery.push({Kind::Reset, 0});
    f.delivery.push(cc(123, 0));
    EXPECT_EQ(f.delivery.queued(), kFull / 4 * 3 + 4);
    while (f.delivery.queued() < kFull) f.delivery.push(off(71));
    f.delivery.push(off(72, 0));
    f.delivery.push(off(72, 0));
    f.delivery.push(off(72, 1));
    EXPECT_EQ(f.delivery.queued(), kFull + 2);  // one SourceLost for each source
    f.ui.runPending();
    ASSERT_EQ(f.got.size(), kFull + 2);
    EXPECT_EQ(f.got[kFull], (MidiInputEvent{Kind::SourceLost, 0}));
    EXPECT_EQ(f.got[kFull + 1], (MidiInputEvent{Kind::SourceLost, 1}));
    EXPECT_EQ(std::count(f.got.begin(), f.got.end(), on(70)), 0);
    // Room again: the source plays on.
    f.got.clear();
    f.delivery.push(on(60));
    f.ui.runPending();
    EXPECT_EQ(f.got, std::vector<MidiInputEvent>{on(60)});
}

// The sostenuto and hold 2 pedals let up are releases, taken in when the queue is 3/4 full:
// dropped, they left what the pedal held sounding.
TEST(MidiInputDelivery, APedalLetUpIsAReleaseWhenTheQueueIsThreeQuartersFull) {
    constexpr std::size_t kFull = MidiInputDelivery::kCapacity;
    Fixture g;
    for (std::size_t i = 0; i < kFull / 4 * 3; ++i) g.delivery.push(cc(static_cast<std::uint8_t>(1 + i % 2), 1));
    g.delivery.push(cc(66, 0));
    g.delivery.push(cc(69, 0));
    g.delivery.push(cc(66, 127));  // a pedal going down is not
    g.ui.runPending();
    EXPECT_EQ(std::vector<MidiInputEvent>(g.got.end() - 2, g.got.end()), (std::vector<MidiInputEvent>{cc(66, 0), cc(69, 0)}));
}

TEST(MidiInputDelivery, AThousandNotesASecondPerSourceAndABurstOfAHundred) {
    Fixture f;
    f.clock.set(1'000'000);
    // A burst: 150 notes at the same instant, from two sources.
    for (int i = 0; i < 150; ++i) {
        f.delivery.push(on(60, 0));
        f.delivery.push(on(60, 1));
    }
    f.ui.runPending();
    EXPECT_EQ(std::count(f.got.begin(), f.got.end(), on(60, 0)), 100);
    EXPECT_EQ(std::count(f.got.begin(), f.got.end(), on(60, 1)), 100);
    // Then 5000 notes a second for a second: a thousand go through.
    f.got.clear();
    for (int i = 0; i < 5000; ++i) {
        f.clock.set(f.clock.nowUs() + 200);
        f.delivery.push(on(61));
        f.delivery.push(off(61));
        if (i % 100 == 0) f.ui.runPending();
    }
    f.ui.runPending();
    const auto notes = std::count(f.got.begin(), f.got.end(), on(61));
    EXPECT_GE(notes, 1000);
    EXPECT_LE(notes, 1001);
    EXPECT_EQ(std::count(f.got.begin(), f.got.end(), off(61)), 5000);
}

TEST(MidiInputDelivery, NothingRunsOnceItIsGone) {
    sim::SimUiThread ui;
    sim::VirtualClock clock;
    int delivered = 0;
    {
        MidiInputDelivery delivery(ui, clock, [&](const MidiInputEvent&) { ++delivered; });
        delivery.push(on(60));
    }
    ui.runPending();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace varnel::sound
