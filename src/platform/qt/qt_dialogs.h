// The standard dialogs drawn by Qt. Each runs its own nested event loop, so the
// program's timers keep ticking while it is open.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/dialogs.h"
#include "platform/window_model.h"

namespace varnel::qt {

// A dialog is modal to its owner's window only: the owner waits, and the tray icon (a
// window of its own) stays alive, so the keyboard can be shown, or the program closed,
// while a message is up. When the owner is hidden or minimised, the dialog stands in
// the middle of the screen rather than over the place the owner would be.
class QtDialogs final : public Dialogs {
public:
    // `owner` returns the window a dialog opened now belongs to, `titled` the window whose
    // title a message without one of its own carries, the program's main window (either
    // may return null).
    QtDialogs(WindowModel& model, std::function<QWidget*()> owner, std::function<QWidget*()> titled)
        : model_(model), owner_(std::move(owner)), titled_(std::move(titled)) {}

    MessageResult messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                             const std::string& title) override;
    std::optional<std::string> fileDialog(const FileDialogRequest& request) override;
    std::optional<int> inputNumber(const std::string& prompt, const std::string& title, int initial) override;

    // "MIDI文本文件|*.txt|*.mid|*.mid" -> "MIDI文本文件 (*.txt);;*.mid (*.mid)".
    static QString qtFilter(const std::string& filter);
    // The file dialog's first size: wide enough for the columns of its detailed view.
    static constexpr int kFileDialogWidth = 820;
    static constexpr int kFileDialogHeight = 460;

private:
    QWidget* owner() const { return owner_ ? owner_() : nullptr; }
    WindowModel& model_;
    std::function<QWidget*()> owner_, titled_;
};

}  // namespace varnel::qt
