#include "platform/qt/qt_timer_driver.h"

namespace varnel::qt {

QtTimerDriver::QtTimerDriver(TimerScheduler& scheduler, const Clock& clock) : scheduler_(scheduler), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        scheduler_.runDue();
        rearm();
    });
    scheduler_.onScheduleChanged = [this] { rearm(); };
    rearm();
}

void QtTimerDriver::rearm() {
    const auto due = scheduler_.nextDueUs();
    if (!due) {
        timer_.stop();
        return;
    }
    // Qt's timers count whole milliseconds; rounding up never fires before the due time,
    // and a wake-up a fraction early simply finds nothing due and re-arms for the rest.
    const std::int64_t waitUs = *due - clock_.nowUs();
    const int waitMs = waitUs <= 0 ? 0 : static_cast<int>((waitUs + 999) / 1000);
    timer_.start(waitMs);
}

}  // namespace varnel::qt
