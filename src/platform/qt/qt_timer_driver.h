// Drives the model's timers from the Qt event loop: one precise single-shot QTimer is
// armed for the earliest due time the scheduler knows.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/timer_scheduler.h"

namespace varnel::qt {

class QtTimerDriver final : public QObject {
public:
    QtTimerDriver(TimerScheduler& scheduler, const Clock& clock);

private:
    void rearm();
    TimerScheduler& scheduler_;
    const Clock& clock_;
    QTimer timer_;
};

}  // namespace varnel::qt
