#include "decorations/picture_frames.h"

#include <cctype>
#include <climits>
#include <cstdint>

#include "app/picture_catalog.h"
#include "decorations/picture_file.h"
#include "platform/ini_file.h"

namespace varnel::decorations {

namespace {

void showDefaultPicture(Control& box) {
    box.setPictureData(nullptr);
    box.setPicture(std::string(pictures::frameDefault));
}

std::string tooLargeText(const PictureCheck& check) {
    return "图片太大（" + std::to_string(check.width) + " × " + std::to_string(check.height) +
           " 像素），最多可显示约 " + std::to_string(kMaxPicturePixels / 10'000) + " 万像素、每边 " +
           std::to_string(kMaxPictureSide) + " 像素";
}

// Keeps the bytes only when they are a picture the frame can show; otherwise says why.
PictureFile checked(App& app, PictureFile file) {
    if (!file.bytes) return file;
    const PictureCheck check = app.sys.pictures.check(*file.bytes);
    if (check.ok()) return file;
    file.bytes.reset();
    file.problem = check.problem == PictureProblem::TooLarge ? tooLargeText(check) : "这不是 JPG、GIF 或 BMP 图片";
    return file;
}

void tellPictureProblem(App& app, const std::string& path, const std::string& problem, bool showsDefault) {
    app.sys.dialogs.messageBox("图片无法显示：\n" + path + "\n" + problem + "。\n" +
                                   (showsDefault ? "图片框显示默认图片。" : "图片框保持空白。"),
                               MessageIcon::Warning);
}

// A file that gave bytes: shown when they are a picture, otherwise the default picture
// and a message naming the file.
void showPictureFile(App& app, Control& box, const std::string& path, PictureFile file) {
    file = checked(app, std::move(file));
    if (file.bytes) {
        box.setPicture(std::string(pictures::frameDefault));  // shown if the data cannot be after all
        box.setPictureData(std::move(file.bytes));
    } else {
        showDefaultPicture(box);
        tellPictureProblem(app, path, file.problem, true);
    }
}

// Writes one setting of a frame; a failure is told, so a choice is never lost unseen.
bool writeSetting(App& app, const char* section, const char* key, const std::string& value) {
    const files::WriteResult r = app.config().write(section, key, value);
    if (!r.ok)
        app.sys.dialogs.messageBox(
            "图片框的设置没有保存。\n无法写入设置文件：\n" + app.g.configFilePath + "\n" + r.error, MessageIcon::Error);
    return r.ok;
}

void loadFrame(App& app, const PictureFrame& frame) {
    const settings::ConfigFile ini = app.config();
    app.g.frameStyle = static_cast<std::uint8_t>(wholeNumber(ini.read(frame.section, "风格")));
    Control& box = app.main(frame.box);
    box.setDisplayMode(wholeNumber(ini.read(frame.section, "方式")));
    const std::string path = ini.read(frame.section, "底图");
    if (path == kDefaultPictureMarker) {
        showDefaultPicture(box);
        return;
    }
    const bool styleFive = app.g.frameStyle == 5;
    if (path.empty()) {
        if (styleFive) showDefaultPicture(box);
        return;
    }
    PictureFile file = readPictureFile(path);
    if (!file.bytes) {
        // A stored picture that is gone: the layout's empty frame, or the default picture
        // in style 5, and the user learns which file went missing.
        if (styleFive) showDefaultPicture(box);
        tellPictureProblem(app, path, file.problem, styleFive);
        return;
    }
    showPictureFile(app, box, path, std::move(file));
}

void choosePicture(App& app, const PictureFrame& frame, Control& clicked) {
    // A click has toggled the box; it is a button, so its look stays as it was.
    clicked.setChecked(!clicked.checked());

    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "选择图片";
    request.filter = kPictureFilter;
    const std::optional<std::string> path = app.sys.dialogs.fileDialog(request);
    if (!path) return;

    int mode = 0;
    if (const std::optional<int> entered = app.sys.dialogs.inputNumber(kDisplayModePrompt, kDisplayModeTitle, 2))
        mode = static_cast<std::uint8_t>(*entered);

    Control& box = app.main(frame.box);
    box.setDisplayMode(mode);
    showPictureFile(app, box, *path, readPictureFile(*path));
    if (writeSetting(app, frame.section, "底图", *path)) writeSetting(app, frame.section, "方式", std::to_string(mode));
}

void restoreDefaultPicture(App& app, const PictureFrame& frame, Control& clicked) {
    clicked.setChecked(!clicked.checked());
    // The layout starts the box checked, so every click restores the default picture.
    if (!clicked.checked()) return;
    writeSetting(app, frame.section, "底图", kDefaultPictureMarker);
    showDefaultPicture(app.main(frame.box));
}

}  // namespace

int wholeNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(negative ? -v : v);
}

void loadPictureFrames(App& app) {
    for (const PictureFrame& frame : kPictureFrames) loadFrame(app, frame);
}

void attachPictureFrameHandlers(App& app) {
    for (const PictureFrame& frame : kPictureFrames) {
        app.main(frame.chooseBox).onClick = [&app, &frame](Control& c) { choosePicture(app, frame, c); };
        app.main(frame.defaultBox).onClick = [&app, &frame](Control& c) { restoreDefaultPicture(app, frame, c); };
    }
}

}  // namespace varnel::decorations
