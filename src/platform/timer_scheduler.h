// Due times of the timer controls of the window model.
//
// A timer whose own tick handler sets its interval counts the next period from the
// tick's due time, not from "now": the song clock re-arms itself with every note, and
// counting from "now" would add each tick's lateness to the rest of the song. A periodic
// timer keeps the same rule. Setting an interval from anywhere else restarts the period
// from now.
//
// A tick never fires twice for one lateness. A tick that comes less than one interval
// late keeps the due-time schedule; one that comes a whole interval or more late (the
// user-interface thread stalled: a swap-in, a slow dialog) fires once and counts its next
// period from the moment it fired, so a song goes on in tempo, late by the stall, instead
// of playing the missed notes as one click.
//
// The scheduler decides *when*; a driver decides how to wait: the Qt layer arms one
// precise QTimer for nextDueUs(), the virtual-time platform moves its clock there.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/window_model.h"

namespace varnel {

class TimerScheduler final : public ModelObserver {
public:
    TimerScheduler(WindowModel& model, const Clock& clock);
    ~TimerScheduler() override;

    // The earliest due time of a running timer, if any.
    std::optional<std::int64_t> nextDueUs() const;
    // Runs every timer that is due at the clock's "now", earliest first, each once.
    // Returns how many ticks ran.
    int runDue();
    // Told whenever the set of due times may have changed (the Qt driver re-arms).
    std::function<void()> onScheduleChanged;

    void controlChanged(Control& c, Property p) override;
    void controlDestroying(Control& c) override;

private:
    struct Entry {
        std::int64_t dueUs = 0;
        std::int64_t tickDueUs = 0;    // due time of the tick now running
        std::int64_t tickFiredUs = 0;  // when that tick began
        bool ticking = false;          // its handler is running
        bool setDuringTick = false;    // its handler set its interval
    };
    void scheduleChanged() {
        if (onScheduleChanged) onScheduleChanged();
    }

    WindowModel& model_;
    const Clock& clock_;
    std::unordered_map<ControlId, Entry> timers_;
};

}  // namespace varnel
