// The standard dialogs: message box, file dialog, whole-number input box. Each call is
// modal: the Qt layer runs a nested event loop, so timers keep ticking while it waits;
// the virtual-time platform answers from a script.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnel {

enum class MessageIcon { None = 0, Error = 16, Question = 32, Warning = 48, Information = 64 };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageResult { Ok, Cancel, Yes, No };

struct FileDialogRequest {
    enum class Kind { Open, Save } kind = Kind::Open;
    std::string title;
    // Filter in the "name|pattern|name|pattern" form, for example "MIDI文本文件|*.txt|*.mid|*.mid".
    std::string filter;
    std::string fileName;          // the name shown at the start
    std::string defaultExtension;  // appended by the dialog to a name typed without one, if set
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageResult messageBox(const std::string& text, MessageIcon icon,
                                     MessageButtons buttons = MessageButtons::Ok, const std::string& title = {}) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> fileDialog(const FileDialogRequest& request) = 0;
    virtual std::optional<int> inputNumber(const std::string& prompt, const std::string& title, int initial) = 0;
};

}  // namespace varnel
