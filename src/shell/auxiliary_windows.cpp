#include "shell/auxiliary_windows.h"

#include "app/picture_catalog.h"
#include "shell/shell_texts.h"
#include "shell/tray_menu.h"

namespace varnel::shell {

namespace {

constexpr Rgb kLightGrey{236, 236, 236};
constexpr Rgb kLinkBlue{16, 92, 178};

// The layout places the windows; the Qt layer centres a window on the screen the first
// time it shows it, so only the sizes matter here.
Control& window(App& app, const char* name, int width, int height, const char* title) {
    return app.ui().createWindow(name, {0, 0, width, height}, title);
}

Control& label(App& app, ControlId parent, const char* name, Rect r, const char* text, FontSpec font,
               ControlKind kind = ControlKind::Label) {
    Control& c = app.ui().create(parent, name, kind, r);
    c.setFont(std::move(font));
    c.setCaption(text);
    return c;
}

Control& hyperlink(App& app, ControlId parent, const char* name, Rect r, const char* shown, std::string address,
                   FontSpec font) {
    Control& c = label(app, parent, name, r, shown, std::move(font), ControlKind::Hyperlink);
    c.setTag(std::move(address));
    c.setColours(std::nullopt, kLinkBlue);
    c.onClick = [&app](Control& link) { activateHyperlink(app, link); };
    return c;
}

// A window already open comes to the front instead of a second one (its opener is still
// waiting for it).
ControlId raise(App& app, Control& window) {
    app.ui().requestFocus(window.id());
    return window.id();
}

}  // namespace

ControlId showSplash(App& app) {
    WindowModel& ui = app.ui();
    Control& w = window(app, "splashWindow", 496, 372, kSplashTitle);
    w.setBorderless(true);
    // The picture fills the window; the picture box shows the same picture over it.
    w.setPicture(std::string(pictures::splash));
    const ControlId id = w.id();

    Control& picture = ui.create(id, "图片框1", ControlKind::PictureBox, {0, 0, 496, 372});
    picture.setPicture(std::string(pictures::splash));
    // Each caption is shown as its picture, the same text drawn in the same face.
    Control& welcome = label(app, picture.id(), "标签1", {126, 1, 364, 49}, kSplashWelcome, {"楷体", 27, true},
                             ControlKind::TransparentLabel);
    welcome.setColours(std::nullopt, Rgb{255, 226, 150});
    welcome.setPicture(std::string(pictures::splashWelcome));
    // The name's line is 48 pixels high (a 42-pixel em in our 楷体); a 48-pixel em would
    // make it 288 pixels wide, and the label cuts it at 254.
    Control& name = label(app, picture.id(), "标签2", {6, 56, 254, 57}, kSplashName, {"楷体", 42, true},
                          ControlKind::TransparentLabel);
    name.setColours(std::nullopt, Rgb{255, 255, 255});
    name.setPicture(std::string(pictures::splashName));

    // Its second counts from when it is on the screen, which is only once the event loop
    // runs after the rest of start-up: counted from here, a slow start ate into it. A
    // desktop that never tells (nothing ever draws it) still sees it go.
    Control& timer = ui.create(picture.id(), "时钟1", ControlKind::Timer, {});
    const ControlId timerId = timer.id();
    timer.onTick = [&app, id](Control&) { app.ui().close(id); };
    timer.setInterval(kSplashUnseenMs);
    w.onShown = [&app, timerId] {
        if (Control* t = app.ui().find(timerId)) t->setInterval(1000);
    };

    w.setVisible(true);
    return id;
}

ControlId openAboutWindow(App& app) {
    WindowModel& ui = app.ui();
    if (Control* open = ui.findWindow("aboutWindow")) return raise(app, *open);
    Control& w = window(app, "aboutWindow", 394, 258, kAboutTitle);
    w.setColours(kLightGrey, std::nullopt);
    w.setPicture(std::string(pictures::aboutBackground));
    const ControlId id = w.id();

    Control& emblem = ui.create(id, "图片框1", ControlKind::PictureBox, {18, 25, 51, 50});
    emblem.setPicture(std::string(pictures::emblem));
    hyperlink(app, id, "超级链接框1", {72, 28, 164, 44}, kAboutSiteName, kWebSite, {"宋体", 35, false});
    const FontSpec text{"宋体", 12, false};
    label(app, id, "标签3", {76, 80, 148, 16}, kAboutProgramName, text);
    label(app, id, "标签2", {76, 100, 148, 16}, kAboutVersion, text);
    label(app, id, "标签1", {75, 120, 149, 16}, kAboutRights, text);
    label(app, id, "标签5", {16, 140, 60, 16}, kAboutHomePage, text);
    hyperlink(app, id, "超级链接框3", {76, 136, 191, 20}, kWebSiteShown, kWebSite, text);
    label(app, id, "标签4", {16, 160, 64, 16}, kAboutMail, text);
    // One point smaller, so the whole address fits the layout's box.
    hyperlink(app, id, "超级链接框2", {80, 160, 106, 16}, kMailAddress, std::string("mailto:") + kMailAddress,
              {"宋体", 11, false});
    Control& close = ui.create(id, "图形按钮1", ControlKind::PictureButton, {76, 180, 88, 28});
    close.setPicture(std::string(pictures::aboutCloseUp));
    close.setPressedPicture(std::string(pictures::aboutCloseDown));
    close.onClick = [&app, id](Control&) { app.ui().close(id); };
    label(app, id, "标签6", {276, 204, 100, 20}, kAboutSignature, {"宋体", 16, true});

    ui.showModal(id);
    return id;
}

ControlId openRecommendWindow(App& app) {
    WindowModel& ui = app.ui();
    if (Control* open = ui.findWindow("recommendWindow")) return raise(app, *open);
    Control& w = window(app, "recommendWindow", 482, 183, kRecommendTitle);
    w.setColours(Rgb{255, 168, 255}, std::nullopt);
    const ControlId id = w.id();

    Control& text = ui.create(id, "编辑框1", ControlKind::MultiLineEdit, {9, 9, 456, 132});
    text.setFont({"宋体", 16, false});
    text.setColours(kLightGrey, Rgb{0, 0, 128});
    text.setCaption(kRecommendText);

    ui.showModal(id);
    return id;
}

void showHelpMessage(App& app) {
    app.sys.dialogs.messageBox(kHelpText, MessageIcon::Information, MessageButtons::Ok, kHelpTitle);
}

}  // namespace varnel::shell
