// A look at the whole window made from the written pictures, the way the program puts them
// together: every picture at its place, the keys with their transparent colours, the outline
// as the window's shape. The parts the program draws itself (the greeting box, the captions,
// the check boxes) are sketched in so their spots can be judged too.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

struct Placed {
    QRect r;
    std::string up, down;
};

std::vector<Placed> buttons() {
    namespace pic = pictures;
    auto s = [](std::string_view v) { return std::string(v); };
    std::vector<Placed> list = {
        {place::ballWave, s(pic::ballUp), s(pic::ballDown)},
        {place::ballValues, s(pic::ballUp), s(pic::ballDown)},
        {place::record, s(pic::recordUp), s(pic::recordDown)},
        {place::stop, s(pic::stopUp), s(pic::stopDown)},
        {place::play, s(pic::playUp), s(pic::playDown)},
        {place::settingsLeft, s(pic::settingsUp), s(pic::settingsDown)},
        {place::settingsRight, s(pic::settingsUp), s(pic::settingsDown)},
        {place::tool, s(pic::toolUp), s(pic::toolDown)},
        {place::open, s(pic::openUp), s(pic::openDown)},
        {place::save, s(pic::saveUp), s(pic::saveDown)},
        {place::help, s(pic::helpUp), s(pic::helpDown)},
        {place::minimise, s(pic::minimiseUp), s(pic::minimiseDown)},
        {place::exit, s(pic::exitUp), s(pic::exitDown)},
        {place::greetingSave, s(pic::greetingSave), s(pic::greetingSave)},
    };
    for (int n = 1; n <= pic::kInstrumentButtons; ++n) {
        const std::string number = std::to_string(n);
        list.push_back({place::instrument(n), "instrument" + number + "Up", "instrument" + number + "Down"});
    }
    return list;
}

// Pixels of `transparent` colour are left out, as the program does for the keys.
void drawKeyed(QPainter& p, QPoint at, const QImage& img, QRgb transparent) {
    QImage keyed = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xff000000u) == (transparent | 0xff000000u)) line[x] = 0;
    }
    p.drawImage(at, keyed);
}

// The 61 keys of notes 36 to 96: 71 positions, odd ones white, even ones black, with a
// gap after each E and B.
bool isEmptyPosition(int p) {
    switch (p) {
        case 6: case 14: case 20: case 28: case 34: case 42: case 48: case 56: case 62: case 70: return true;
        default: return false;
    }
}

}  // namespace

QImage composeWindow(const std::function<QImage(std::string_view)>& load, bool pressed) {
    namespace pic = pictures;
    const QImage background = load(pic::background);
    QImage win = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&win);
    smooth(p);

    // Sketches of what the program draws itself.
    p.fillRect(place::greeting, QColor(0, 128, 128));
    p.save();
    p.setClipRect(place::greeting);
    p.setFont(songFont(12));
    p.setPen(QColor(255, 255, 0));
    p.drawText(QRect(place::greeting).adjusted(2, -1, 0, 1), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("百年合好%1永结同心%2我爱宝宝").arg(QString(20, ' '), QString(19, ' ')));
    p.restore();
    const char* boxCaptions[4] = {"写入", "默认", "写入", "默认"};
    for (int i = 0; i < 4; ++i) {
        const QRect r = place::checkBoxes[i];
        p.setPen(QColor(150, 160, 176));
        p.setBrush(QColor(236, 238, 242));
        p.drawRect(QRectF(r.left() + 0.5, r.top() + 2.5, 9, 9));
        p.setFont(songFont(12));
        p.setPen(QColor(224, 236, 244));
        p.drawText(r.adjusted(12, 0, 8, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(boxCaptions[i]));
    }
    for (const auto& caption : place::displayCaptions) {
        p.setFont(songFont(12));
        p.setPen(QColor(224, 236, 244));
        p.drawText(caption.r, Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(caption.text));
    }

    for (const Placed& b : buttons()) p.drawImage(b.r.topLeft(), load(pressed ? b.down : b.up));
    // The grilles blink over the speakers: shown lit in the pressed view only.
    if (pressed) {
        p.drawImage(place::grilleLeft.topLeft(), load(pic::grilleLeft));
        p.drawImage(place::grilleRight.topLeft(), load(pic::grilleRight));
    }
    const QImage knob = load(pic::knob);
    p.drawImage(QPoint(place::knobLeft[0], pressed ? place::knobTopMin : place::knobTopStart), knob);
    p.drawImage(QPoint(place::knobLeft[1], pressed ? place::knobTopMax : place::knobTopStart), knob);

    // The keys, clipped to their bed as child controls are.
    p.setClipRect(place::bed);
    const std::vector<int> down = pressed ? std::vector<int>{29, 33, 37, 44} : std::vector<int>{};
    auto isDown = [&](int position) { return std::find(down.begin(), down.end(), position) != down.end(); };
    const QImage whiteUp = load(pic::whiteKeyUp), whiteDown = load(pic::whiteKeyDown);
    const QImage blackUp = load(pic::blackKeyUp), blackDown = load(pic::blackKeyDown);
    for (int pos = 1; pos <= 71; pos += 2)
        drawKeyed(p, QPoint(place::bed.left() + place::whiteKeyOffset + place::keyStride * (pos / 2), place::bed.top()),
                  isDown(pos) ? whiteDown : whiteUp, qRgb(0, 0, 0));
    for (int pos = 2; pos <= 71; pos += 2) {
        if (isEmptyPosition(pos)) continue;
        drawKeyed(
            p, QPoint(place::bed.left() + place::blackKeyOffset + place::keyStride * (pos / 2 - 1), place::bed.top()),
            isDown(pos) ? blackDown : blackUp, qRgb(255, 255, 255));
    }
    p.end();
    return win;
}

namespace {

QImage compose(const std::function<QImage(std::string_view)>& load, bool pressed) {
    namespace pic = pictures;
    const QImage win = composeWindow(load, pressed);
    // The window shape: pure black in the outline is outside. Shown on a light desktop.
    const QImage outline = load(pic::outline).convertToFormat(QImage::Format_RGB32);
    constexpr int margin = 20;
    QImage shot(win.width() + 2 * margin, win.height() + 2 * margin, QImage::Format_RGB32);
    shot.fill(QColor(206, 210, 216));
    for (int y = 0; y < win.height(); ++y)
        for (int x = 0; x < win.width(); ++x) {
            const bool inside = x < outline.width() && y < outline.height() && (outline.pixel(x, y) & 0xffffff) != 0;
            if (inside) shot.setPixel(x + margin, y + margin, win.pixel(x, y));
        }
    return shot;
}

}  // namespace

QString composePreview(const QString& assets, const QString& out, const QString& pressedOut) {
    QString error;
    const QDir dir(assets);
    auto load = [&](std::string_view name) -> QImage {
        for (const auto& entry : pictures::catalog) {
            if (entry.name != name) continue;
            const QString file = dir.filePath(QString::fromUtf8(name.data(), qsizetype(name.size())) +
                                              QString::fromLatin1(pictures::extension(entry.format)));
            QImage img(file);
            if (img.isNull() && error.isEmpty()) error = QStringLiteral("cannot read %1").arg(file);
            if (img.isNull()) img = QImage(entry.width, entry.height, QImage::Format_RGB32), img.fill(Qt::magenta);
            return img;
        }
        if (error.isEmpty())
            error = QStringLiteral("no picture named %1").arg(QString::fromUtf8(name.data(), qsizetype(name.size())));
        return QImage(1, 1, QImage::Format_RGB32);
    };
    const QImage normal = compose(load, false);
    const QImage pressed = compose(load, true);
    if (!error.isEmpty()) return error;
    if (!normal.save(out, "PNG")) return QStringLiteral("cannot write %1").arg(out);
    if (!pressed.save(pressedOut, "PNG")) return QStringLiteral("cannot write %1").arg(pressedOut);
    return {};
}

}  // namespace varnel::picgen
