#include "platform/qt/qt_tray.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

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

void QtTray::placeIcon(const std::string& picture, const std::string& tip) {
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            const int action = actionOf(reason);
            if (action != 0 && onEvent) {
                auto handler = onEvent;  // the handler may remove the icon
                ++handlingClick_;
                handler(action);
                --handlingClick_;
            }
        });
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
    if (handlingClick_ == 0) {
        icon->hide();
        icon->deleteLater();
        return;
    }
    // Hiding destroys the icon's window at once, and a click on that very window is what
    // brought us here (the menu's 关闭): it goes once that click is handled. If the
    // program ends first, the icon goes with this object.
    QMetaObject::invokeMethod(
        icon,
        [icon] {
            icon->hide();
            icon->deleteLater();
        },
        Qt::QueuedConnection);
}

int QtTray::popUpMenu(const std::vector<std::string>& items) {
    QMenu menu;
    // Its name in window lists (and for whoever looks for it on the screen).
    menu.setWindowTitle(QStringLiteral("菜单"));
    std::vector<QAction*> actions;
    for (const std::string& item : items)
        actions.push_back(item == "-" ? menu.addSeparator() : menu.addAction(QString::fromStdString(item)));
    QAction* chosen = menu.exec(QCursor::pos());
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (chosen && actions[i] == chosen) return static_cast<int>(i);
    return -1;
}

void QtDesktop::openUrl(const std::string& url) {
    // Later, from the event loop: the menu or button that asked has returned by then, and
    // starting a browser never holds the window up. Without a handler nothing happens.
    const QUrl address(QString::fromStdString(url));
    QTimer::singleShot(0, qApp, [address] { QDesktopServices::openUrl(address); });
}

void QtDesktop::endProcess(int exitCode) {
    // What was asked of the window system last (the tray icon's removal) reaches it first.
    QGuiApplication::sync();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

void QtDesktop::notice(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace varnel::qt
