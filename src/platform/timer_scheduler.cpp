/*
 * Keeps a due time for each timer control with a positive interval, and hears of changes by
 * observing the window model from construction to destruction. controlChanged and
 * controlDestroying keep the table current. A driver asks nextDueUs() when to wake and calls
 * runDue(), which ticks each due timer through WindowModel::tick and then re-arms it. Per-entry
 * flags let a handler change or drop its own timer during its tick. Every change is reported
 * through onScheduleChanged.
 */
#include "platform/timer_scheduler.h"

namespace varnel {

TimerScheduler::TimerScheduler(WindowModel& model, const Clock& clock) : model_(model), clock_(clock) {
    model_.addObserver(this);
}

TimerScheduler::~TimerScheduler() { model_.removeObserver(this); }

void TimerScheduler::controlChanged(Control& c, Property p) {
    // Only interval changes on timer controls affect the schedule.
    if (p != Property::Interval || c.kind() != ControlKind::Timer) return;
    auto it = timers_.find(c.id());
    if (c.interval() <= 0) {
        if (it != timers_.end()) {
            if (it->second.ticking) {
                // The entry stays, still marked as ticking, so a nested runDue() does not pick it.
                // runDue() drops it at the end of the tick because the interval is then zero.
                it->second.setDuringTick = true;  // the end of the tick drops it
            } else {
                timers_.erase(it);
            }
        }
        scheduleChanged();
        return;
    }
    // Milliseconds become microseconds in 64 bits (1500 ms gives 1,500,000 µs), so large intervals
    // do not overflow an int.
    const std::int64_t intervalUs = std::int64_t{c.interval()} * 1000;
    if (it != timers_.end() && it->second.ticking) {
        // Set by its own tick handler: the next period starts at this tick's due time.
        it->second.setDuringTick = true;
        // For example, a tick due at 10,000 µs that fires at 10,400 µs and sets 500 ms gets its
        // next due time at 510,000 µs, not 510,400 µs.
        it->second.dueUs = it->second.tickDueUs + intervalUs;
    } else {
        Entry& e = timers_[c.id()];
        // A new entry, or one not ticking, restarts its period from now.
        e.dueUs = clock_.nowUs() + intervalUs;
        e.setDuringTick = false;
    }
    scheduleChanged();
}

void TimerScheduler::controlDestroying(Control& c) {
    if (timers_.erase(c.id())) scheduleChanged();
}

std::optional<std::int64_t> TimerScheduler::nextDueUs() const {
    std::optional<std::int64_t> best;
    for (const auto& [id, e] : timers_)
        if (!e.ticking && (!best || e.dueUs < *best)) best = e.dueUs;
    return best;
}

int TimerScheduler::runDue() {
    int ran = 0;
    for (;;) {
        // Read again on each pass, since the handlers that ran take time.
        const std::int64_t now = clock_.nowUs();
        ControlId pick = kNoControl;
        std::int64_t pickDue = 0;
        for (const auto& [id, e] : timers_) {
            if (e.ticking || e.dueUs > now) continue;
            // Earliest due time first, with ties going to the smaller id, so the order never
            // depends on the map's iteration order.
            if (pick == kNoControl || e.dueUs < pickDue || (e.dueUs == pickDue && id < pick)) {
                pick = id;
                pickDue = e.dueUs;
            }
        }
        if (pick == kNoControl) return ran;

        Entry& e = timers_[pick];
        e.ticking = true;
        e.tickDueUs = pickDue;
        e.tickFiredUs = now;
        e.setDuringTick = false;
        ++ran;
        model_.tick(pick, pickDue);  // may nest event loops, set intervals, destroy the timer

        // Looked up again because the handler may have destroyed the timer, and controlDestroying
        // then removed its entry.
        auto it = timers_.find(pick);
        if (it == timers_.end()) continue;
        Entry& after = it->second;
        after.ticking = false;
        Control* c = model_.find(pick);
        if (!c || c->interval() <= 0) {
            timers_.erase(it);
            scheduleChanged();
            continue;
        }
        const std::int64_t intervalUs = std::int64_t{c->interval()} * 1000;
        // For example, with a 100 ms interval, a tick due at 1,000,000 µs that fires at 1,030,000
        // µs is next due at 1,100,000 µs.
        if (!after.setDuringTick) after.dueUs = pickDue + intervalUs;
        // A whole interval late: this tick stands for every one that was missed.
        if (after.tickFiredUs - pickDue >= intervalUs) after.dueUs = after.tickFiredUs + intervalUs;
        after.setDuringTick = false;
        scheduleChanged();
    }
}

}  // namespace varnel
