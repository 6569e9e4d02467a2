// The shell's own texts and addresses: the tray, the menu, the auxiliary windows.
//
// The maker's site and mail box are placeholders under a reserved name that can never
// reach anybody else's host; a packager puts the real ones here.
#pragma once

namespace varnel::shell {

inline constexpr const char* kWebSite = "https://www.varnel.example.org/";
inline constexpr const char* kWebSiteShown = "www.varnel.example.org";
inline constexpr const char* kMailAddress = "qin@example.org";

inline constexpr const char* kTrayTip = "单击显示 Varnel电子琴";

// Start-up without a notification area keeps the window shown; the line says why.
inline constexpr const char* kNoTrayNotice =
    "varnel: this desktop has no notification area (system tray), so the window starts shown "
    "instead of hidden behind a tray icon; the README says how to get one.";

// splashWindow
inline constexpr const char* kSplashWelcome = "Varnel网欢迎您的光临！";
inline constexpr const char* kSplashName = "Varnel电子琴";
// A window without a title bar still has a name in task bars and window lists.
inline constexpr const char* kSplashTitle = "Varnel电子琴";

// aboutWindow
inline constexpr const char* kAboutTitle = "关于 Varnel漂亮电子琴";
inline constexpr const char* kAboutSiteName = "Varnel网";
inline constexpr const char* kAboutProgramName = "软件名称： Varnel电子琴";
inline constexpr const char* kAboutVersion = "当前版本： 1.68";
inline constexpr const char* kAboutRights = "版权所有： Varnel工作室";
inline constexpr const char* kAboutHomePage = "软件主页：";
inline constexpr const char* kAboutMail = "电子邮箱： ";
inline constexpr const char* kAboutSignature = "弹出好心情";

// recommendWindow
inline constexpr const char* kRecommendTitle = "把Varnel电子琴 推荐给好友";
inline constexpr const char* kRecommendText =
    "请复制下面的文字，用聊天工具或电子邮件发给您的好友：\n"
    "\n"
    "朋友你好！推荐你一款漂亮的电子琴软件：Varnel电子琴。61个琴键，用电脑键盘或鼠标就能弹奏，"
    "还能录音、保存和播放乐曲，音色丰富，声音动听。琴面上能放自己的照片和祝福的话，"
    "送给亲友别有心意。快到Varnel网下载吧！";

// The help message
inline constexpr const char* kHelpTitle = "温馨提示！";
inline constexpr const char* kHelpText =
    "1. 正在播放乐曲时想把电子琴藏起来，请用右键单击托盘图标，再用左键单击“隐藏主窗口”。"
    "隐藏不会打扰您正在做的事。\n"
    "\n"
    "2. "
    "您可以把自己或家人的照片（动画图片也可以）放进琴面上的相框里。用任何截图或照片工具截取一张和相框一样大的图片就行。"
    "\n"
    "\n"
    "3. 您可以在琴面上写下留言和祝福：在文字框里输入文字，用空格键把它移到合适的位置，"
    "然后把鼠标移到文字框的紧后面，单击那里的保存按钮（它是看不见的）。\n"
    "\n"
    "4. 您可以把这个电子琴当作礼物送给亲朋好友。Varnel网上还有图片模板和近200条祝福语。";

}  // namespace varnel::shell
