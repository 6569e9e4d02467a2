// Drives the model's timers from the Qt event loop: one precise single-shot QTimer is
// armed for the earliest due time the scheduler knows.
//
// Qt's timers count whole milliseconds and may fire a millisecond or two late, which is
// audible in a fast passage. So the QTimer is armed to wake a little before the due
// time, and the last stretch is slept exactly; the user-interface thread is never held
// for longer than that stretch.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/timer_scheduler.h"

namespace varnel::qt {

class QtTimerDriver final : public QObject {
public:
    static constexpr std::int64_t kFinalStretchUs = 2000;

    QtTimerDriver(TimerScheduler& scheduler, const Clock& clock);

private:
    void rearm();
    void fire();
    TimerScheduler& scheduler_;
    const Clock& clock_;
    QTimer timer_;
};

}  // namespace varnel::qt
