#include "decorations/greeting.h"

#include <unistd.h>

#include "platform/ini_file.h"

namespace varnel::decorations {

namespace {

void saveGreeting(App& app) {
    const std::string& ini = app.g.configFilePath;
    const settings::ConfigFile config = app.config();
    const bool show = app.main("定时文字提醒否").checked();
    files::WriteResult result = config.write(kGreetingSection, "是否文字提醒", show ? "真" : "假");
    if (result.ok) result = config.write(kGreetingSection, "提醒文字", app.main("定时文字框").caption());
    // Success is said only when both settings are really on disk.
    if (result.ok)
        app.sys.dialogs.messageBox("写入保存成功！", MessageIcon::Information, MessageButtons::Ok, "温馨提示！");
    else
        app.sys.dialogs.messageBox("问候语没有保存。\n无法写入设置文件：\n" + ini + "\n" + result.error,
                                   MessageIcon::Error);
    // Every save also clears two scratch files in the settings folder (beside the program
    // for a portable copy); one that is not there, or cannot go, is no matter. Never in an
    // installed program's folder: that belongs to the system, even when running as root.
    const std::string folder = ini.substr(0, ini.find_last_of('/') + 1);
    for (const char* scratch : {"temp.edb", "temp.edt"}) unlink((folder + scratch).c_str());
}

}  // namespace

void loadGreeting(App& app) {
    const settings::ConfigFile ini = app.config();
    if (ini.read(kGreetingSection, "是否文字提醒") != "真") return;
    app.main("定时文字框").setCaption(ini.read(kGreetingSection, "提醒文字"));
}

void attachGreetingHandlers(App& app) {
    app.main("超级保存").onClick = [&app](Control&) { saveGreeting(app); };
}

}  // namespace varnel::decorations
