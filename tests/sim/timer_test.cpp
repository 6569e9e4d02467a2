// The timers of the window model on the virtual clock.
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace varnel {
namespace {

struct Timers : ::testing::Test {
    sim::SimPlatform sim;
    Control& window = sim.ui.createWindow("w", {}, "");
    Control& timer = sim.ui.create(window.id(), "t", ControlKind::Timer, {});
    std::vector<std::int64_t> ticks;
};

TEST_F(Timers, PeriodicTicksKeepTheirPeriodFromTheStart) {
    timer.onTick = [&](Control&) { ticks.push_back(sim.nowMs()); };
    timer.setInterval(100);
    sim.advance(350);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300}));
    timer.setInterval(0);
    sim.advance(500);
    EXPECT_EQ(ticks.size(), 3u);
}

TEST_F(Timers, AnIntervalSetByItsOwnTickCountsFromTheDueTime) {
    // A handler that takes 7 ms and re-arms itself with 30 ms: no lateness accumulates.
    timer.onTick = [&](Control& t) {
        ticks.push_back(sim.nowMs());
        sim.clock.set(sim.clock.nowUs() + 7000);
        t.setInterval(30);
    };
    timer.setInterval(50);
    sim.advance(200);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{50, 80, 110, 140, 170, 200}));
}

TEST_F(Timers, SettingTheIntervalFromOutsideRestartsThePeriod) {
    timer.onTick = [&](Control&) { ticks.push_back(sim.nowMs()); };
    timer.setInterval(100);
    sim.advance(70);
    timer.setInterval(100);  // restart at 70
    sim.advance(150);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{170}));
}

TEST_F(Timers, StoppedByItsOwnTickItStaysStopped) {
    timer.onTick = [&](Control& t) {
        ticks.push_back(sim.nowMs());
        t.setInterval(0);
    };
    timer.setInterval(40);
    sim.advance(500);
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{40}));
}

TEST_F(Timers, AStallLongerThanASecondDoesNotBurst) {
    timer.onTick = [&](Control&) {
        ticks.push_back(sim.nowMs());
        if (ticks.size() == 1) sim.clock.set(sim.clock.nowUs() + 3'000'000);  // the machine stalls 3 s
    };
    timer.setInterval(100);
    sim.advance(3400);
    // One tick at the end of the stall, then the period again from there.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 3100, 3200, 3300, 3400}));
}

TEST_F(Timers, AfterAStallATimerFiresOnceAndGoesOnInTempo) {
    // A 30 ms timer, periodic or re-armed by its own tick as the song clock is, and a stall
    // of the user-interface thread during its first tick.
    struct Case { bool rearmsItself; std::int64_t stallMs; std::vector<std::int64_t> ticks; };
    for (const Case& c : {
             // Less than one interval late: the due-time schedule holds, nothing drifts.
             Case{false, 20, {30, 60, 90, 120}}, Case{true, 20, {30, 60, 90, 120}},
             // A whole interval or more behind: one tick, then the period counts from it.
             Case{false, 250, {30, 280, 310, 340}}, Case{true, 250, {30, 280, 310, 340}},
             Case{true, 30, {30, 60, 90, 120}}}) {
        SCOPED_TRACE(::testing::Message() << "re-arms itself " << c.rearmsItself << ", stall " << c.stallMs);
        sim::SimPlatform s;
        Control& w = s.ui.createWindow("w", {}, "");
        Control& t = s.ui.create(w.id(), "t", ControlKind::Timer, {});
        std::vector<std::int64_t> seen;
        t.onTick = [&](Control& self) {
            seen.push_back(s.nowMs());
            if (seen.size() == 1) s.clock.set(s.clock.nowUs() + c.stallMs * 1000);
            if (c.rearmsItself) self.setInterval(30);
        };
        t.setInterval(30);
        s.advance(c.ticks.back() + 5);
        EXPECT_EQ(seen, c.ticks);
    }
}

TEST_F(Timers, ADestroyedTimerNeverTicks) {
    timer.onTick = [&](Control&) { ticks.push_back(sim.nowMs()); };
    timer.setInterval(10);
    sim.ui.destroy(timer.id());
    sim.advance(100);
    EXPECT_TRUE(ticks.empty());
}

}  // namespace
}  // namespace varnel
