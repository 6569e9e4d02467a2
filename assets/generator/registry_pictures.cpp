// The registry tool's pictures: its window's body, in the instrument's graphite; its two
// hardware keys with an icon and their words; and its waiting animation, a ring of lamps
// running round in the display's blue.
#include <QLinearGradient>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

const QColor kTop(60, 68, 88);
const QColor kLow(30, 35, 48);
const QColor kWords(222, 228, 238);
const QColor kBlue(32, 170, 223);

void recess(QPainter& p, const QRectF& r, double radius) {
    const QPainterPath path = roundedRect(r, radius);
    p.fillPath(path, QColor(16, 19, 27));
    innerShadow(p, path, {0, 1.5}, 2, alpha(Qt::black, 200));
    // The lip below catches the light from above.
    strokeLitEdge(p, roundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5), r.adjusted(-1, -1, 1, 1),
                  {{0, alpha(Qt::black, 120)}, {0.5, alpha(Qt::black, 0)}, {1, alpha(Qt::white, 60)}});
}

QImage from(const QImage& background, const QRect& home) {
    return background.copy(home).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void backupIcon(QPainter& p, QPointF c, const QColor& col) {
    // An arrow going down into a tray: the registry put away.
    QPen pen(col, 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(c + QPointF(0, -5.5), c + QPointF(0, 1.5));
    p.drawPolyline(QPolygonF({c + QPointF(-3, -1.5), c + QPointF(0, 1.8), c + QPointF(3, -1.5)}));
    p.drawPolyline(QPolygonF({c + QPointF(-5.5, 1), c + QPointF(-5.5, 5), c + QPointF(5.5, 5), c + QPointF(5.5, 1)}));
}

void restoreIcon(QPainter& p, QPointF c, const QColor& col) {
    // A turning arrow: the registry brought back as it was.
    QPen pen(col, 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(c.x() - 5, c.y() - 5, 10, 10);
    p.drawArc(ring, 100 * 16, 280 * 16);
    const QPointF tip =
        c + QPointF(5 * std::cos(100 * std::numbers::pi / 180), -5 * std::sin(100 * std::numbers::pi / 180));
    p.drawPolyline(QPolygonF({tip + QPointF(-3.4, -2.2), tip, tip + QPointF(-2.2, 3.0)}));
}

}  // namespace

QImage drawRegistryBackground() {
    const QRect all = registryPlace::window;
    QImage img(all.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    smooth(p);
    QLinearGradient g(0, 0, 0, all.height());
    g.setColorAt(0, kTop);
    g.setColorAt(0.25, mix(kTop, kLow, 0.45));
    g.setColorAt(1, kLow);
    p.fillRect(all, g);
    // The same soft light from above as on the instrument.
    QRadialGradient sheen(QPointF(all.width() / 2.0, -40), all.width() * 0.7);
    sheen.setColorAt(0, alpha(Qt::white, 26));
    sheen.setColorAt(1, alpha(Qt::white, 0));
    p.fillRect(all, sheen);
    // The text sits in a recessed glass; the group of controls on a slightly lifted plate.
    recess(p, QRectF(registryPlace::text).adjusted(-2, -2, 2, 2), 4);
    const QRectF plate = QRectF(registryPlace::group).adjusted(0, 2, 0, 0);
    p.fillPath(roundedRect(plate, 5), alpha(Qt::white, 10));
    strokeLitEdge(p, roundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), 5), plate,
                  {{0, alpha(Qt::white, 60)}, {0.3, alpha(Qt::white, 10)}, {1, alpha(Qt::black, 140)}});
    p.end();
    // A touch of the body's grain keeps the gradient from banding.
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int d = int(std::lround(grain(x, y, 7) * 1.5));
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                           std::clamp(qBlue(c) + d, 0, 255));
        }
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage drawRegistryButton(std::string_view name, const QImage& background) {
    namespace pic = pictures;
    const bool restore = name == pic::registryRestoreUp || name == pic::registryRestoreDown;
    const bool down = name == pic::registryBackupDown || name == pic::registryRestoreDown;
    if (!restore && name != pic::registryBackupUp && name != pic::registryBackupDown) return {};
    const QRect home = restore ? registryPlace::restore : registryPlace::backup;
    QImage img = from(background, home);
    QPainter p(&img);
    smooth(p);
    const QRectF face = drawCap(p, QRectF(0, 0, home.width(), home.height()), down,
                                CapStyle{QColor(74, 82, 100), 3.5, 140, false});
    const QColor col = down ? mix(kWords, kBlue, 0.45) : kWords;
    const QPointF iconAt(face.left() + 11, face.center().y() + 0.3);
    for (int pass = 0; pass < 2; ++pass) {
        // The engraving's shadow a pixel lower, then the face.
        p.save();
        if (pass == 0) p.translate(0, 0.9);
        const QColor c = pass == 0 ? alpha(Qt::black, 150) : col;
        if (restore)
            restoreIcon(p, iconAt, c);
        else
            backupIcon(p, iconAt, c);
        p.restore();
    }
    const QRectF words(face.left() + 20, face.top() - 0.5, face.width() - 22, face.height());
    engravedText(p, words, Qt::AlignCenter, restore ? QStringLiteral("恢复注册表") : QStringLiteral("备份注册表"),
                 songFont(12), col, 60);
    p.end();
    return img.convertToFormat(QImage::Format_RGB32);
}

std::vector<QImage> drawRegistryWaiting(const QImage& background) {
    // The box shows the animation's middle; the ring turns there, over the body the box
    // covers, so the box has no edge of its own.
    const QRect home = registryPlace::waitingAnimation;
    const QPointF c(home.width() / 2.0, 31.5);
    const double ring = 8.2;
    std::vector<QImage> frames;
    for (int f = 0; f < kRegistryWaitingFrames; ++f) {
        QImage img = from(background, home);
        QPainter p(&img);
        smooth(p);
        p.setPen(Qt::NoPen);
        for (int k = 0; k < kRegistryWaitingFrames; ++k) {
            // k = 0 is the lamp at the head of the run; the ones behind it fade out.
            const int lamp = (f - k + kRegistryWaitingFrames) % kRegistryWaitingFrames;
            const double angle = 2 * std::numbers::pi * lamp / kRegistryWaitingFrames - std::numbers::pi / 2;
            const QPointF at = c + QPointF(ring * std::cos(angle), ring * std::sin(angle));
            const double lit = std::max(0.0, 1.0 - k / 6.0);
            const double r = 1.3 + 0.9 * lit;
            if (lit > 0.5) {
                QRadialGradient glow(at, r * 2.6);
                glow.setColorAt(0, alpha(kBlue, int(150 * lit)));
                glow.setColorAt(1, alpha(kBlue, 0));
                p.setBrush(glow);
                p.drawEllipse(at, r * 2.6, r * 2.6);
            }
            p.setBrush(mix(QColor(44, 56, 74), mix(kBlue, QColor(210, 240, 255), lit * 0.6), lit));
            p.drawEllipse(at, r, r);
        }
        p.end();
        frames.push_back(img.convertToFormat(QImage::Format_RGB32));
    }
    return frames;
}

}  // namespace varnel::picgen
