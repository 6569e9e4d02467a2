/*
 * Whenever the schedule changes and after every firing, the single-shot timer is armed for the
 * earliest due time, minus the final stretch; when it fires, the rest is slept before the due
 * timers run.
 */
#include "platform/qt/qt_timer_driver.h"

#include <chrono>
#include <thread>

namespace varnel::qt {

QtTimerDriver::QtTimerDriver(TimerScheduler& scheduler, const Clock& clock) : scheduler_(scheduler), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
    scheduler_.onScheduleChanged = [this] { rearm(); };
    rearm();
}

void QtTimerDriver::fire() {
    if (const auto due = scheduler_.nextDueUs()) {
        const std::int64_t waitUs = *due - clock_.nowUs();
        if (waitUs > 0 && waitUs <= kFinalStretchUs) std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    }
    scheduler_.runDue();
    rearm();
}

void QtTimerDriver::rearm() {
    const auto due = scheduler_.nextDueUs();
    if (!due) {
        timer_.stop();
        return;
    }
    const std::int64_t waitUs = *due - clock_.nowUs();
    // A timer due in 7.5 ms waits (7500 - 2000) / 1000 = 5 ms; one due within 2 ms, or already
    // overdue, waits 0 and fires at the next turn of the loop.
    const int waitMs = waitUs <= kFinalStretchUs ? 0 : static_cast<int>((waitUs - kFinalStretchUs) / 1000);
    timer_.start(waitMs);
}

}  // namespace varnel::qt
