#include "platform/qt/qt_tray.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace varnel::qt {

QtTray::~QtTray() { delete icon_.data(); }

bool QtTray::systemHasTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

int QtTray::actionOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger: return kLeftClick;
        case QSystemTrayIcon::Context: return kRightClick;
        default: return 0;
    }
}

void QtTray::setMenu(const std::vector<std::string>& items) {
    menu_ = std::make_unique<QMenu>();
    // Its name in window lists (and for whoever looks for it on the screen).
    menu_->setWindowTitle(QStringLiteral("菜单"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == "-") {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromStdString(items[i]));
        const int index = static_cast<int>(i);
        connect(
            action, &QAction::triggered, this,
            [this, index] {
                if (!onMenuItem) return;
                auto handler = onMenuItem;  // the handler may end the program
                handler(index);
            },
            Qt::QueuedConnection);
    }
    if (icon_) icon_->setContextMenu(menu_.get());
}

void QtTray::placeIcon(const std::string& picture, const std::string& tip) {
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        connect(
            icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                const int action = actionOf(reason);
                if (!icon_ || action == 0 || !onEvent) return;  // removed meanwhile
                auto handler = onEvent;                         // the handler may remove the icon
                handler(action);
            },
            Qt::QueuedConnection);
        if (menu_) icon_->setContextMenu(menu_.get());
    }
    icon_->setIcon(QIcon(pictures_.pixmap(picture, std::nullopt)));
    icon_->setToolTip(QString::fromStdString(tip));
    icon_->show();
}

void QtTray::removeIcon() {
    if (!icon_) return;
    QSystemTrayIcon* icon = icon_;
    icon_ = nullptr;
    icon->disconnect(this);
    // Nothing of ours runs inside the icon's own event handling (the clicks come queued),
    // so it can go at once.
    icon->hide();
    icon->deleteLater();
    if (menu_) menu_->hide();
}

void QtDesktop::openUrl(const std::string& url) {
    // Later, from the event loop: the menu or button that asked has returned by then, and
    // starting a browser never holds the window up. Without a handler nothing happens.
    const QUrl address(QString::fromStdString(url));
    QTimer::singleShot(0, qApp, [address] { QDesktopServices::openUrl(address); });
}

void QtDesktop::runEndSteps() {
    auto steps = std::exchange(endSteps_, {});
    for (auto& step : steps) step();
}

void QtDesktop::endProcess(int exitCode) {
    runEndSteps();
    // What was asked of the window system last (the tray icon's removal) reaches it first.
    QGuiApplication::sync();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

void QtDesktop::notice(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace varnel::qt
