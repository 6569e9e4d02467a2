// The tray and the desktop on Qt: QSystemTrayIcon with a QMenu popped up at the pointer,
// QDesktopServices for addresses.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

#include "platform/desktop.h"
#include "platform/qt/picture_store.h"
#include "platform/tray.h"

namespace varnel::qt {

class QtTray final : public QObject, public Tray {
public:
    explicit QtTray(PictureStore& pictures) : pictures_(pictures) {}
    ~QtTray() override;

    bool systemHasTray() const override;
    void placeIcon(const std::string& picture, const std::string& tip) override;
    void removeIcon() override;
    bool iconPlaced() const override { return icon_ != nullptr; }
    int popUpMenu(const std::vector<std::string>& items) override;

    QSystemTrayIcon* icon() const { return icon_; }
    // The tray action of a Qt activation reason: 1 for a click with the left button, 3 for
    // one with the right button, 0 for anything else.
    static int actionOf(QSystemTrayIcon::ActivationReason reason);

private:
    PictureStore& pictures_;
    QPointer<QSystemTrayIcon> icon_;
    int handlingClick_ = 0;  // inside a handler of the icon's own click
};

class QtDesktop final : public Desktop {
public:
    void openUrl(const std::string& url) override;
    void endProcess(int exitCode) override;
    void notice(const std::string& line) override;
};

}  // namespace varnel::qt
