#include "platform/qt/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace varnel::qt {

MessageResult QtDialogs::messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                    const std::string& title) {
    QWidget* owner = owner_ ? owner_() : nullptr;
    QMessageBox box(owner);
    box.setText(QString::fromStdString(text));
    // Without a title of its own a message carries its window's title, the program's name.
    QString shownTitle = QString::fromStdString(title);
    if (shownTitle.isEmpty() && owner) shownTitle = owner->window()->windowTitle();
    if (shownTitle.isEmpty()) shownTitle = QApplication::applicationDisplayName();
    box.setWindowTitle(shownTitle);
    switch (icon) {
        case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (buttons) {
        case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok: return MessageResult::Ok;
        case QMessageBox::Yes: return MessageResult::Yes;
        case QMessageBox::No: return MessageResult::No;
        default: return buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Cancel;
    }
}

QString QtDialogs::qtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    return entries.join(QStringLiteral(";;"));
}

std::optional<std::string> QtDialogs::fileDialog(const FileDialogRequest& request) {
    QFileDialog dialog(owner_ ? owner_() : nullptr, QString::fromStdString(request.title));
    dialog.setAcceptMode(request.kind == FileDialogRequest::Kind::Save ? QFileDialog::AcceptSave
                                                                       : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogRequest::Kind::Save ? QFileDialog::AnyFile
                                                                     : QFileDialog::ExistingFile);
    if (!request.filter.empty()) dialog.setNameFilter(qtFilter(request.filter));
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<int> QtDialogs::inputNumber(const std::string& prompt, const std::string& title, int initial) {
    bool ok = false;
    const int value = QInputDialog::getInt(owner_ ? owner_() : nullptr, QString::fromStdString(title),
                                           QString::fromStdString(prompt), initial, INT_MIN, INT_MAX, 1, &ok);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace varnel::qt
