#include "registry/registry_jobs.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/system_error_text.h"
#include "registry/registry_texts.h"
#include "registry/registry_window.h"

namespace varnel::registry {

namespace {

// A file that is not there is no error: both jobs clear the scratch file before they start.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void message(App& app, const std::string& text, MessageIcon icon, const std::string& caption) {
    app.sys.dialogs.messageBox(text, icon, MessageButtons::Ok, caption);
}

// The status line, then (on the user-interface thread) nothing else.
void postStatus(const ToUi& toUi, std::string text) {
    toUi([text = std::move(text)](App& app) { setStatus(app, text); });
}

// Without a private folder the scratch file has no safe place: the job says so and ends.
bool scratchFolder(const JobServices& services, const ToUi& toUi, std::string& folder) {
    std::string why;
    const auto path = services.tempFolder.path(&why);
    if (path) {
        folder = *path;
        return true;
    }
    toUi([why](App& app) {
        message(app, std::string(kNoScratchFolder) + "\n" + why, MessageIcon::Warning, kToolMessageCaption);
        showWaitingPicture(app, false);
        endJob(app);
    });
    return false;
}

std::string editorProblem(const ProcessResult& r) {
    if (!r.started) {
        std::string why = r.error;
        if (r.errorNumber == ENOENT)
            why = "在搜索路径（PATH）上找不到它";
        else if (r.errorNumber != 0)
            why = systemErrorText(r.errorNumber);
        return "注册表编辑器 " + std::string(kEditor) + " 无法启动：" + why;
    }
    return "注册表编辑器报告了错误（退出码 " + std::to_string(r.exitCode) + "）";
}

}  // namespace

void runRegistryBackup(const JobServices& services, const std::string& backupFileName, const ToUi& toUi) {
    std::string folder;
    if (!scratchFolder(services, toUi, folder)) return;
    const std::string scratch = folder + kScratchName;
    removeFile(scratch);
    postStatus(toUi, kBackupStarted);

    const ProcessResult exported = services.processes.run({kEditor, "/e", scratch});
    if (!exported.started) {
        // The window tells nothing but the status line that stays where it is; one line on
        // the error output says why, for whoever started the program from a terminal.
        removeFile(scratch);
        toUi([why = exported.error](App& app) {
            app.sys.desktop.notice("varnel: no registry backup: the registry editor could not be started: " + why);
            showWaitingPicture(app, false);
            endJob(app);
        });
        return;
    }
    ArchiveResult packed;
    if (exported.failed()) {
        // An editor that says it failed has written no whole export: packing what it left
        // would make a backup that restores half a registry.
        packed.error = editorProblem(exported);
    } else {
        postStatus(toUi, kBackupExported);
        packed = services.archive.compress(scratch, backupFileName);
    }
    removeFile(scratch);
    toUi([packed](App& app) {
        if (packed.ok)
            message(app, kBackupSucceeded, MessageIcon::None, kBackupSucceededCaption);
        else
            message(app, std::string(kBackupFailed) + "\n" + packed.error, MessageIcon::Warning, kBackupFailedCaption);
        setStatus(app, kBackupDone);
        showWaitingPicture(app, false);
        endJob(app);
    });
}

void runRegistryRestore(const JobServices& services, const std::string& backupFileName, const ToUi& toUi) {
    std::string folder;
    if (!scratchFolder(services, toUi, folder)) return;
    removeFile(folder + kScratchName);
    postStatus(toUi, kRestoreStarted);

    const ArchiveResult unpacked = services.archive.decompress(backupFileName, folder);
    if (!unpacked.ok) {
        // The registry is not touched; the status line keeps its text.
        toUi([error = unpacked.error](App& app) {
            message(app, std::string(kUnpackFailed) + "\n" + error, MessageIcon::Warning, kUnpackFailedCaption);
            showWaitingPicture(app, false);
            endJob(app);
        });
        return;
    }
    postStatus(toUi, kRestoreUnpacked);
    // The file the archive gave, under the name it stored: the scratch file for our own.
    const ProcessResult imported = services.processes.run({kEditor, "/s", unpacked.path});
    removeFile(unpacked.path);
    toUi([imported](App& app) {
        if (imported.started && !imported.failed())
            message(app, kRestoreSucceeded, MessageIcon::None, kRestoreSucceededCaption);
        else
            message(app, std::string(kRestoreFailed) + "\n" + editorProblem(imported), MessageIcon::Warning,
                    kRestoreFailedCaption);
        setStatus(app, kRestoreDone);
        showWaitingPicture(app, false);
        endJob(app);
    });
}

void endForExit(App& app) {
    RegistryJob* job = app.registryJob.get();
    if (!job || !job->worker.joinable()) return;
    app.sys.processes.stopAll();
    // A stopped editor makes the job end at once; packing or unpacking may take longer
    // and is left to finish (关闭 waits for it, 退出 does not).
    if (job->finished.valid() && job->finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        job->worker.join();
    if (const auto folder = app.sys.tempFolder.path()) removeFile(*folder + kScratchName);
}

void setStatus(App& app, const std::string& text) {
    if (app.registryJob) app.registryJob->status = text;
    if (Control* label = findInToolWindow(app, "标签_说明")) label->setCaption(text);
}

void showWaitingPicture(App& app, bool shown) {
    if (Control* picture = findInToolWindow(app, "图片框_备份等待")) picture->setVisible(shown);
}

void endJob(App& app) {
    if (app.registryJob) {
        app.registryJob->running = false;
        app.registryJob->status.clear();
    }
    setJobButtonsEnabled(app, true);
}

}  // namespace varnel::registry
