#include "platform/qt/qt_dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>

#include <climits>
#include <memory>
#include <utility>

namespace varnel::qt {

namespace {

// A dialog placed where its user looks: Qt centres it over its owner, which is right
// while the owner is on screen; a hidden or minimised owner has no place on screen (a
// hidden mainWindow sits in the corner), so the dialog takes the middle of the screen.
// This runs after the dialog's own show event, where a message box sizes itself and Qt
// places it over the owner.
template <class Dialog>
class Placed final : public Dialog {
public:
    using Dialog::Dialog;

protected:
    void showEvent(QShowEvent* e) override {
        Dialog::showEvent(e);
        if (e->spontaneous()) return;
        const QWidget* owner = this->parentWidget();
        if (owner && owner->isVisible() && !owner->isMinimized()) return;
        QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        this->move(area.center() - QPoint(this->width() / 2, this->height() / 2));
    }
};

// Runs a dialog made on the heap: its owner may be destroyed while it is open (关闭 from
// the tray takes mainWindow, and its dialogs, with it), which a dialog on the stack would
// not survive. Returns the dialog's result, QDialog::Rejected when it went with its owner
// or with the program.
template <class Dialog>
int run(WindowModel& model, Dialog* dialog, const std::function<void(Dialog&)>& afterwards = {}) {
    QPointer<Dialog> guard(dialog);
    // The box takes the pointer: a press in progress (a knob's drag, a key held with the
    // mouse) ends now, since its button will go up over the box.
    model.endMousePress();
    dialog->setWindowModality(Qt::WindowModal);
    const int result = dialog->exec();
    if (!guard) return QDialog::Rejected;
    if (afterwards) afterwards(*guard);
    delete guard.data();
    return result;
}

}  // namespace

MessageResult QtDialogs::messageBox(const std::string& text, MessageIcon icon, MessageButtons buttons,
                                    const std::string& title) {
    QWidget* parent = owner();
    auto* box = new Placed<QMessageBox>(parent);
    box->setText(QString::fromStdString(text));
    // Without a title of its own a message carries the main window's title, the program's
    // name.
    QString shownTitle = QString::fromStdString(title);
    if (QWidget* titled = titled_ ? titled_() : nullptr; shownTitle.isEmpty() && titled)
        shownTitle = titled->window()->windowTitle();
    if (shownTitle.isEmpty()) shownTitle = QApplication::applicationDisplayName();
    box->setWindowTitle(shownTitle);
    switch (icon) {
        case MessageIcon::Error: box->setIcon(QMessageBox::Critical); break;
        case MessageIcon::Question: box->setIcon(QMessageBox::Question); break;
        case MessageIcon::Warning: box->setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box->setIcon(QMessageBox::Information); break;
        case MessageIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    }
    switch (buttons) {
        case MessageButtons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
        case MessageButtons::OkCancel: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MessageButtons::YesNo: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    switch (run<QMessageBox>(model_, box)) {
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
    auto* dialog = new Placed<QFileDialog>(owner(), QString::fromStdString(request.title));
    dialog->setAcceptMode(request.kind == FileDialogRequest::Kind::Save ? QFileDialog::AcceptSave
                                                                        : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.kind == FileDialogRequest::Kind::Save ? QFileDialog::AnyFile
                                                                      : QFileDialog::ExistingFile);
    if (!request.filter.empty()) dialog->setNameFilter(qtFilter(request.filter));
    if (!request.defaultExtension.empty()) dialog->setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.fileName.empty()) dialog->selectFile(QString::fromStdString(request.fileName));
    // Qt's own dialog opens at 600 pixels, which cuts its size, kind and date columns
    // ("141…MiB", "17 Jun …3:28:08"): wider, and each of those columns as wide as what it
    // shows, the name taking the rest. (A desktop's own dialog has neither.)
    dialog->resize(kFileDialogWidth, kFileDialogHeight);
    auto* view = dialog->findChild<QTreeView*>();
    auto* files = dialog->findChild<QFileSystemModel*>();
    if (view && files) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        // A file's kind and size arrive after its name (Qt looks them up behind the dialog):
        // the columns follow what they hold, once the updates of a moment are in.
        auto fitting = std::make_shared<bool>(false);
        auto fit = [view, fitting] {
            if (std::exchange(*fitting, true)) return;
            QTimer::singleShot(0, view, [view, fitting] {
                *fitting = false;
                for (int column = 1; column < view->header()->count(); ++column) view->resizeColumnToContents(column);
            });
        };
        QObject::connect(files, &QFileSystemModel::directoryLoaded, view, fit);
        QObject::connect(files, &QAbstractItemModel::dataChanged, view, fit);
        QObject::connect(files, &QAbstractItemModel::rowsInserted, view, fit);
    }
    std::optional<std::string> chosen;
    run<QFileDialog>(model_, dialog, [&](QFileDialog& d) {
        if (d.result() == QDialog::Accepted && !d.selectedFiles().isEmpty())
            chosen = d.selectedFiles().front().toStdString();
    });
    return chosen;
}

std::optional<int> QtDialogs::inputNumber(const std::string& prompt, const std::string& title, int initial) {
    auto* input = new Placed<QInputDialog>(owner());
    input->setWindowTitle(QString::fromStdString(title));
    input->setLabelText(QString::fromStdString(prompt));
    input->setInputMode(QInputDialog::IntInput);
    input->setIntRange(INT_MIN, INT_MAX);
    input->setIntStep(1);
    input->setIntValue(initial);
    std::optional<int> value;
    run<QInputDialog>(model_, input, [&](QInputDialog& d) {
        if (d.result() == QDialog::Accepted) value = d.intValue();
    });
    return value;
}

}  // namespace varnel::qt
