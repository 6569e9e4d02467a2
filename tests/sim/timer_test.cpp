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

TEST_F(Timers, ADestroyedTimerNeverTicks) {
    timer.onTick = [&](Control&) { ticks.push_back(sim.nowMs()); };
    timer.setInterval(10);
    sim.ui.destroy(timer.id());
    sim.advance(100);
    EXPECT_TRUE(ticks.empty());
}

}  // namespace
}  // namespace varnel
