// The registry tool's texts: its window, its status line, its dialogs and messages.
#pragma once

namespace varnel::registry {

inline constexpr const char* kWindowName = "registryBackupWindow";
inline constexpr const char* kWindowTitle = "注册表备份(重要)";

// The explanatory text of 备份窗口.
inline constexpr const char* kExplanation =
    "注册表的概念\n"
    "\n"
    "　　注册表是 Windows 的中央数据库，系统和几乎所有程序的设置都记在里面。\n"
    "　　它记着硬件和驱动程序的信息、装了哪些软件、每种文件用哪个程序打开，还有每个用户的桌面和个人习惯。\n"
    "　　Windows 每次启动都要读取注册表，程序运行时也不停地查阅和修改它。\n"
    "　　注册表一旦损坏，轻则程序出错、设置丢失，重则 Windows 根本无法启动。\n"
    "　　病毒和恶意软件常常改写注册表：把自己藏在里面，或者破坏系统的设置。\n"
    "　　正在写注册表时突然断电或死机，写了一半的内容也会让它损坏。\n"
    "　　手工编辑时误删了一个键，或者用了不可靠的清理工具，后果也一样。\n"
    "　　有了备份，出了问题就能把注册表恢复到备份时的样子。\n"
    "　　建议您经常备份：安装或卸载软件、更新驱动程序、修改系统设置之前，都先备份一次。\n"
    "　　备份文件请保存在本电子琴的安装文件夹里，既好找，又不容易被误删。\n"
    "　　恢复会用备份里的内容覆盖现在的设置，请只用您自己做的、确实可靠的备份文件。\n"
    "　　在 Linux 上，本工具备份和恢复的是 Wine 为 Windows 程序保存的注册表。";

inline constexpr const char* kInitialStatus = "为了您的系统安全，建议您常备份注册表";
inline constexpr const char* kHelpCaption = "详细帮助请访问：";
inline constexpr const char* kLinkCaption = "Varnel网";

// The file dialog.
inline constexpr const char* kBackupDialogTitle = "请输入要保存的注册表备份文件名";
inline constexpr const char* kRestoreDialogTitle = "请选择一个注册表备份文件(*.rbak)";
inline constexpr const char* kFileFilter = "注册表备份文件(*.rbak)|*.rbak|所有文件(*.*)|*.*";
inline constexpr const char* kExtension = "rbak";
inline constexpr const char* kDatePattern = "%y-%m-%d ";

// The scratch file in the temporary-files folder, and what the registry editor is called.
inline constexpr const char* kScratchName = "RegBack.reg";
inline constexpr const char* kEditor = "regedit";

// The status line.
inline constexpr const char* kBackupStarted = "::: 开始备份注册表文件......";
inline constexpr const char* kBackupExported = "::: 创建基础备份文件成功,正在压缩备份文件......";
inline constexpr const char* kBackupDone = "::: 注册表文件压缩备份完成!";
inline constexpr const char* kRestoreStarted = "::: 开始解压恢复您的注册表......";
inline constexpr const char* kRestoreUnpacked = "::: 解压缩备份文件成功,正在恢复注册表......";
inline constexpr const char* kRestoreDone = "::: 完成注册表恢复!";

// Messages, with their captions.
inline constexpr const char* kBackupSucceeded = "已经成功压缩备份注册表文件!";
inline constexpr const char* kBackupSucceededCaption = "压缩备份成功！";
inline constexpr const char* kBackupFailed = "压缩备份注册表文件失败!";
inline constexpr const char* kBackupFailedCaption = "压缩备份失败";
inline constexpr const char* kUnpackFailed = "解压缩您的注册表备份文件失败,请检测备份文件是否正确!";
inline constexpr const char* kUnpackFailedCaption = "解压缩注册表备份文件失败";
inline constexpr const char* kRestoreSucceeded = "成功恢复您的注册表!";
inline constexpr const char* kRestoreSucceededCaption = "恢复注册表成功!";
inline constexpr const char* kRestoreFailed = "恢复注册表失败!";
inline constexpr const char* kRestoreFailedCaption = "恢复失败";

// Our own, for what the tool cannot start without: a private folder for the scratch file,
// a thread for the job.
inline constexpr const char* kNoScratchFolder = "没有可用的临时文件夹，无法开始：";
inline constexpr const char* kToolMessageCaption = "注册表备份";
// A backup may not go where the scratch file lives: the job would delete it as scratch.
inline constexpr const char* kScratchTarget = "备份文件不能保存在程序的临时文件夹里，请换一个文件夹：";

}  // namespace varnel::registry
