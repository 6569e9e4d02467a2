// The instrument body (the window's background) and the window's shape.
#include <QLinearGradient>
#include <QRadialGradient>
#include <cmath>
#include <tuple>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

QRectF bodyRect() { return {place::bodyLeft, place::bodyTop, place::bodyWidth, place::bodyHeight}; }

// Body colours: midnight blue graphite, lit from above.
const QColor kBodyTop(66, 75, 96);
const QColor kBodyMid(40, 46, 62);
const QColor kBodyLow(27, 31, 43);
const QColor kBodyFront(34, 39, 52);

QColor bodyAt(double y) {
    // Lighter along the top edge, darkest just above the keys, then the front rim
    // catches a little light again.
    if (y < 60) return mix(kBodyTop, kBodyMid, y / 60.0);
    if (y < 186) return mix(kBodyMid, kBodyLow, (y - 60) / 126.0);
    if (y < 312) return mix(kBodyLow, kBodyFront, (y - 186) / 126.0);
    return mix(kBodyFront, QColor(18, 20, 28), (y - 312) / 12.0);
}

void paintShell(QImage& img) {
    QPainter p(&img);
    smooth(p);
    p.fillRect(img.rect(), QColor(12, 14, 20));
    // The fill reaches one pixel past the window's edge, so the shape's antialiased rim
    // shows the body and never what lies outside it.
    const QPainterPath shell = roundedRect(bodyRect().adjusted(-1, -1, 1, 1), place::bodyRadius + 1);
    QLinearGradient g(0, 0, 0, img.height());
    for (int y = 0; y <= img.height(); y += 4) g.setColorAt(double(y) / img.height(), bodyAt(y));
    p.fillPath(shell, g);
    // A broad soft sheen along the top, as from a studio light above the instrument.
    QRadialGradient sheen(QPointF(393, -60), 1);
    sheen.setColorAt(0, alpha(Qt::white, 34));
    sheen.setColorAt(1, alpha(Qt::white, 0));
    p.save();
    p.setClipPath(shell);
    p.translate(393, -60);
    p.scale(520, 150);
    p.translate(-393, 60);
    p.fillRect(QRectF(393 - 1, -60 - 1, 2, 2), sheen);
    p.restore();
    // Two slanted reflections of a softbox on the glossy deck, as product photos show them.
    // They stay above y 150, clear of the spots where one picture is shown at two places.
    p.save();
    p.setClipPath(shell);
    p.setClipRect(QRectF(0, 0, img.width(), 150), Qt::IntersectClip);
    for (const auto& [x, w, strength] : {std::tuple{40.0, 70.0, 20}, std::tuple{128.0, 22.0, 12}}) {
        QPainterPath band;
        band.moveTo(x, 0);
        band.lineTo(x + w, 0);
        band.lineTo(x + w - 60, 150);
        band.lineTo(x - 60, 150);
        band.closeSubpath();
        QLinearGradient fade(0, 0, 0, 150);
        fade.setColorAt(0, alpha(Qt::white, strength));
        fade.setColorAt(1, alpha(Qt::white, 0));
        p.fillPath(band, fade);
    }
    p.restore();
}

// A fine moulded-plastic grain over the body; a level or two, enough to stop it looking flat.
void addGrain(QImage& img, const QRect& area, double strength, unsigned seed) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const int d = int(std::lround(grain(x, y, seed) * strength));
            const QRgb c = line[x];
            line[x] = qRgba(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                            std::clamp(qBlue(c) + d, 0, 255), qAlpha(c));
        }
    }
}

void paintBevel(QPainter& p) {
    // A thin chamfer along the outline: bright on top, fading down the sides, dark below.
    QLinearGradient edge(0, place::bodyTop, 0, place::bodyTop + place::bodyHeight);
    edge.setColorAt(0, alpha(Qt::white, 120));
    edge.setColorAt(0.08, alpha(Qt::white, 50));
    edge.setColorAt(0.6, alpha(Qt::white, 12));
    edge.setColorAt(0.93, alpha(Qt::black, 40));
    edge.setColorAt(1, alpha(Qt::black, 150));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(edge), 1.2));
    p.drawPath(roundedRect(bodyRect().adjusted(0.9, 0.9, -0.9, -0.9), place::bodyRadius - 0.9));
    QLinearGradient inner(0, place::bodyTop, 0, place::bodyTop + place::bodyHeight);
    inner.setColorAt(0, alpha(Qt::black, 90));
    inner.setColorAt(0.1, alpha(Qt::black, 30));
    inner.setColorAt(1, alpha(Qt::white, 18));
    p.setPen(QPen(QBrush(inner), 1.0));
    p.drawPath(roundedRect(bodyRect().adjusted(2.6, 2.6, -2.6, -2.6), place::bodyRadius - 2.6));
}

// A recessed area: darker floor, shadowed upper wall, lit lower lip.
void recess(QPainter& p, const QRectF& r, double radius, const QColor& floor, int shadow = 170) {
    const QPainterPath path = roundedRect(r, radius);
    p.fillPath(path, floor);
    innerShadow(p, path, {0, 1.6}, 1, alpha(Qt::black, shadow));
    strokeLitEdge(p, roundedRect(r.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5), r,
                  {{0, alpha(Qt::black, 90)}, {0.5, alpha(Qt::black, 0)}, {1, alpha(Qt::white, 55)}});
}

// A raised plate on the body: a soft shadow, a bevelled edge. A plate next to a spot a
// shared picture sits on keeps its shadow short (`shadowRadius` 1) so the spot stays clean.
void plate(QPainter& p, const QRectF& r, double radius, const QColor& top, const QColor& bottom,
           int shadowRadius = 2) {
    const QPainterPath path = roundedRect(r, radius);
    softShadow(p, path, {0, shadowRadius * 0.7}, shadowRadius, alpha(Qt::black, 140));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(path, g);
    strokeLitEdge(p, roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5), r,
                  {{0, alpha(Qt::white, 90)}, {0.25, alpha(Qt::white, 14)}, {1, alpha(Qt::black, 110)}});
}

void paintWordmark(QPainter& p) {
    QFont f = sansFont(13, true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    const QRectF r(20, 15, 100, 18);
    engravedText(p, r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VARNEL"), f, QColor(196, 204, 220), 50);
    QFont small = sansFont(7, false);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(small);
    p.setPen(QColor(32, 170, 223));
    p.drawText(QRectF(21, 31, 110, 10), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("61 KEYS · DIGITAL"));
}

void paintGreetingStrip(QPainter& p) {
    // The greeting line and its hidden save spot share one slim slot.
    const QRectF slot(142, 20, 493, 20);
    recess(p, slot, 5, QColor(14, 17, 24));
    // The teal box is drawn by the program; a darker frame around it keeps its edge crisp.
    p.fillRect(QRectF(place::greeting).adjusted(-1, -1, 1, 1), QColor(6, 40, 44));
    p.fillRect(place::greeting, QColor(0, 128, 128));
}

void paintCapSockets(QPainter& p) {
    for (const QRect& r : {place::minimise, place::exit}) {
        const QPointF c = QRectF(r).center();
        const QRectF well(c.x() - 11.5, c.y() - 11.5, 23, 23);
        recess(p, well.adjusted(0, 0, 0, 0), 11.5, QColor(12, 14, 20), 200);
    }
}

void paintSliders(QPainter& p) {
    const int centres[2] = {place::knobLeft[0] + 8, place::knobLeft[1] + 8};
    const double top = place::knobTopMin, bottom = place::knobTopMax + place::knobSize.height();
    // A shallow panel both tracks are cut into.
    plate(p, QRectF(168, 58, 94, 97), 6, QColor(48, 55, 72), QColor(30, 35, 47), 1);
    for (int i = 0; i < 2; ++i) {
        const double cx = centres[i] + 0.5;
        recess(p, QRectF(cx - 3, top + 1, 6, bottom - top - 2), 3, QColor(5, 6, 9), 230);
        // Scale marks on the outer side of each track, one every 6 px of knob travel.
        const double side = i == 0 ? -1 : 1;
        for (int k = 0; k <= 8; ++k) {
            const double y = place::knobTopMin + 13 + k * 6 + 0.5;
            const bool major = k % 4 == 0;
            const double x0 = cx + side * 11, x1 = cx + side * (major ? 18 : 15);
            p.setPen(QPen(alpha(Qt::black, 120), 1));
            p.drawLine(QPointF(x0, y - 1), QPointF(x1, y - 1));
            p.setPen(QPen(major ? QColor(170, 182, 202) : QColor(112, 124, 146), 1));
            p.drawLine(QPointF(x0, y), QPointF(x1, y));
        }
    }
    const QColor captionColour(176, 188, 208);
    engravedText(p, QRectF(centres[0] - 20, 143, 41, 12), Qt::AlignCenter, QStringLiteral("总音量"), songFont(12),
                 captionColour, 45);
    engravedText(p, QRectF(centres[1] - 20, 143, 41, 12), Qt::AlignCenter, QStringLiteral("合成器"), songFont(12),
                 captionColour, 45);
}

void paintDisplayConsole(QPainter& p) {
    // A satin-black console carrying the glass, the two balls and the transport buttons.
    plate(p, QRectF(278, 58, 192, 123), 9, QColor(30, 34, 44), QColor(17, 19, 26));
    const QRectF glass(place::display);
    recess(p, glass.adjusted(-5, -5, 5, 5), 4, QColor(6, 8, 11), 220);
    // The glass itself, in the boards' colour, a touch darker toward its edges.
    const QColor blue(32, 170, 223);
    p.fillRect(glass, blue);
    QRadialGradient vignette(glass.center(), glass.width() * 0.62);
    vignette.setColorAt(0.6, alpha(Qt::black, 0));
    vignette.setColorAt(1, alpha(Qt::black, 45));
    p.save();
    p.setClipRect(glass);
    p.translate(glass.center());
    p.scale(1, glass.height() / glass.width() * 1.8);
    p.translate(-glass.center());
    p.fillRect(glass.adjusted(-60, -60, 60, 60), vignette);
    p.restore();
    // A reflection across the upper left, cut at an angle like light from a window.
    QPainterPath reflection;
    reflection.moveTo(glass.left(), glass.top());
    reflection.lineTo(glass.left() + 96, glass.top());
    reflection.lineTo(glass.left() + 58, glass.bottom());
    reflection.lineTo(glass.left(), glass.bottom());
    reflection.closeSubpath();
    QLinearGradient shine(glass.topLeft(), QPointF(glass.left(), glass.bottom()));
    shine.setColorAt(0, alpha(Qt::white, 62));
    shine.setColorAt(1, alpha(Qt::white, 8));
    p.save();
    p.setClipRect(glass);
    p.fillPath(reflection, shine);
    p.fillRect(QRectF(glass.left(), glass.top(), glass.width(), 1), alpha(Qt::white, 70));
    p.restore();
    innerShadow(p, roundedRect(glass, 0.5), {0, 2}, 2, alpha(Qt::black, 120));
    // Shallow cups under the two balls.
    for (const QRect& r : {place::ballWave, place::ballValues})
        recess(p, QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 11, QColor(8, 10, 14), 200);
}

void paintInstrumentTray(QPainter& p) {
    const QRectF tray(478, 66, 124, 87);
    recess(p, tray, 5, QColor(13, 15, 21));
    engravedText(p, QRectF(478, 52, 124, 12), Qt::AlignCenter, QStringLiteral("乐  器"), songFont(12),
                 QColor(176, 188, 208), 45);
}

void paintKeyWell(QImage& img) {
    {
        QPainter p(&img);
        smooth(p);
        const QRectF well(59, 186, 658, 121);
        recess(p, well, 4, QColor(14, 16, 20), 220);
        // A thin accent line in the display blue along the front edge of the deck.
        p.fillRect(QRectF(59, 183, 658, 1), alpha(QColor(32, 170, 223), 110));
        p.fillRect(QRectF(59, 184, 658, 1), alpha(QColor(32, 170, 223), 40));
        p.fillRect(place::bed, QColor(112, 112, 114));
    }
    // Felt: a coarser grain than the body, so it reads as cloth.
    addGrain(img, place::bed, 9, 7);
    QPainter p(&img);
    smooth(p);
    innerShadow(p, roundedRect(place::bed, 0.5), {0, 3}, 3, alpha(Qt::black, 170));
}

}  // namespace

QImage drawBackground() {
    QImage img = canvas(place::window.width(), place::window.height());
    paintShell(img);
    addGrain(img, img.rect(), 1.3, 1);
    {
        QPainter p(&img);
        smooth(p);
        paintBevel(p);
        paintWordmark(p);
        paintGreetingStrip(p);
        paintCapSockets(p);
        drawGrilleSocket(p, QRectF(place::grilleLeft).center());
        drawGrille(p, QRectF(place::grilleLeft).center(), false);
        drawGrilleSocket(p, QRectF(place::grilleRight).center());
        drawGrille(p, QRectF(place::grilleRight).center(), false);
        paintSliders(p);
        paintDisplayConsole(p);
        paintInstrumentTray(p);
    }
    paintKeyWell(img);
    return img.convertToFormat(QImage::Format_RGB32);
}

QImage drawOutline() {
    QImage img(782, 325, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(bodyRect(), place::bodyRadius), Qt::white);
    p.end();
    // Grey levels only: as an 8-bit grey file it decodes several times faster at start-up.
    return img.convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace varnel::picgen
