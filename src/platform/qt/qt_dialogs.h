// The standard dialogs drawn by Qt. Each runs its own nested event loop, so the
// program's timers keep ticking while it is open.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/dialogs.h"

namespace varnel::qt {

class QtDialogs final : public Dialogs {
public:
    // `owner` returns the window the dialogs belong to (may be null).
    explicit QtDialogs(std::function<QWidget*()> owner) : owner_(std::move(owner)) {}

    MessageResult messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                             const std::string& title) override;
    std::optional<std::string> fileDialog(const FileDialogRequest& request) override;
    std::optional<int> inputNumber(const std::string& prompt, const std::string& title, int initial) override;

    // "MIDI文本文件|*.txt|*.mid|*.mid" -> "MIDI文本文件 (*.txt);;*.mid (*.mid)".
    static QString qtFilter(const std::string& filter);

private:
    std::function<QWidget*()> owner_;
};

}  // namespace varnel::qt
