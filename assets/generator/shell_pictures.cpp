// The shell's pictures: the tray icon and the emblem (one badge at two sizes), the splash
// with the instrument standing on a dark stage, and the about window's background and
// close button. They share the body's midnight tones and the display's blue.
#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>
#include <cmath>

#include "paint_kit.h"
#include "picgen.h"
#include "shell/shell_texts.h"

namespace varnel::picgen {

namespace {

const QColor kDisplayBlue(32, 170, 223);
const QColor kGold(255, 226, 150);

// The about window: where its controls sit, so the picture keeps those spots calm.
constexpr QRect kAboutEmblem{18, 25, 51, 50};
constexpr QRect kAboutClose{76, 180, 88, 28};

// A tile of the instrument's body carrying its display and an octave of keys: the
// program's mark, readable down to the 16 pixels a tray may shrink it to.
QImage drawBadge(int width, int height) {
    QImage img = canvas(width, height);
    QPainter p(&img);
    smooth(p);
    const double s = std::min(width, height) / 32.0;  // drawn on a 32-pixel grid
    const QRectF tile(0.5 * s, 0.5 * s, width - 1.0 * s, height - 1.2 * s);
    const QPainterPath tilePath = roundedRect(tile, 6 * s);
    if (s > 1.2) softShadow(p, tilePath, {0, 1.2}, 1, alpha(Qt::black, 110));
    QLinearGradient body(tile.topLeft(), tile.bottomLeft());
    body.setColorAt(0, QColor(84, 96, 124));
    body.setColorAt(0.45, QColor(44, 51, 70));
    body.setColorAt(1, QColor(24, 28, 40));
    p.fillPath(tilePath, body);
    strokeLitEdge(p, roundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 5.5 * s), tile,
                  {{0, alpha(Qt::white, 150)}, {0.4, alpha(Qt::white, 20)}, {1, alpha(Qt::black, 120)}});

    // The display: a glowing blue strip with a wave on it.
    const QRectF display(tile.left() + 4 * s, tile.top() + 3.6 * s, tile.width() - 8 * s, 8.4 * s);
    QLinearGradient glass(display.topLeft(), display.bottomLeft());
    glass.setColorAt(0, kDisplayBlue.lighter(135));
    glass.setColorAt(1, kDisplayBlue.darker(125));
    p.fillPath(roundedRect(display, 1.6 * s), glass);
    QPainterPath wave;
    for (int i = 0; i <= 24; ++i) {
        const double x = display.left() + 1.5 * s + (display.width() - 3 * s) * i / 24.0;
        const double y = display.center().y() + std::sin(i / 24.0 * 2 * M_PI * 1.5) * display.height() * 0.26;
        if (i == 0) wave.moveTo(x, y);
        else wave.lineTo(x, y);
    }
    p.setPen(QPen(alpha(Qt::white, 235), std::max(1.0, 1.1 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);

    // Five white keys and three black ones.
    const QRectF keys(tile.left() + 3.2 * s, tile.top() + 14.2 * s, tile.width() - 6.4 * s, tile.height() - 17.4 * s);
    const double w = keys.width() / 5;
    p.setPen(QPen(QColor(120, 126, 138), std::max(0.6, 0.55 * s)));
    for (int k = 0; k < 5; ++k) {
        const QRectF key(keys.left() + k * w, keys.top(), w, keys.height());
        QLinearGradient face(key.topLeft(), key.bottomLeft());
        face.setColorAt(0, QColor(236, 238, 242));
        face.setColorAt(1, QColor(250, 248, 244));
        p.setBrush(face);
        p.drawRoundedRect(key, 0.8 * s, 0.8 * s);
    }
    p.setPen(Qt::NoPen);
    for (double at : {1.0, 2.0, 4.0}) {
        const QRectF key(keys.left() + at * w - w * 0.3, keys.top(), w * 0.6, keys.height() * 0.58);
        QLinearGradient gloss(key.topLeft(), key.bottomLeft());
        gloss.setColorAt(0, QColor(70, 74, 84));
        gloss.setColorAt(1, QColor(14, 15, 18));
        p.setBrush(gloss);
        p.drawRoundedRect(key, 0.6 * s, 0.6 * s);
    }
    return img;
}

// The window as the program shows it, cut to its shape: outside the outline is clear.
QImage instrument(const std::function<QImage(std::string_view)>& picture) {
    QImage win = composeWindow(picture, false).convertToFormat(QImage::Format_ARGB32);
    const QImage outline = picture(pictures::outline).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < win.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(win.scanLine(y));
        for (int x = 0; x < win.width(); ++x) {
            const bool inside = x < outline.width() && y < outline.height() && (outline.pixel(x, y) & 0xffffff) != 0;
            if (!inside) line[x] = 0;
        }
    }
    return win.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A few bars of a staff drifting across the upper right, in faint gold.
void drawStaff(QPainter& p) {
    p.save();
    auto lineY = [](double x, int n) { return 82 + n * 5.0 + std::sin((x - 250) / 70.0) * 12; };
    for (int n = 0; n < 5; ++n) {
        QPainterPath path;
        for (int x = 262; x <= 492; x += 4) {
            if (x == 262) path.moveTo(x, lineY(x, n));
            else path.lineTo(x, lineY(x, n));
        }
        QLinearGradient fade(262, 0, 492, 0);
        fade.setColorAt(0, alpha(kGold, 0));
        fade.setColorAt(0.25, alpha(kGold, 70));
        fade.setColorAt(1, alpha(kGold, 30));
        p.setPen(QPen(QBrush(fade), 0.9));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // Note heads on the lines and spaces, with stems.
    const struct { double x; int step; } notes[] = {{318, 5}, {350, 3}, {382, 6}, {414, 4}, {446, 2}};
    for (const auto& n : notes) {
        const double y = lineY(n.x, 0) + n.step * 2.5;
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(kGold, 150));
        p.save();
        p.translate(n.x, y);
        p.rotate(-20);
        p.drawEllipse(QPointF(0, 0), 3.3, 2.3);
        p.restore();
        p.setPen(QPen(alpha(kGold, 150), 0.9));
        p.drawLine(QPointF(n.x + 3, y - 0.5), QPointF(n.x + 3, y - 17));
    }
    p.restore();
}

QImage drawSplash(const std::function<QImage(std::string_view)>& picture) {
    const int W = 496, H = 372;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    smooth(p);

    // A dark stage with a blue spotlight on the floor where the instrument stands.
    QLinearGradient backdrop(0, 0, 0, H);
    backdrop.setColorAt(0, QColor(30, 36, 54));
    backdrop.setColorAt(0.5, QColor(18, 21, 33));
    backdrop.setColorAt(1, QColor(7, 8, 13));
    p.fillRect(img.rect(), backdrop);
    QRadialGradient spot(QPointF(W / 2.0, 300), 300);
    spot.setColorAt(0, alpha(QColor(60, 120, 190), 90));
    spot.setColorAt(0.5, alpha(QColor(40, 80, 140), 30));
    spot.setColorAt(1, alpha(QColor(40, 80, 140), 0));
    p.fillRect(img.rect(), spot);
    // A warm glow behind the title at the top left.
    QRadialGradient warm(QPointF(120, 70), 190);
    warm.setColorAt(0, alpha(QColor(255, 190, 110), 46));
    warm.setColorAt(1, alpha(QColor(255, 190, 110), 0));
    p.fillRect(img.rect(), warm);
    // Fine grain keeps the gradients from banding.
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const int d = int(std::lround(grain(x, y, 7) * 1.6));
            line[x] = qRgb(std::clamp(qRed(line[x]) + d, 0, 255), std::clamp(qGreen(line[x]) + d, 0, 255),
                           std::clamp(qBlue(line[x]) + d, 0, 255));
        }
    }

    drawStaff(p);
    // A gold rule under the program's name.
    QLinearGradient rule(6, 0, 300, 0);
    rule.setColorAt(0, alpha(kGold, 200));
    rule.setColorAt(1, alpha(kGold, 0));
    p.fillRect(QRectF(8, 118, 300, 1.2), rule);

    // The instrument in a slight perspective, seen from the front and above.
    const QImage body = instrument(picture);
    QPolygonF from;
    from << QPointF(0, 0) << QPointF(body.width(), 0) << QPointF(body.width(), body.height())
         << QPointF(0, body.height());
    QPolygonF to;
    to << QPointF(52, 146) << QPointF(444, 146) << QPointF(478, 326) << QPointF(18, 326);
    QTransform t;
    if (QTransform::quadToQuad(from, to, t)) {
        // Its shadow on the floor first, then a faint reflection, then the instrument.
        QPainterPath footprint;
        footprint.addEllipse(QRectF(30, 312, 436, 34));
        softShadow(p, footprint, {0, 0}, 6, alpha(Qt::black, 200));

        QImage mirror = canvas(W, H);
        {
            QPainter mp(&mirror);
            smooth(mp);
            QTransform flip;
            flip.translate(0, 2 * 326);
            flip.scale(1, -1);
            mp.setTransform(t * flip);
            mp.drawImage(0, 0, body);
            mp.setTransform(QTransform());
            mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, 326, 0, H);
            fade.setColorAt(0, alpha(Qt::black, 70));
            fade.setColorAt(1, alpha(Qt::black, 0));
            mp.fillRect(QRectF(0, 326, W, H - 326), fade);
            mp.fillRect(QRectF(0, 0, W, 326), Qt::transparent);
        }
        p.drawImage(0, 0, mirror);

        p.save();
        p.setTransform(t);
        p.drawImage(0, 0, body);
        p.restore();
    }
    p.end();
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage drawAboutBackground() {
    const int W = 394, H = 258;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    smooth(p);
    // The window's light grey, a touch lighter at the top.
    QLinearGradient base(0, 0, 0, H);
    base.setColorAt(0, QColor(246, 246, 247));
    base.setColorAt(1, QColor(230, 231, 233));
    p.fillRect(img.rect(), base);

    // An octave of keys leaning into the lower right corner, behind the signature, fading
    // out toward the text.
    QImage keysLayer = canvas(W, H);
    {
        QPainter kp(&keysLayer);
        smooth(kp);
        QTransform lean;
        lean.translate(250, 112);
        lean.shear(-0.32, 0);
        lean.rotate(-6);
        kp.setTransform(lean);
        const double w = 19, h = 160;
        for (int k = 0; k < 9; ++k) {
            const QRectF key(k * w, 0, w - 1, h);
            QLinearGradient face(key.topLeft(), key.bottomLeft());
            face.setColorAt(0, QColor(255, 255, 255));
            face.setColorAt(1, QColor(244, 245, 248));
            kp.setPen(QPen(QColor(168, 174, 186), 0.8));
            kp.setBrush(face);
            kp.drawRoundedRect(key, 1.5, 1.5);
        }
        kp.setPen(Qt::NoPen);
        for (int k : {1, 2, 4, 5, 6, 8}) {
            const QRectF key(k * w - 6, 0, 11, h * 0.6);
            QLinearGradient gloss(key.topLeft(), key.bottomLeft());
            gloss.setColorAt(0, QColor(92, 98, 112));
            gloss.setColorAt(1, QColor(34, 37, 46));
            kp.setBrush(gloss);
            kp.drawRoundedRect(key, 1.2, 1.2);
        }
        kp.setTransform(QTransform());
        kp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QRadialGradient fade(QPointF(W + 10, H + 20), 210);
        fade.setColorAt(0, alpha(Qt::black, 120));
        fade.setColorAt(0.55, alpha(Qt::black, 60));
        fade.setColorAt(1, alpha(Qt::black, 0));
        kp.fillRect(keysLayer.rect(), fade);
    }
    p.drawImage(0, 0, keysLayer);

    // A blue rule under the site's name, and a thin one above the close button.
    QLinearGradient rule(72, 0, 380, 0);
    rule.setColorAt(0, alpha(kDisplayBlue, 220));
    rule.setColorAt(1, alpha(kDisplayBlue, 0));
    p.fillRect(QRectF(72, 74.5, 308, 1.5), rule);
    QLinearGradient thin(16, 0, 260, 0);
    thin.setColorAt(0, alpha(QColor(150, 156, 168), 140));
    thin.setColorAt(1, alpha(QColor(150, 156, 168), 0));
    p.fillRect(QRectF(16, 176.5, 244, 1), thin);

    // The emblem where its picture box shows it, so it is there however the box draws.
    p.drawImage(kAboutEmblem.topLeft(), drawBadge(kAboutEmblem.width(), kAboutEmblem.height()));
    p.end();
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage drawAboutClose(bool down, const QImage& background) {
    QImage img = background.copy(kAboutClose).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    smooth(p);
    const CapStyle style{QColor(58, 104, 160), 5, 90, true};
    const QRectF face = drawCap(p, QRectF(1, 1, kAboutClose.width() - 2, kAboutClose.height() - 2), down, style);
    engravedText(p, face, Qt::AlignCenter, QStringLiteral("关  闭"), songFont(14), QColor(246, 248, 252), 40);
    p.end();
    return img.convertToFormat(QImage::Format_RGB32);
}

// A caption of the splash as its transparent label shows it: 楷体, bold, from the top left.
QImage drawCaption(const char* text, int width, int height, int pixelSize, QColor colour) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QFont font = kaiFont(pixelSize);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(text));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

QImage drawProgramIcon(int size) { return drawBadge(size, size).convertToFormat(QImage::Format_ARGB32); }

QImage drawShellPicture(std::string_view name, const std::function<QImage(std::string_view)>& picture) {
    namespace pic = pictures;
    // The tray shows the icon on its own background: clear around the tile.
    if (name == pic::trayIcon) return drawBadge(32, 32).convertToFormat(QImage::Format_ARGB32);
    if (name == pic::emblem) return drawAboutBackground().copy(kAboutEmblem);
    if (name == pic::splash) return drawSplash(picture);
    if (name == pic::splashWelcome) return drawCaption(shell::kSplashWelcome, 364, 49, 27, QColor(255, 226, 150));
    if (name == pic::splashName) return drawCaption(shell::kSplashName, 254, 57, 42, QColor(255, 255, 255));
    if (name == pic::aboutBackground) return drawAboutBackground();
    if (name == pic::aboutCloseUp) return drawAboutClose(false, drawAboutBackground());
    if (name == pic::aboutCloseDown) return drawAboutClose(true, drawAboutBackground());
    return {};
}

}  // namespace varnel::picgen
