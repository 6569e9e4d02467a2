// The tray and the desktop on Qt: QSystemTrayIcon with its context menu, QDesktopServices
// for addresses.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include "platform/desktop.h"
#include "platform/qt/picture_store.h"
#include "platform/tray.h"

namespace varnel::qt {

// The menu is the icon's context menu: a tray that speaks D-Bus (StatusNotifierItem:
// Xfce's panel with a session bus, KDE Plasma, GNOME's AppIndicator extension) reads it
// from there and draws it itself, and on an embedded icon (XEmbed) Qt pops it up at the
// press. Clicks and chosen items reach the handlers through the event loop, never from
// inside Qt's handling of the icon's or the menu's own events: a handler that waits for
// a window and, meanwhile, takes the icon away must not return into a deleted icon.
class QtTray final : public QObject, public Tray {
public:
    explicit QtTray(PictureStore& pictures) : pictures_(pictures) {}
    ~QtTray() override;

    bool systemHasTray() const override;
    void setMenu(const std::vector<std::string>& items) override;
    void placeIcon(const std::string& picture, const std::string& tip) override;
    void removeIcon() override;
    bool iconPlaced() const override { return icon_ != nullptr; }

    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_.get(); }
    // The tray action of a Qt activation reason: 1 for a click with the left button, 3 for
    // one with the right button, 0 for anything else.
    static int actionOf(QSystemTrayIcon::ActivationReason reason);

private:
    PictureStore& pictures_;
    QPointer<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
};

class QtDesktop final : public Desktop {
public:
    void openUrl(const std::string& url) override;
    void endProcess(int exitCode) override;
    void notice(const std::string& line) override;
    void atEnd(std::function<void()> step) override { endSteps_.push_back(std::move(step)); }
    void runEndSteps() override;

private:
    std::vector<std::function<void()>> endSteps_;
};

}  // namespace varnel::qt
