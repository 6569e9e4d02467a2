#include "platform/qt/qt_ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace varnel::qt {

void QtUiThread::post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the program is ending: nobody is left to show anything
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace varnel::qt
