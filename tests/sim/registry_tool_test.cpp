// The registry tool with a stand-in registry editor on the search path: a small script
// that writes a known export for "/e" and keeps what "/s" was given. The jobs run on real
// worker threads and real processes; what they hand to the user-interface thread runs
// when the test runs the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "platform/files.h"
#include "platform/posix/posix_process_runner.h"
#include "registry/registry_jobs.h"
#include "registry/registry_texts.h"
#include "registry/registry_window.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::SimKeyboard;
using testing::TempDir;

std::string readFile(const fs::path& path) {
    return files::readWholeFile(path.string(), 16u << 20).value_or("<missing>");
}
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the editor exports: UTF-16 with a byte-order mark, CR LF, and bytes of every value.
std::string knownExport() {
    std::string text("\xFF\xFE", 2);
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Varnel]\r\n"))
        text += std::string{c, '\0'};
    for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
    return text;
}

struct RegistryTool : ::testing::Test {
    SimKeyboard kb;
    TempDir files;                   // where the user keeps backups
    TempDir scratch;                 // the private temporary-files folder
    TempDir bin;                     // the search path with the stand-in editor
    posix::PosixProcessRunner editor{bin.path.string()};

    void SetUp() override {
        writeFile(bin / "export.reg", knownExport());
        installEditor("");
        kb.sim.tempFolder.folder = scratch.path.string();
        kb.sim.processes.answer = [this](const std::vector<std::string>& args) { return editor.run(args); };
    }

    // The stand-in: each run's arguments go to runs.log, one per line, then a blank line.
    // `before` runs first (a wait, an exit code).
    void installEditor(const std::string& before) {
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (bin / "runs.log") + "'\n"
                                   "echo >> '" + (bin / "runs.log") + "'\n" + before +
                                   "case \"$1\" in\n"
                                   "  /e) cp '" + (bin / "export.reg") + "' \"$2\" ;;\n"
                                   "  /s) cp \"$2\" '" + (bin / "imported.reg") + "' ;;\n"
                                   "esac\n";
        writeFile(bin.path / "regedit", script);
        fs::permissions(bin.path / "regedit", fs::perms::owner_all);
    }
    void removeEditor() { fs::remove(bin.path / "regedit"); }
    std::string runsLog() { return fs::exists(bin.path / "runs.log") ? readFile(bin.path / "runs.log") : ""; }
    std::string scratchFile() { return scratch / registry::kScratchName; }

    ControlId open() { return registry::openRegistryTool(kb.app); }
    Control& tool(const std::string& name) { return *registry::findInToolWindow(kb.app, name); }
    std::string status() { return tool("标签_说明").caption(); }
    bool waitingShown() { return tool("图片框_备份等待").visible(); }
    bool buttonsEnabled() { return tool("按钮_备份注册表").enabled() && tool("按钮_恢复注册表").enabled(); }

    void clickBackup(std::optional<std::string> answer) {
        kb.sim.dialogs.fileAnswers.push_back(std::move(answer));
        kb.sim.ui.click(tool("按钮_备份注册表").id());
    }
    void clickRestore(std::optional<std::string> answer) {
        kb.sim.dialogs.fileAnswers.push_back(std::move(answer));
        kb.sim.ui.click(tool("按钮_恢复注册表").id());
    }
    // Runs what the job hands over until its last step has run.
    void finishJob() {
        ASSERT_TRUE(kb.sim.uiThread.runUntil([this] { return !registry::jobRunning(kb.app); }));
    }
    const std::vector<sim::ShownMessage>& messages() { return kb.sim.dialogs.messages; }
    // An archive made by a backup, of `contents` stored as the scratch file.
    std::string archiveOf(const std::string& contents, const std::string& name = "RegBack.reg") {
        TempDir source;
        writeFile(source / name, contents);
        const std::string rbak = files / "made.rbak";
        EXPECT_TRUE(kb.sim.archive.compress(source / name, rbak).ok);
        return rbak;
    }
};

TEST_F(RegistryTool, OpensOverAHiddenMainWindowWhichStaysHiddenWithATray) {
    kb.app.ui().find(kb.app.mainWindow)->setVisible(true);
    kb.click("超级按钮1");
    Control* w = kb.sim.ui.findWindow(registry::kWindowName);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->modal());
    EXPECT_EQ(w->title(), "注册表备份(重要)");
    EXPECT_EQ(w->geometry().width, 478);
    EXPECT_EQ(w->geometry().height, 449);
    EXPECT_FALSE(kb.app.ui().find(kb.app.mainWindow)->visible());
    EXPECT_EQ(status(), "为了您的系统安全，建议您常备份注册表");
    EXPECT_TRUE(waitingShown());
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(tool("备份窗口").caption().rfind("注册表的概念", 0), 0u);

    kb.sim.ui.close(w->id());
    EXPECT_FALSE(kb.app.ui().find(kb.app.mainWindow)->visible());
}

TEST_F(RegistryTool, WithoutATrayClosingItBringsTheMainWindowBack) {
    kb.sim.tray.hasTray = false;
    kb.sim.ui.close(open());
    EXPECT_TRUE(kb.app.ui().find(kb.app.mainWindow)->visible());
}

TEST_F(RegistryTool, TheLinkGoesToTheProjectsSite) {
    open();
    kb.sim.ui.click(tool("超级链接框1").id());
    ASSERT_EQ(kb.sim.desktop.openedUrls.size(), 1u);
    EXPECT_EQ(kb.sim.desktop.openedUrls[0].rfind("https://www.varnel.example.org/", 0), 0u);
}

TEST_F(RegistryTool, ABackupLeavesExactlyTheChosenArchiveHoldingTheExport) {
    open();
    const std::string target = files / "my backups 'one' $(x).rbak";
    clickBackup(target);
    EXPECT_FALSE(buttonsEnabled());
    EXPECT_TRUE(waitingShown());
    EXPECT_EQ(kb.g.backupFileName, target);
    finishJob();

    EXPECT_EQ(runsLog(), "/e\n" + scratchFile() + "\n\n");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "已经成功压缩备份注册表文件!");
    EXPECT_EQ(messages()[0].title, "压缩备份成功！");
    EXPECT_EQ(messages()[0].icon, MessageIcon::None);
    EXPECT_EQ(status(), "::: 注册表文件压缩备份完成!");
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(buttonsEnabled());

    EXPECT_EQ(listing(files.path), std::vector<std::string>{"my backups 'one' $(x).rbak"});
    EXPECT_TRUE(listing(scratch.path).empty());
    TempDir unpacked;
    const ArchiveResult back = kb.sim.archive.decompress(target, unpacked.path.string());
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.path, unpacked / "RegBack.reg");
    EXPECT_EQ(readFile(back.path), knownExport());
}

TEST_F(RegistryTool, ARestoreImportsTheUnpackedTextByteForByteAndCleansUp) {
    const std::string rbak = archiveOf(knownExport());
    open();
    clickRestore(rbak);
    finishJob();

    EXPECT_EQ(runsLog(), "/s\n" + scratchFile() + "\n\n");
    EXPECT_EQ(readFile(bin.path / "imported.reg"), knownExport());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "成功恢复您的注册表!");
    EXPECT_EQ(messages()[0].title, "恢复注册表成功!");
    EXPECT_EQ(messages()[0].icon, MessageIcon::None);
    EXPECT_EQ(status(), "::: 完成注册表恢复!");
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(listing(scratch.path).empty());
    EXPECT_TRUE(fs::exists(rbak));
}

TEST_F(RegistryTool, AnArchiveNamingAnotherFolderIsImportedFromTheScratchFolderOnly) {
    const std::string rbak = files / "hostile.rbak";
    {
        TempDir source;
        writeFile(source / "x", "payload");
        ASSERT_TRUE(kb.sim.archive.compress(source / "x", rbak).ok);
    }
    // The same bytes, with the stored name swapped for one that climbs out of the folder.
    std::string bytes = readFile(rbak);
    const auto at = bytes.find(std::string("x\0", 2));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 1, "../../escaped.reg");
    writeFile(rbak, bytes);
    open();
    clickRestore(rbak);
    finishJob();

    EXPECT_EQ(runsLog(), "/s\n" + (scratch / "escaped.reg") + "\n\n");
    EXPECT_EQ(readFile(bin.path / "imported.reg"), "payload");
    EXPECT_TRUE(listing(scratch.path).empty());
    EXPECT_FALSE(fs::exists(scratch.path.parent_path() / "escaped.reg"));
}

TEST_F(RegistryTool, APlainTextFileNamedRbakGivesTheUnpackWarningAndNoImport) {
    writeFile(files / "notes.rbak", "Windows Registry Editor Version 5.00\r\n");
    open();
    clickRestore(files / "notes.rbak");
    finishJob();

    EXPECT_EQ(runsLog(), "");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text.rfind("解压缩您的注册表备份文件失败,请检测备份文件是否正确!\n", 0), 0u)
        << messages()[0].text;
    EXPECT_EQ(messages()[0].title, "解压缩注册表备份文件失败");
    EXPECT_EQ(messages()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(status(), "::: 开始解压恢复您的注册表......");  // the status keeps its last text
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(listing(scratch.path).empty());
}

TEST_F(RegistryTool, WithNoEditorABackupStopsSilentlyAndARestoreSaysItFailed) {
    removeEditor();
    open();
    clickBackup(files / "b.rbak");
    finishJob();
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(kb.sim.desktop.notices.size(), 1u);
    EXPECT_NE(kb.sim.desktop.notices[0].find("\"regedit\" was not found"), std::string::npos)
        << kb.sim.desktop.notices[0];
    EXPECT_EQ(status(), "::: 开始备份注册表文件......");
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(listing(files.path).empty());

    const std::string rbak = archiveOf(knownExport());
    clickRestore(rbak);
    finishJob();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text.rfind("恢复注册表失败!\n", 0), 0u) << messages()[0].text;
    EXPECT_NE(messages()[0].text.find("regedit"), std::string::npos);
    // Our words around the editor's name, not the system's English.
    std::string rest = messages()[0].text;
    for (const char* name : {"regedit", "PATH"}) rest.erase(rest.find(name), std::string(name).size());
    EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }), 0)
        << messages()[0].text;
    EXPECT_EQ(messages()[0].title, "恢复失败");
    EXPECT_EQ(messages()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(status(), "::: 完成注册表恢复!");
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(listing(scratch.path).empty());
}

TEST_F(RegistryTool, AnEditorThatReportsFailureMakesNoBackupAndNoSuccess) {
    installEditor("exit 1\n");
    open();
    clickBackup(files / "b.rbak");
    finishJob();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "压缩备份注册表文件失败!\n注册表编辑器报告了错误（退出码 1）");
    EXPECT_EQ(messages()[0].title, "压缩备份失败");
    EXPECT_EQ(messages()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(status(), "::: 注册表文件压缩备份完成!");
    EXPECT_TRUE(listing(files.path).empty());

    clickRestore(archiveOf(knownExport()));
    finishJob();
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1].text, "恢复注册表失败!\n注册表编辑器报告了错误（退出码 1）");
    EXPECT_TRUE(listing(scratch.path).empty());
}

TEST_F(RegistryTool, AFailedCompressionSaysSoAndStillEndsTheBackup) {
    open();
    clickBackup(files / "no such folder/b.rbak");
    finishJob();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text.rfind("压缩备份注册表文件失败!\n", 0), 0u) << messages()[0].text;
    EXPECT_EQ(messages()[0].title, "压缩备份失败");
    EXPECT_EQ(status(), "::: 注册表文件压缩备份完成!");
    EXPECT_TRUE(listing(scratch.path).empty());
    EXPECT_TRUE(listing(files.path).empty());
}

TEST_F(RegistryTool, CancelInEitherDialogStartsNothing) {
    open();
    clickBackup(std::nullopt);
    clickRestore(std::nullopt);
    kb.sim.uiThread.runPending();
    EXPECT_FALSE(registry::jobRunning(kb.app));
    EXPECT_TRUE(kb.sim.processes.runs().empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(kb.g.backupFileName, "");
    EXPECT_EQ(status(), "为了您的系统安全，建议您常备份注册表");
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(RegistryTool, TheDialogsOfferTheLunarDateNameAndRememberTheLastFile) {
    kb.sim.calendar.current = {2023, 3, 22, 21, 4, 59};
    kb.sim.calendar.lunar = LunarDate{40, 2, true, 1};
    open();
    clickBackup(std::nullopt);
    ASSERT_EQ(kb.sim.dialogs.fileRequests.size(), 1u);
    const FileDialogRequest save = kb.sim.dialogs.fileRequests[0];
    EXPECT_EQ(save.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(save.fileName, "癸卯-闰二月-初一 21时04分59秒.rbak");
    EXPECT_EQ(save.defaultExtension, "rbak");
    EXPECT_EQ(save.title, "请输入要保存的注册表备份文件名");
    EXPECT_EQ(save.filter, "注册表备份文件(*.rbak)|*.rbak|所有文件(*.*)|*.*");
    // Every character may stand in a file name on Linux and on Windows.
    EXPECT_EQ(save.fileName.find_first_of("/\\:*?\"<>|"), std::string::npos);

    // The restore dialog starts where the backup's left off: its name, its extension.
    clickRestore(std::nullopt);
    const FileDialogRequest openRequest = kb.sim.dialogs.fileRequests[1];
    EXPECT_EQ(openRequest.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(openRequest.title, "请选择一个注册表备份文件(*.rbak)");
    EXPECT_EQ(openRequest.filter, save.filter);
    EXPECT_EQ(openRequest.fileName, save.fileName);
    EXPECT_EQ(openRequest.defaultExtension, "rbak");
    clickBackup(files / "chosen.rbak");
    finishJob();
    clickRestore(std::nullopt);
    EXPECT_EQ(kb.sim.dialogs.fileRequests.back().fileName, files / "chosen.rbak");

    // Without a lunar date the plain date takes its place.
    kb.sim.calendar.lunar.reset();
    EXPECT_EQ(registry::defaultBackupFileName(kb.app), "2023-3-22 21时04分59秒.rbak");
}

TEST_F(RegistryTool, ClosingTheWindowDuringAJobLetsItFinishAndSayHowItWent) {
    // The editor waits for the test's word before it exports.
    installEditor("while [ ! -e '" + (bin / "go") + "' ]; do sleep 0.01; done\n");
    const ControlId first = open();
    clickBackup(files / "b.rbak");
    ASSERT_TRUE(kb.sim.uiThread.runUntil([this] { return status() == registry::kBackupStarted; }));
    kb.sim.ui.close(first);
    EXPECT_FALSE(kb.app.ui().find(kb.app.mainWindow)->visible());

    // A window opened meanwhile shows the job at work and lets no second one start.
    open();
    EXPECT_FALSE(buttonsEnabled());
    EXPECT_TRUE(waitingShown());
    EXPECT_EQ(status(), "::: 开始备份注册表文件......");
    registry::restoreClicked(kb.app);
    EXPECT_EQ(kb.sim.dialogs.fileRequests.size(), 1u);  // the backup's only
    kb.sim.ui.close(kb.sim.ui.findWindow(registry::kWindowName)->id());

    writeFile(bin.path / "go", "");
    finishJob();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "已经成功压缩备份注册表文件!");
    EXPECT_EQ(kb.sim.processes.runs().size(), 1u);
    EXPECT_EQ(listing(files.path), std::vector<std::string>{"b.rbak"});
    EXPECT_TRUE(listing(scratch.path).empty());
    // The next window starts afresh.
    open();
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(status(), "为了您的系统安全，建议您常备份注册表");
}

TEST_F(RegistryTool, TheProgramEndingDuringAJobWaitsForIt) {
    installEditor("sleep 0.2\n");
    {
        SimKeyboard other;
        other.sim.tempFolder.folder = scratch.path.string();
        other.sim.processes.answer = [this](const std::vector<std::string>& args) { return editor.run(args); };
        registry::openRegistryTool(other.app);
        other.sim.dialogs.fileAnswers.push_back(files / "b.rbak");
        other.sim.ui.click(registry::findInToolWindow(other.app, "按钮_备份注册表")->id());
    }
    // The job finished its file and took its scratch file away; what it had to show did not run.
    EXPECT_EQ(listing(files.path), std::vector<std::string>{"b.rbak"});
    EXPECT_TRUE(listing(scratch.path).empty());
}

// The job exports into the scratch file, packs it into the target and deletes the scratch
// file: with the scratch file as the target, that deleted the backup and said it worked.
TEST_F(RegistryTool, ABackupIntoTheScratchFolderIsRefusedWithTheFileNamed) {
    std::filesystem::create_symlink(scratch.path / registry::kScratchName, files.path / "link.rbak");
    open();
    for (const std::string& target : std::vector<std::string>{scratchFile(), scratch / "mine.rbak", files / "link.rbak"}) {
        SCOPED_TRACE(target);
        kb.sim.dialogs.messages.clear();
        clickBackup(target);
        kb.sim.uiThread.runPending();
        EXPECT_FALSE(registry::jobRunning(kb.app));
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].text, "备份文件不能保存在程序的临时文件夹里，请换一个文件夹：\n" + target);
        EXPECT_EQ(messages()[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(buttonsEnabled());
    }
    EXPECT_TRUE(kb.sim.processes.runs().empty());
    EXPECT_TRUE(listing(scratch.path).empty());
}

// 退出 ends the process at once: the job's editor (and what it started) goes with it, and
// the registry it exported is not left behind in the scratch folder.
TEST_F(RegistryTool, ExitDuringAJobStopsTheEditorAndRemovesTheScratchFile) {
    installEditor("[ \"$1\" = /e ] && cp '" + (bin / "export.reg") + "' \"$2\"\nsleep 30\n");
    kb.sim.processes.onStopAll = [this] { editor.stopAll(); };
    open();
    clickBackup(files / "b.rbak");
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(scratchFile()) && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(scratchFile()));

    kb.click("退出");
    EXPECT_EQ(kb.sim.desktop.exitCode, 0);
    EXPECT_EQ(kb.sim.processes.stops(), 1);
    EXPECT_TRUE(listing(scratch.path).empty());
    EXPECT_TRUE(listing(files.path).empty());  // no backup of a half export
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // not the editor's 30
    EXPECT_FALSE(registry::findInToolWindow(kb.app, "按钮_备份注册表")->enabled());  // the job's end never ran
}

TEST_F(RegistryTool, WithoutAPrivateFolderNothingStartsAndTheUserIsTold) {
    kb.sim.tempFolder.folder.clear();
    open();
    clickBackup(files / "b.rbak");
    finishJob();
    EXPECT_TRUE(kb.sim.processes.runs().empty());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text.rfind("没有可用的临时文件夹，无法开始：\n", 0), 0u) << messages()[0].text;
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_FALSE(waitingShown());
}

}  // namespace
}  // namespace varnel
