#include "registry/registry_window.h"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "app/picture_catalog.h"
#include "registry/registry_jobs.h"
#include "registry/registry_texts.h"
#include "shell/shell_texts.h"
#include "shell/tray_menu.h"

namespace varnel::registry {

namespace {

// The body's colours carried into the tool: light captions on the dark graphite.
constexpr Rgb kCaption{224, 236, 244};
constexpr Rgb kTextPanel{24, 30, 42};
constexpr Rgb kText{214, 224, 236};
constexpr Rgb kLink{32, 170, 223};  // the display's blue

Control& label(WindowModel& ui, ControlId parent, const char* name, ControlKind kind, Rect r, const std::string& text,
               Rgb colour) {
    Control& c = ui.create(parent, name, kind, r);
    c.setFont({"宋体", 12, false});
    c.setColours(std::nullopt, colour);
    c.setCaption(text);
    return c;
}

Control& createWindow(App& app) {
    namespace pic = pictures;
    WindowModel& ui = app.ui();
    Control& w = ui.createWindow(kWindowName, {0, 0, 478, 449}, kWindowTitle);
    w.setPicture(std::string(pic::registryBackground));
    const ControlId id = w.id();

    Control& text = ui.create(id, "备份窗口", ControlKind::MultiLineEdit, {9, 9, 453, 318});
    text.setFont({"宋体", 12, false});
    text.setColours(kTextPanel, kText);
    text.setCaption(kExplanation);

    // The group's controls are placed inside it.
    const ControlId group = ui.create(id, "分组框1", ControlKind::GroupBox, {9, 330, 453, 78}).id();
    Control& backup = ui.create(group, "按钮_备份注册表", ControlKind::PictureButton, {6, 15, 90, 21});
    backup.setPicture(std::string(pic::registryBackupUp));
    backup.setPressedPicture(std::string(pic::registryBackupDown));
    Control& restore = ui.create(group, "按钮_恢复注册表", ControlKind::PictureButton, {6, 48, 90, 21});
    restore.setPicture(std::string(pic::registryRestoreUp));
    restore.setPressedPicture(std::string(pic::registryRestoreDown));
    // The animation is larger than its box: centred, the box shows its middle, where the
    // picture generator draws the turning ring.
    Control& waiting = ui.create(group, "图片框_备份等待", ControlKind::PictureBox, {105, 24, 24, 33});
    waiting.setPicture(std::string(pic::registryWaiting));
    waiting.setDisplayMode(2);
    label(ui, group, "标签_说明", ControlKind::TransparentLabel, {147, 27, 303, 15}, kInitialStatus, kCaption);
    label(ui, group, "透明标签2", ControlKind::TransparentLabel, {147, 54, 138, 18}, kHelpCaption, kCaption);
    Control& link = label(ui, group, "超级链接框1", ControlKind::Hyperlink, {276, 54, 93, 15}, kLinkCaption, kLink);
    link.setTag(shell::kWebSite);
    ui.create(id, "通用对话框_注册表文件", ControlKind::FileDialog, {});

    backup.onClick = [&app](Control&) { backupClicked(app); };
    restore.onClick = [&app](Control&) { restoreClicked(app); };
    link.onClick = [&app](Control& c) { shell::activateHyperlink(app, c); };
    // Closing does not wait for a running job: it finishes on its own and still says how it
    // went. mainWindow comes back only where no tray icon could bring it back.
    w.onClose = [&app] {
        if (!shell::systemHasTray(app)) shell::showMainWindow(app);
    };
    return w;
}

RegistryJob& job(App& app) {
    if (!app.registryJob) app.registryJob = std::make_shared<RegistryJob>();
    return *app.registryJob;
}

void startJob(App& app, void (*body)(const JobServices&, const std::string&, const ToUi&)) {
    RegistryJob& j = job(app);
    if (j.worker.joinable()) j.worker.join();  // the last job's thread, done with its work
    j.running = true;
    j.status.clear();
    setJobButtonsEnabled(app, false);
    showWaitingPicture(app, true);

    // Steps posted by a job whose App has gone (the program ended meanwhile) do not run.
    const std::weak_ptr<RegistryJob> alive = app.registryJob;
    ToUi toUi = [&app, &uiThread = app.sys.uiThread, alive](std::function<void(App&)> step) {
        uiThread.post([&app, alive, step = std::move(step)] {
            if (alive.lock()) step(app);
        });
    };
    const JobServices services{app.sys.processes, app.sys.archive, app.sys.tempFolder};
    auto finished = std::make_shared<std::promise<void>>();
    j.finished = finished->get_future().share();
    try {
        j.worker = std::thread([body, services, file = app.g.backupFileName, toUi = std::move(toUi), finished] {
            body(services, file, toUi);
            finished->set_value();
        });
    } catch (const std::system_error& e) {
        app.sys.dialogs.messageBox(std::string("无法开始：") + e.what(), MessageIcon::Warning, MessageButtons::Ok,
                                   kToolMessageCaption);
        showWaitingPicture(app, false);
        endJob(app);
    }
}

// The file dialog keeps its file name (the caption) and its default extension (the tag)
// from one use to the next while the window is open.
std::optional<std::string> askFile(App& app, FileDialogRequest request) {
    Control* dialog = findInToolWindow(app, "通用对话框_注册表文件");
    if (!dialog) return std::nullopt;
    if (request.kind == FileDialogRequest::Kind::Open) {
        request.fileName = dialog->caption();
        request.defaultExtension = dialog->tag();
    } else {
        dialog->setCaption(request.fileName);
        dialog->setTag(request.defaultExtension);
    }
    auto chosen = app.sys.dialogs.fileDialog(request);
    if (chosen && (dialog = findInToolWindow(app, "通用对话框_注册表文件"))) dialog->setCaption(*chosen);
    return chosen;
}

}  // namespace

void attachRegistryToolHandlers(App& app) {
    app.main("超级按钮1").onClick = [&app](Control&) { openRegistryTool(app); };
    // However the program ends, no editor is left running and no registry lies unpacked.
    app.sys.desktop.atEnd([&app] { endForExit(app); });
}

ControlId openRegistryTool(App& app) {
    if (Control* open = app.ui().findWindow(kWindowName)) return open->id();
    if (Control* main = app.ui().find(app.mainWindow)) main->setVisible(false);
    Control& w = createWindow(app);
    const ControlId id = w.id();
    if (jobRunning(app)) {
        // A job started from an earlier window is still at work.
        setJobButtonsEnabled(app, false);
        if (!app.registryJob->status.empty()) setStatus(app, app.registryJob->status);
    }
    app.ui().showModal(id);
    return id;
}

void backupClicked(App& app) {
    if (jobRunning(app)) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = kBackupDialogTitle;
    request.filter = kFileFilter;
    request.fileName = defaultBackupFileName(app);
    request.defaultExtension = kExtension;
    const auto chosen = askFile(app, request);
    if (!chosen || jobRunning(app)) return;
    if (isScratchPlace(app, *chosen)) {
        // The job would pack the scratch file into itself and then delete it as scratch.
        app.sys.dialogs.messageBox(std::string(kScratchTarget) + "\n" + *chosen, MessageIcon::Warning,
                                   MessageButtons::Ok, kToolMessageCaption);
        return;
    }
    app.g.backupFileName = *chosen;
    startJob(app, runRegistryBackup);
}

void restoreClicked(App& app) {
    if (jobRunning(app)) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = kRestoreDialogTitle;
    request.filter = kFileFilter;
    const auto chosen = askFile(app, request);
    if (!chosen || jobRunning(app)) return;
    app.g.backupFileName = *chosen;
    startJob(app, runRegistryRestore);
}

std::string defaultBackupFileName(App& app) {
    const DateTime now = app.sys.calendar.now();
    std::string date;
    if (const auto lunar = app.sys.calendar.lunarDate(now)) {
        date = lunarDateText(*lunar, kDatePattern);
    } else {
        // Without the lunar calendar, the plain date keeps the names in order all the same.
        date = std::to_string(now.year) + "-" + std::to_string(now.month) + "-" + std::to_string(now.day) + " ";
    }
    return date + timeOfDayText(now) + "." + kExtension;
}

bool isScratchPlace(App& app, const std::string& path) {
    const auto folder = app.sys.tempFolder.path();
    if (!folder) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    // Where the archive would really be written: through symbolic links, even one that
    // points at a file not there yet.
    fs::path written = fs::absolute(fs::path(path), error);
    for (int hops = 0; hops < 40 && fs::is_symlink(written, error); ++hops) {
        const fs::path to = fs::read_symlink(written, error);
        if (error) break;
        written = to.is_absolute() ? to : written.parent_path() / to;
    }
    const fs::path target = fs::weakly_canonical(written, error);
    if (error) return false;
    const fs::path scratchFolder = fs::weakly_canonical(fs::path(*folder), error);
    if (error) return false;
    return target.parent_path() == scratchFolder;
}

bool jobRunning(const App& app) { return app.registryJob && app.registryJob->running; }

Control* findInToolWindow(App& app, const std::string& name) {
    Control* w = app.ui().findWindow(kWindowName);
    return w ? app.ui().find(w->id(), name) : nullptr;
}

void setJobButtonsEnabled(App& app, bool enabled) {
    for (const char* name : {"按钮_备份注册表", "按钮_恢复注册表"})
        if (Control* b = findInToolWindow(app, name)) b->setEnabled(enabled);
}

}  // namespace varnel::registry
