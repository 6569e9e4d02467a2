// Every button picture. Each starts from the background at the place the layout shows it,
// so rounded caps, balls and grilles blend into the body; pictures shown at two places
// (the settings ovals, the balls) sit where the body is the same at both.
#include <QLinearGradient>
#include <QPolygonF>
#include <QRadialGradient>
#include <cmath>
#include <string>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

// The light face colour for engraved icons and key numbers; pressed file keys mix it toward the
// display blue.
const QColor kIcon(222, 228, 238);
const QColor kIconDark(30, 33, 40);

// Every picture starts as the exact patch of background it will cover, so its rounded corners
// blend into the body; premultiplied ARGB is Qt's fast format for painting over it.
QImage from(const QImage& background, const QRect& home) {
    return background.copy(home).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Makes the finished picture opaque again; only the grille overlays in drawButton skip this and
// keep their alpha.
QImage done(const QImage& img) { return img.convertToFormat(QImage::Format_RGB32); }

// A round-ended pen for line icons.
void iconPen(QPainter& p, const QColor& c, double width = 1.3) {
    // Round caps and joins keep the short strokes of small icons from ending in hard square
    // corners.
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
}

// Icons are drawn twice: a dark copy a pixel lower (the engraving's shadow), then the face.
template <typename Draw>
void engravedIcon(QPainter& p, const QColor& face, Draw draw) {
    // The shift sits inside save/restore, so the second, face-coloured call lands at the unshifted
    // place. draw must paint everything with the colour it is given.
    p.save();
    p.translate(0, 0.9);
    draw(alpha(Qt::black, 150));
    p.restore();
    draw(face);
}

// ---- transport buttons under the display ---------------------------------------------

const CapStyle kSilver{QColor(150, 156, 168), 4.5, 150, true};

// kind 'r' draws the record lamp, 's' the stop square, and any other value the play triangle.
// Icons centre on the face rectangle drawCap returns, not on the picture, so they follow whatever
// face drawCap lays out for the up or down state.
QImage transport(const QImage& bg, const QRect& home, bool down, char kind) {
    QImage img = from(bg, home);
    QPainter p(&img);
    smooth(p);
    const QRectF face = drawCap(p, QRectF(0, 0, home.width(), home.height()), down, kSilver);
    const QPointF c = face.center();
    p.setPen(Qt::NoPen);
    if (kind == 'r') {
        // A red lens that lights while recording.
        drawLamp(p, c, 3.6, QColor(240, 46, 40), down, 0.75);
    } else if (kind == 's') {
        // A 7.2 px square centred on the face, from c-3.6 to c+3.6 on both axes.
        const QRectF sq(c.x() - 3.6, c.y() - 3.6, 7.2, 7.2);
        p.setBrush(alpha(Qt::white, 90));
        p.drawRoundedRect(sq.translated(0, 0.9), 1, 1);
        p.setBrush(kIconDark);
        p.drawRoundedRect(sq, 1, 1);
    } else {
        QPolygonF tri;
        // The left side is at c.x-3 and the tip at c.x+4.6, 8.6 px tall. The vertices average to
        // c.x-0.47, so the triangle's centroid sits just left of the face centre.
        tri << QPointF(c.x() - 3, c.y() - 4.3) << QPointF(c.x() + 4.6, c.y()) << QPointF(c.x() - 3, c.y() + 4.3);
        if (down) {
            // Playing: the triangle glows green.
            QPainterPath path;
            path.addPolygon(tri);
            path.closeSubpath();
            // With zero offset the soft shadow spreads evenly on all sides, so in green it reads
            // as a glow around the triangle.
            softShadow(p, path, {0, 0}, 1, alpha(QColor(90, 240, 110), 210));
            p.setBrush(QColor(120, 250, 140));
            p.drawPolygon(tri);
        } else {
            p.setBrush(alpha(Qt::white, 90));
            p.drawPolygon(tri.translated(0, 0.9));
            p.setBrush(kIconDark);
            p.drawPolygon(tri);
        }
    }
    p.end();
    return done(img);
}

// ---- small hardware keys: file, help, tool ----------------------------------------------

const CapStyle kGraphite{QColor(74, 82, 100), 3.5, 140, false};

// A closed outline 11 px wide and 8 px tall, with a tab raised on its left part.
void folderIcon(QPainter& p, QPointF c, const QColor& col) {
    iconPen(p, col, 1.1);
    p.setBrush(Qt::NoBrush);
    QPainterPath f;
    f.moveTo(c.x() - 6, c.y() + 4);
    f.lineTo(c.x() - 6, c.y() - 4);
    f.lineTo(c.x() - 2.5, c.y() - 4);
    f.lineTo(c.x() - 1.2, c.y() - 2.6);
    f.lineTo(c.x() + 5, c.y() - 2.6);
    f.lineTo(c.x() + 5, c.y() + 4);
    f.closeSubpath();
    p.drawPath(f);
    // The open flap.
    QPainterPath flap;
    flap.moveTo(c.x() - 6, c.y() + 4);
    flap.lineTo(c.x() - 4, c.y() - 0.6);
    flap.lineTo(c.x() + 7, c.y() - 0.6);
    flap.lineTo(c.x() + 5, c.y() + 4);
    // The flap keeps the icon pen for its outline and gets a translucent fill of the same colour,
    // so it reads as lying in front of the back.
    p.setBrush(alpha(col, 70));
    p.drawPath(flap);
}

void diskIcon(QPainter& p, QPointF c, const QColor& col) {
    iconPen(p, col, 1.1);
    p.setBrush(Qt::NoBrush);
    QPainterPath d;
    d.moveTo(c.x() - 5, c.y() - 5);
    d.lineTo(c.x() + 3.5, c.y() - 5);
    d.lineTo(c.x() + 5, c.y() - 3.5);
    d.lineTo(c.x() + 5, c.y() + 5);
    d.lineTo(c.x() - 5, c.y() + 5);
    d.closeSubpath();
    p.drawPath(d);
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawRect(QRectF(c.x() - 2.6, c.y() - 5, 5, 3.2));                  // the shutter
    p.setBrush(alpha(col, 110));
    p.drawRect(QRectF(c.x() - 3.2, c.y() + 0.8, 6.4, 3.6));              // the label
}

// Text ignores the pen width set by iconPen; the font is set on each call, so both engraved passes
// use it.
void helpIcon(QPainter& p, QPointF c, const QColor& col) {
    p.setFont(sansFont(12, true));
    p.setPen(col);
    p.drawText(QRectF(c.x() - 8, c.y() - 8, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
}

void boxIcon(QPainter& p, QPointF c, const QColor& col) {
    // An archive box: a lid, a body and a handle slot.
    iconPen(p, col, 1.1);
    p.setBrush(Qt::NoBrush);
    // The lid is one pixel wider on each side than the body below it.
    p.drawRect(QRectF(c.x() - 6, c.y() - 5, 12, 3));
    p.drawRect(QRectF(c.x() - 5, c.y() - 2, 10, 7));
    p.drawLine(QPointF(c.x() - 2, c.y() + 0.8), QPointF(c.x() + 2, c.y() + 0.8));
}

// Icon is any callable taking (QPainter&, QPointF centre, QColor); the four icon functions above
// fit it.
template <typename Icon>
QImage fileKey(const QImage& bg, const QRect& home, bool down, Icon icon) {
    QImage img = from(bg, home);
    QPainter p(&img);
    smooth(p);
    const QRectF face = drawCap(p, QRectF(0, 0, home.width(), home.height()), down, kGraphite);
    // Pressed, the icon moves 35% of the way toward the display blue.
    const QColor col = down ? mix(kIcon, QColor(32, 170, 223), 0.35) : kIcon;
    // The lambda captures by reference and is run twice by engravedIcon. The 0.3 px drop centres
    // the icon on the face optically.
    engravedIcon(p, col, [&](const QColor& c) { icon(p, face.center() + QPointF(0, 0.3), c); });
    p.end();
    return done(img);
}

// ---- round caps at the top right ------------------------------------------------------

QImage roundCap(const QImage& bg, const QRect& home, bool down, bool cross) {
    QImage img = from(bg, home);
    QPainter p(&img);
    smooth(p);
    // capRect is 19 px wide and 20 tall around the picture centre; the 9.5 corner radius turns it
    // into a disc.
    const QPointF c(home.width() / 2.0, home.height() / 2.0);
    const QRectF capRect(c.x() - 9.5, c.y() - 9.5, 19, 20);
    const QRectF face = drawCap(p, capRect, down, CapStyle{QColor(84, 92, 110), 9.5, 160, true});
    const QPointF m = face.center();
    // The exit cross is red; both icons darken when pressed, darker(115) dividing brightness by
    // 1.15.
    const QColor col = cross ? QColor(250, 120, 108) : kIcon;
    engravedIcon(p, down ? col.darker(115) : col, [&](const QColor& k) {
        iconPen(p, k, 1.6);
        if (cross) {
            p.drawLine(m + QPointF(-3, -3), m + QPointF(3, 3));
            p.drawLine(m + QPointF(-3, 3), m + QPointF(3, -3));
        } else {
            // The minimise bar is 7 px long, drawn half a pixel below the cap's centre.
            p.drawLine(m + QPointF(-3.5, 0.5), m + QPointF(3.5, 0.5));
        }
    });
    p.end();
    return done(img);
}

// ---- settings ovals ------------------------------------------------------------------------

QImage settingsOval(const QImage& bg, bool down) {
    // Only the left oval's place is used as the source: one picture serves both ovals.
    const QRect home = place::settingsLeft;
    QImage img = from(bg, home);
    QPainter p(&img);
    smooth(p);
    // The cap is inset 1 px at each side and half a pixel at the top.
    const QRectF face = drawCap(p, QRectF(1, 0.5, home.width() - 2, home.height() - 0.5), down,
                                CapStyle{QColor(70, 78, 96), 10, 150, true});
    // A green bar set into the cap: dim at rest, lit while pressed.
    const QRectF bar(face.center().x() - 6, face.center().y() - 1.5, 12, 3);
    const QPainterPath barPath = roundedRect(bar, 1.5);
    // The glow is painted before the bar and its dark frame, so it shows only outside them.
    if (down) softShadow(p, barPath, {0, 0}, 2, alpha(QColor(80, 240, 110), 220));
    // A near-black frame 0.8 px wider than the bar on every side, like a slot it is set into.
    p.fillPath(roundedRect(bar.adjusted(-0.8, -0.8, 0.8, 0.8), 2.3), QColor(10, 14, 12));
    QLinearGradient g(bar.topLeft(), bar.bottomLeft());
    g.setColorAt(0, down ? QColor(200, 255, 200) : QColor(70, 150, 86));
    g.setColorAt(1, down ? QColor(70, 220, 100) : QColor(30, 84, 44));
    p.fillPath(barPath, g);
    p.end();
    return done(img);
}

// ---- the volume knob ---------------------------------------------------------------------

QImage knobCap() {
    // The knob slides along its track, so it carries no background: a fader cap filling its
    // picture, its corners in the panel's middle tone darkened by the shadow it casts.
    QImage img = canvas(place::knobSize.width(), place::knobSize.height());
    // The whole picture is filled first, so the corners outside the rounded body keep this panel
    // tone.
    img.fill(QColor(26, 30, 40));
    QPainter p(&img);
    smooth(p);
    const QRectF body(0.5, 0.5, 16, 25);
    const QPainterPath path = roundedRect(body, 2.5);
    // Sides first (a cylinder-like falloff left to right), then the grip ridges.
    QLinearGradient side(body.topLeft(), body.topRight());
    side.setColorAt(0, QColor(58, 62, 72));
    side.setColorAt(0.3, QColor(150, 156, 168));
    side.setColorAt(0.55, QColor(176, 182, 194));
    side.setColorAt(1, QColor(66, 70, 80));
    p.fillPath(path, side);
    p.save();
    p.setClipPath(path);
    for (int k = 0; k < 8; ++k) {
        // Ridges fall at y 2.5, 5.5, 8.5 and 11.5, then jump 3 px to 17.5 through 26.5. The last
        // ones lie partly outside the 0.5 to 25.5 body, and the clip cuts them.
        const double y = 2.5 + k * 3 + (k >= 4 ? 3 : 0);
        p.fillRect(QRectF(1, y, 15, 1), alpha(Qt::black, 95));
        p.fillRect(QRectF(1, y + 1, 15, 1), alpha(Qt::white, 55));
    }
    // The index line across the middle.
    p.fillRect(QRectF(1.5, 12, 14, 2), QColor(32, 170, 223));
    p.fillRect(QRectF(1.5, 12, 14, 0.8), alpha(Qt::white, 110));
    p.restore();
    // The edge is inset half a pixel, so the 1 px stroke stays inside the body outline.
    strokeLitEdge(p, roundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 2), body,
                  {{0, alpha(Qt::white, 140)}, {0.2, alpha(Qt::white, 10)}, {1, alpha(Qt::black, 170)}});
    p.end();
    return done(img);
}

// ---- display balls -----------------------------------------------------------------------

QImage ball(const QImage& bg, bool down) {
    // Always copies the background at ballWave; the same picture is shown for both balls.
    QImage img = from(bg, place::ballWave);
    QPainter p(&img);
    smooth(p);
    // Pressed, the ball sits 0.6 px lower and is 0.4 px smaller, so it looks pushed into its cup.
    const QPointF c(11.5, down ? 11.9 : 11.3);
    const double r = down ? 8.6 : 9.0;
    const QPainterPath sphere = ellipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
    // At rest the ball casts a shadow below it; pressed, an inner shadow is drawn instead, after
    // the fill.
    if (!down) softShadow(p, sphere, {0, 1.6}, 1, alpha(Qt::black, 200));
    // The focal point is offset up and left, which places the brightest spot toward the upper
    // left.
    QRadialGradient g(c + QPointF(-r * 0.35, -r * 0.45), r * 1.45, c + QPointF(-r * 0.4, -r * 0.5));
    if (down) {
        g.setColorAt(0, QColor(70, 140, 200));
        g.setColorAt(0.5, QColor(22, 82, 150));
        g.setColorAt(1, QColor(6, 26, 62));
    } else {
        g.setColorAt(0, QColor(170, 224, 255));
        g.setColorAt(0.35, QColor(50, 150, 230));
        g.setColorAt(0.8, QColor(16, 72, 160));
        g.setColorAt(1, QColor(8, 36, 96));
    }
    p.fillPath(sphere, g);
    if (down) innerShadow(p, sphere, {0, 1.6}, 1, alpha(Qt::black, 160));
    // The reflected light bounced from below, and the window's reflection on top.
    QRadialGradient bounce(c + QPointF(0, r * 0.8), r * 0.7);
    bounce.setColorAt(0, alpha(QColor(120, 200, 255), down ? 40 : 90));
    bounce.setColorAt(1, alpha(QColor(120, 200, 255), 0));
    p.fillPath(sphere, bounce);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Qt::white, down ? 120 : 225));
    // An ellipse wider than tall (0.42 r by 0.26 r) in the upper left, in the bright zone of the
    // main gradient.
    p.drawEllipse(c + QPointF(-r * 0.32, -r * 0.48), r * 0.42, r * 0.26);
    p.end();
    return done(img);
}

// ---- instrument keys -------------------------------------------------------------------------

QImage instrumentKey(const QImage& bg, int n, bool down) {
    // n runs from 1 to kInstrumentButtons; each key copies the background at its own place.
    const QRect home = place::instrument(n);
    QImage img = from(bg, home);
    QPainter p(&img);
    smooth(p);
    const QRectF face = drawCap(p, QRectF(0, 0, home.width(), home.height()), down,
                                CapStyle{QColor(78, 86, 104), 2.5, 130, false});
    // The number is centred in an 18 px box 2 px from the face's left, leaving the right side for
    // the lamp 6.5 px in from the right edge.
    const QRectF text(face.left() + 2, face.top() - 0.5, 18, face.height());
    engravedText(p, text, Qt::AlignCenter, QString::number(n), sansFont(9, true),
                 down ? QColor(200, 208, 220) : kIcon, 55);
    drawLamp(p, QPointF(face.right() - 6.5, face.center().y()), 2.3, QColor(90, 250, 120), down);
    p.end();
    return done(img);
}

}  // namespace

// Maps a picture name to its drawing; a name that matches nothing gives a null QImage.
QImage drawButton(std::string_view name, const QImage& bg) {
    namespace pic = pictures;
    // On a match the lambda sets pressed through the comma expression and returns true; on no
    // match it leaves pressed alone.
    auto is = [&](std::string_view up, std::string_view down, bool& pressed) {
        if (name == up) return pressed = false, true;
        if (name == down) return pressed = true, true;
        return false;
    };
    bool down = false;
    // The same down flag is reused by each test; only the matching test writes it before it is
    // read.
    if (is(pic::recordUp, pic::recordDown, down)) return transport(bg, place::record, down, 'r');
    if (is(pic::stopUp, pic::stopDown, down)) return transport(bg, place::stop, down, 's');
    if (is(pic::playUp, pic::playDown, down)) return transport(bg, place::play, down, 'p');
    if (is(pic::openUp, pic::openDown, down)) return fileKey(bg, place::open, down, folderIcon);
    if (is(pic::saveUp, pic::saveDown, down)) return fileKey(bg, place::save, down, diskIcon);
    if (is(pic::helpUp, pic::helpDown, down)) return fileKey(bg, place::help, down, helpIcon);
    if (is(pic::toolUp, pic::toolDown, down)) return fileKey(bg, place::tool, down, boxIcon);
    if (is(pic::minimiseUp, pic::minimiseDown, down)) return roundCap(bg, place::minimise, down, false);
    if (is(pic::exitUp, pic::exitDown, down)) return roundCap(bg, place::exit, down, true);
    if (is(pic::settingsUp, pic::settingsDown, down)) return settingsOval(bg, down);
    if (is(pic::ballUp, pic::ballDown, down)) return ball(bg, down);
    if (name == pic::knob) return knobCap();
    if (name == pic::greetingSave) return done(from(bg, place::greetingSave));  // hidden: the panel itself
    if (name == pic::grilleLeft || name == pic::grilleRight) {
        // See-through: it lies over a picture frame, whose picture shows through the mesh.
        const QRect home = name == pic::grilleLeft ? place::grilleLeft : place::grilleRight;
        // The grilles start from an empty canvas and end as ARGB32, keeping the transparent holes
        // that the comment above relies on.
        QImage img = canvas(home.width(), home.height());
        QPainter p(&img);
        smooth(p);
        drawGrilleOverlay(p, QRectF(0, 0, home.width(), home.height()).center());
        p.end();
        return img.convertToFormat(QImage::Format_ARGB32);
    }
    // Instrument names are built as "instrument" + n + "Up" or "Down", so they are matched only
    // for n from 1 to kInstrumentButtons.
    for (int n = 1; n <= pic::kInstrumentButtons; ++n) {
        const std::string number = std::to_string(n);
        if (name == "instrument" + number + "Up") return instrumentKey(bg, n, false);
        if (name == "instrument" + number + "Down") return instrumentKey(bg, n, true);
    }
    return {};
}

}  // namespace varnel::picgen
