#include "app/main_window_layout.h"

#include <string>

#include "app/picture_catalog.h"

namespace varnel {

namespace {

constexpr Rgb kBlack{0, 0, 0};

Control& pictureButton(WindowModel& ui, ControlId parent, const std::string& name, Rect r, std::string_view up,
                       std::string_view down = {}) {
    Control& c = ui.create(parent, name, ControlKind::PictureButton, r);
    c.setPicture(std::string(up));
    c.setPressedPicture(std::string(down));
    return c;
}

Control& transparentLabel(WindowModel& ui, ControlId parent, const std::string& name, Rect r,
                          const std::string& caption) {
    Control& c = ui.create(parent, name, ControlKind::TransparentLabel, r);
    c.setCaption(caption);
    c.setFont({"宋体", 12, false});
    c.setColours(std::nullopt, Rgb{224, 236, 244});
    return c;
}

Control& checkBoxButton(WindowModel& ui, ControlId parent, const std::string& name, Rect r,
                        const std::string& caption) {
    Control& c = ui.create(parent, name, ControlKind::CheckBox, r);
    c.setCaption(caption);
    c.setFont({"宋体", 11, false});
    c.setColours(std::nullopt, Rgb{200, 212, 226});
    return c;
}

}  // namespace

Control& createMainWindow(WindowModel& ui) {
    namespace pic = pictures;
    Control& w = ui.createWindow("mainWindow", {0, 0, kMainWindowWidth, kMainWindowHeight}, kMainWindowTitle);
    w.setPicture(std::string(pic::background));
    w.setBorderless(true);
    const ControlId m = w.id();

    // Greeting line and its hidden helpers.
    Control& greeting = ui.create(m, "定时文字框", ControlKind::LineEdit, {147, 24, 453, 12});
    greeting.setFont({"宋体", 12, false});
    greeting.setColours(Rgb{0, 128, 128}, Rgb{255, 255, 0});
    greeting.setCaption("百年合好" + std::string(20, ' ') + "永结同心" + std::string(19, ' ') + "我爱宝宝");
    pictureButton(ui, m, "超级保存", {606, 24, 24, 12}, pic::greetingSave);
    // Checked, so that a saved greeting comes back at the next start.
    checkBoxButton(ui, m, "定时文字提醒否", {126, 27, 0, 9}, "选择框").setChecked(true);

    // Picture frames and their buttons.
    ui.create(m, "图片框2", ControlKind::PictureBox, {30, 48, 81, 81});
    ui.create(m, "图片框3", ControlKind::PictureBox, {666, 48, 81, 81});
    checkBoxButton(ui, m, "选择图片框2背景", {36, 132, 30, 15}, "写入");
    // The "默认" boxes start checked: a click leaves them so, and restores the default picture.
    checkBoxButton(ui, m, "默认背景", {75, 132, 30, 15}, "默认").setChecked(true);
    checkBoxButton(ui, m, "选择图片框3背景", {672, 132, 30, 15}, "写入");
    checkBoxButton(ui, m, "默认背景1", {711, 132, 30, 15}, "默认").setChecked(true);

    // The grilles over the speakers lie above the frames, so they come after them.
    pictureButton(ui, m, "图形按钮1", {40, 59, 76, 75}, pic::grilleLeft);
    pictureButton(ui, m, "图形按钮2", {663, 60, 76, 75}, pic::grilleRight);

    // Volume knobs.
    pictureButton(ui, m, "主音量钮", {185, 96, 17, 26}, pic::knob);
    pictureButton(ui, m, "软件合成器钮", {228, 96, 17, 26}, pic::knob);

    // The two display boards share one place on the plate.
    Control& values = ui.create(m, "音值画板", ControlKind::DrawingBoard, {292, 72, 164, 44});
    values.setColours(kDisplayColour, Rgb{255, 255, 255});
    values.setVisible(false);
    // The numbered notation: a row of digits with rows of dots above (高1, 高2 higher)
    // and below (低1, 低2 lower). Every cell is two characters of a font whose ASCII is
    // of one width, so the dots stand exactly over or under their digits.
    struct NotationRow {
        const char* name;
        Rect r;
        int fontPx;
    };
    for (const NotationRow& row : {NotationRow{"低2", {0, 24, 164, 16}, 13}, NotationRow{"低1", {0, 20, 164, 17}, 13},
                                   NotationRow{"高2", {0, -3, 164, 16}, 13}, NotationRow{"高1", {0, 1, 164, 16}, 13},
                                   NotationRow{"乐谱", {0, 14, 163, 18}, 14}}) {
        Control& label = ui.create(values.id(), row.name, ControlKind::TransparentLabel, row.r);
        label.setFont({"宋体", row.fontPx, false});
        label.setColours(std::nullopt, Rgb{255, 255, 255});
    }
    Control& wave = ui.create(m, "音波画板", ControlKind::DrawingBoard, {292, 72, 164, 44});
    wave.setColours(kDisplayColour, Rgb{255, 255, 255});
    wave.setPen(Rgb{255, 255, 255});
    wave.setVisible(false);

    pictureButton(ui, m, "音波", {363, 122, 23, 23}, pic::ballUp, pic::ballDown);
    pictureButton(ui, m, "音值", {392, 122, 23, 23}, pic::ballUp, pic::ballDown);
    transparentLabel(ui, m, "透明标签1", {309, 144, 24, 12}, "录音");
    transparentLabel(ui, m, "透明标签3", {339, 126, 24, 12}, "音波");
    transparentLabel(ui, m, "透明标签2", {414, 123, 24, 18}, "音值");
    transparentLabel(ui, m, "透明标签5", {411, 144, 27, 12}, "播放");

    pictureButton(ui, m, "录音", {304, 157, 32, 21}, pic::recordUp, pic::recordDown).setToggle(true);
    pictureButton(ui, m, "停止播放", {356, 157, 33, 21}, pic::stopUp, pic::stopDown);
    pictureButton(ui, m, "播放", {406, 157, 33, 21}, pic::playUp, pic::playDown).setToggle(true);

    // Instrument buttons: three columns, four rows, numbered left to right.
    constexpr int columns[3] = {485, 523, 561};
    constexpr int rows[4] = {73, 91, 109, 128};
    for (int n = 1; n <= pic::kInstrumentButtons; ++n) {
        const int col = (n - 1) % 3, row = (n - 1) / 3;
        const std::string number = std::to_string(n);
        pictureButton(ui, m, "效果" + number, {columns[col], rows[row], 33, 17}, "instrument" + number + "Up",
                      "instrument" + number + "Down");
    }

    pictureButton(ui, m, "图形按钮4", {191, 158, 46, 22}, pic::settingsUp, pic::settingsDown);
    pictureButton(ui, m, "图形按钮3", {513, 158, 46, 22}, pic::settingsUp, pic::settingsDown);
    pictureButton(ui, m, "超级按钮1", {102, 159, 48, 21}, pic::toolUp, pic::toolDown);
    pictureButton(ui, m, "打开", {610, 160, 48, 19}, pic::openUp, pic::openDown);
    pictureButton(ui, m, "保存", {660, 160, 48, 19}, pic::saveUp, pic::saveDown);
    pictureButton(ui, m, "关于", {713, 160, 48, 19}, pic::helpUp, pic::helpDown);
    pictureButton(ui, m, "最小化", {672, 4, 35, 23}, pic::minimiseUp, pic::minimiseDown);
    pictureButton(ui, m, "退出", {711, 4, 35, 23}, pic::exitUp, pic::exitDown);

    // The keyboard bed with the two hidden template keys.
    Control& bed = ui.create(m, "外形框1", ControlKind::ShapeBox, {64, 191, 648, 111});
    Control& white = pictureButton(ui, bed.id(), "琴键1", {3, 0, 18, 111}, pic::whiteKeyUp, pic::whiteKeyDown);
    white.setTransparentColour(kBlack);
    white.setVisible(false);
    Control& black = pictureButton(ui, bed.id(), "琴键2", {12, 0, 12, 70}, pic::blackKeyUp, pic::blackKeyDown);
    black.setVisible(false);

    Control& link = ui.create(m, "隐藏的超级链接框", ControlKind::Hyperlink, {18, 18, 102, 15});
    link.setVisible(false);
    ui.create(m, "设备名组合框", ControlKind::ComboBox, {234, 5, 24, 20}).setVisible(false);
    ui.create(m, "乐器名组合框", ControlKind::ComboBox, {258, 5, 24, 20}).setVisible(false);

    ui.create(m, "通用对话框1", ControlKind::FileDialog, {});
    ui.create(m, "对话框", ControlKind::FileDialog, {});

    for (const char* timer : {"时钟1", "时钟2", "时钟3", "时钟4", "时钟5"}) ui.create(m, timer, ControlKind::Timer, {});

    return w;
}

}  // namespace varnel
