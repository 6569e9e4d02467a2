/*
 * Painting helpers for the picture drawers: colour blending, repeatable noise, blurred shadows
 * cast outside or inside a path, fixed font families, and finished parts such as key caps, speaker
 * grilles and lamps. Both shadow helpers paint the shape onto a separate transparent premultiplied
 * layer from canvas(), blur it with blurred(), and draw that layer back through the caller's
 * painter. The finished parts paint back to front onto the caller's painter: shadow, body, face,
 * highlights, then an edge stroke. The two Chinese font families named here are the ones main()
 * checks for before anything is drawn.
 */
#include "paint_kit.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <vector>

namespace varnel::picgen {

// Linear blend per channel, alpha included; t is clamped first, so t = 1.5 gives b. Each channel
// is rounded, e.g. red 0 toward 3 at t = 0.5 gives 1.5, which rounds to 2.
QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto ch = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()), ch(a.alpha(), b.alpha()));
}

// Out-of-range alphas are clamped, so callers may pass raw products such as depth * 2 without
// checking them.
QColor alpha(QColor c, int a) {
    c.setAlpha(std::clamp(a, 0, 255));
    return c;
}

// Hashes (x, y, seed) into a value in [-1, 1]: the low 16 bits run 0..65535, and dividing by
// 32767.5 then subtracting 1 maps 0 to -1 and 65535 to 1. The same inputs always give the same
// value, so drawings come out identical on every run; unsigned overflow simply wraps.
double grain(int x, int y, unsigned seed) {
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffff) / 32767.5 - 1.0;
}

// Shadow layers and masks rely on starting fully transparent.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// Three box passes per axis approximate a Gaussian blur whose spread reaches about 3 * radius
// pixels. Working on premultiplied values keeps the colour of transparent pixels from bleeding
// into the edges. A radius of zero or less only converts the format.
QImage blurred(const QImage& image, int radius) {
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0) return img;
    const int w = img.width(), h = img.height();
    // Four floats per pixel, in the order alpha, red, green, blue, matching the reads below.
    std::vector<float> px(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float* d = &px[(std::size_t(y) * w + x) * 4];
            d[0] = qAlpha(line[x]), d[1] = qRed(line[x]), d[2] = qGreen(line[x]), d[3] = qBlue(line[x]);
        }
    }
    // One running-sum box pass along a line of `n` samples spaced `step` apart; edges clamp.
    std::vector<float> tmp;
    // Blurs n samples that start at index start and lie step floats apart, so one lambda serves
    // rows (step 4) and columns (step w * 4). Indices past either end clamp to the edge sample.
    // With radius 1 and samples 0, 3, 6 the running sums are 3, 9 and 15, giving 1, 3 and 5.
    // Results go to tmp first so that later window sums still read unblurred samples.
    auto boxLine = [&](std::size_t start, int n, std::size_t step) {
        tmp.assign(std::size_t(n) * 4, 0.f);
        const float scale = 1.f / float(2 * radius + 1);
        for (int c = 0; c < 4; ++c) {
            auto at = [&](int i) { return px[start + std::size_t(std::clamp(i, 0, n - 1)) * step + c]; };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += at(i);
            for (int i = 0; i < n; ++i) {
                tmp[std::size_t(i) * 4 + c] = sum * scale;
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) px[start + std::size_t(i) * step + c] = tmp[std::size_t(i) * 4 + c];
    };
    // Rows and columns alternate in each pass; three passes turn the box into a smoother
    // bell-shaped falloff.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) boxLine(std::size_t(y) * w * 4, w, 4);
        for (int x = 0; x < w; ++x) boxLine(std::size_t(x) * 4, h, std::size_t(w) * 4);
    }
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float* s = &px[(std::size_t(y) * w + x) * 4];
            auto v = [](float f) { return std::clamp(int(std::lround(f)), 0, 255); };
            const int a = v(s[0]);
            // Rounding can push a colour channel above its alpha, which is not a valid
            // premultiplied pixel, so each colour is capped at alpha.
            line[x] = qRgba(std::min(v(s[1]), a), std::min(v(s[2]), a), std::min(v(s[3]), a), a);
        }
    }
    return img;
}

// The pad of 3 * radius + 2 leaves room for the blur's full spread plus the antialiased edge, so
// the shadow is never cut off at the layer's border. The offset is applied only when the layer is
// drawn back.
void softShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int radius, const QColor& colour) {
    const int pad = radius * 3 + 2;
    const QRect bounds = shape.boundingRect().toAlignedRect().adjusted(-pad, -pad, pad, pad);
    QImage layer = canvas(bounds.width(), bounds.height());
    {
        QPainter lp(&layer);
        smooth(lp);
        lp.translate(-bounds.topLeft());
        lp.fillPath(shape, colour);
    }
    p.drawImage(QPointF(bounds.topLeft()) + offset, blurred(layer, radius));
}

// Fills the whole layer with the shadow colour and punches out the shape, shifted by offset, then
// blurs; the blur lets shade seep into the hole from the side the shape was moved away from. With
// offset {0, 2.5} the hole moves down, so the shade lies along the top inside edge. The pad also
// counts the offset, so the shifted hole stays inside the layer.
void innerShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int radius, const QColor& colour) {
    const int pad = radius * 3 + 4 + int(std::ceil(std::max(std::abs(offset.x()), std::abs(offset.y()))));
    const QRect bounds = shape.boundingRect().toAlignedRect().adjusted(-pad, -pad, pad, pad);
    QImage layer = canvas(bounds.width(), bounds.height());
    {
        QPainter lp(&layer);
        smooth(lp);
        lp.fillRect(layer.rect(), colour);
        // Clear erases whatever the fill covers, whatever the brush colour, leaving the hole
        // transparent.
        lp.setCompositionMode(QPainter::CompositionMode_Clear);
        lp.translate(-QPointF(bounds.topLeft()) + offset);
        lp.fillPath(shape, Qt::black);
    }
    layer = blurred(layer, radius);
    {
        // Keep only what falls inside the shape, with its antialiased edge. The mask is a whole
        // image: a composition mode only acts where something is drawn.
        QImage mask = canvas(bounds.width(), bounds.height());
        QPainter mp(&mask);
        smooth(mp);
        mp.translate(-bounds.topLeft());
        mp.fillPath(shape, Qt::black);
        // Ends painting on the mask before it is used as the source image below.
        mp.end();
        QPainter lp(&layer);
        // DestinationIn scales the blurred layer by the mask's alpha, removing everything outside
        // the shape.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        lp.drawImage(0, 0, mask);
    }
    p.drawImage(bounds.topLeft(), layer);
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath ellipse(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r);
    return path;
}

namespace {
// A pixel size fixes glyph size in image pixels, whatever screen resolution is reported.
QFont sized(QFont f, int pixelSize) {
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}
}  // namespace

QFont songFont(int pixelSize) { return sized(QFont(QStringLiteral("AR PL UMing CN")), pixelSize); }
QFont kaiFont(int pixelSize) { return sized(QFont(QStringLiteral("AR PL UKai CN")), pixelSize); }
QFont sansFont(int pixelSize, bool bold) {
    QFont f = sized(QFont(QStringLiteral("DejaVu Sans")), pixelSize);
    f.setBold(bold);
    return f;
}

// Paints a dark copy one pixel up, a light copy one pixel down, then the face on top, so the text
// looks cut into the surface. depth sets both alphas: depth 40 gives 80 for the dark copy and 20
// for the light one. save() and restore() return the caller's font and pen.
void engravedText(QPainter& p, const QRectF& r, int flags, const QString& text, const QFont& font,
                  const QColor& face, int depth) {
    p.save();
    p.setFont(font);
    p.setPen(alpha(QColor(0, 0, 0), depth * 2));
    p.drawText(r.translated(0, -1), flags, text);
    p.setPen(alpha(QColor(255, 255, 255), depth / 2));
    p.drawText(r.translated(0, 1), flags, text);
    p.setPen(face);
    p.drawText(r, flags, text);
    p.restore();
}

// Returns the top face's rectangle so the caller can place a label on it. For r = (0, 0, 40, 20)
// unpressed, the body spans y 0.5 to 18.5 and the face y 1.0 to 16.5, leaving the darker skirt
// visible below the face; pressed, the body reaches 19.5 and the face fills almost all of it, so
// the cap looks sunk.
QRectF drawCap(QPainter& p, const QRectF& r, bool pressed, const CapStyle& s) {
    const QColor tone = s.tone;
    const QRectF body = r.adjusted(0.5, 0.5, -0.5, pressed ? -0.5 : -1.5);
    const QPainterPath bodyPath = roundedRect(body, s.radius);
    if (!pressed) {
        softShadow(p, bodyPath, {0, 1.3}, 1, alpha(QColor(0, 0, 0), s.shadow));
    } else {
        // The gap around a sunk cap falls into shadow.
        p.fillPath(roundedRect(r, s.radius + 0.5), alpha(QColor(0, 0, 0), 120));
    }
    // The cap's sides: seen as a darker skirt below the top face.
    QLinearGradient skirt(body.topLeft(), body.bottomLeft());
    skirt.setColorAt(0, tone.darker(150));
    skirt.setColorAt(1, tone.darker(pressed ? 210 : 240));
    p.fillPath(bodyPath, skirt);

    const QRectF face = pressed ? body.adjusted(0.8, 1.2, -0.8, -0.8) : body.adjusted(0.7, 0.5, -0.7, -2.0);
    // The face radius is kept at least 1 when the cap radius is small.
    const QPainterPath facePath = roundedRect(face, std::max(1.0, s.radius - 0.7));
    QLinearGradient top(face.topLeft(), face.bottomLeft());
    if (!pressed) {
        top.setColorAt(0, tone.lighter(s.glossy ? 150 : 138));
        top.setColorAt(0.45, tone.lighter(112));
        top.setColorAt(1, tone);
    } else {
        top.setColorAt(0, tone.darker(135));
        top.setColorAt(0.5, tone.darker(112));
        top.setColorAt(1, tone.darker(104));
    }
    p.fillPath(facePath, top);
    if (s.glossy && !pressed) {
        QLinearGradient sheen(face.topLeft(), QPointF(face.left(), face.center().y()));
        sheen.setColorAt(0, alpha(Qt::white, 70));
        sheen.setColorAt(1, alpha(Qt::white, 0));
        p.fillPath(roundedRect(face.adjusted(1, 0.5, -1, -face.height() / 2), s.radius - 1), sheen);
    }
    // Shade offset downward lies along the face's upper inside edge, as if the surrounding rim
    // overhangs the sunk cap.
    if (pressed) innerShadow(p, facePath, {0, 1.5}, 1, alpha(QColor(0, 0, 0), 150));
    // The bevel: light along the top edge, shade along the bottom.
    QLinearGradient bevel(face.topLeft(), face.bottomLeft());
    bevel.setColorAt(0, alpha(Qt::white, pressed ? 30 : 120));
    bevel.setColorAt(0.35, alpha(Qt::white, 0));
    bevel.setColorAt(0.7, alpha(Qt::black, 0));
    bevel.setColorAt(1, alpha(Qt::black, 70));
    p.setPen(QPen(QBrush(bevel), 1.0));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen with a vertical gradient lights the top of the stroke and shades its bottom
    // in a single path.
    p.drawPath(roundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.5, s.radius - 1.2)));
    return face;
}

// The socket radius of 37.2 exceeds the grille's 34.4, so a grille drawn afterwards at the same
// centre leaves a 2.8-pixel ring of bowl around it.
void drawGrilleSocket(QPainter& p, QPointF c) {
    const double R = 37.2;
    const QPainterPath socket = ellipse(QRectF(c.x() - R, c.y() - R, 2 * R, 2 * R));
    softShadow(p, socket, {0, -0.8}, 1, alpha(QColor(0, 0, 0), 90));
    // A shallow bowl: its upper wall in shade, its lower wall catching the light.
    QLinearGradient wall(c.x(), c.y() - R, c.x(), c.y() + R);
    wall.setColorAt(0, QColor(9, 11, 16));
    wall.setColorAt(0.5, QColor(22, 26, 36));
    wall.setColorAt(1, QColor(70, 80, 100));
    p.fillPath(socket, wall);
    QLinearGradient lip(c.x(), c.y() - R, c.x(), c.y() + R);
    lip.setColorAt(0, alpha(Qt::black, 120));
    lip.setColorAt(0.55, alpha(Qt::black, 0));
    lip.setColorAt(1, alpha(Qt::white, 70));
    p.setPen(QPen(QBrush(lip), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, R - 0.5, R - 0.5);
}

void drawGrille(QPainter& p, QPointF c, bool lit) {
    const double R = 34.4;
    const QPainterPath disc = ellipse(QRectF(c.x() - R, c.y() - R, 2 * R, 2 * R));
    // Brushed dark metal, lit from above left.
    QRadialGradient metal(c + QPointF(-9, -14), 52, c + QPointF(-12, -18));
    metal.setColorAt(0, lit ? QColor(150, 164, 188) : QColor(98, 107, 126));
    metal.setColorAt(0.55, lit ? QColor(108, 122, 146) : QColor(66, 74, 90));
    metal.setColorAt(1, lit ? QColor(72, 84, 106) : QColor(42, 48, 62));
    p.fillPath(disc, metal);

    // Perforations on a hexagonal grid; each hole shows a lit lower rim.
    const double step = 4.1, rowStep = step * 0.866, hole = 1.15;
    const QColor holeColour = lit ? QColor(14, 18, 26) : QColor(8, 10, 15);
    p.setPen(Qt::NoPen);
    for (int j = -12; j <= 12; ++j) {
        const double y = c.y() + j * rowStep;
        const double shift = (j & 1) ? step / 2 : 0;
        for (int i = -12; i <= 12; ++i) {
            const double x = c.x() + i * step + shift;
            // A hole is kept only if its centre lies 2.6 inside the disc, so no hole cuts into the
            // rim.
            if (std::hypot(x - c.x(), y - c.y()) > R - 2.6) continue;
            p.setBrush(alpha(Qt::white, lit ? 55 : 38));
            // The pale disc is drawn 0.75 below and then the dark hole over it, so only a lit
            // crescent shows under each hole.
            p.drawEllipse(QPointF(x, y + 0.75), hole, hole);
            p.setBrush(holeColour);
            p.drawEllipse(QPointF(x, y), hole, hole);
        }
    }
    if (lit) {
        // A faint glow from behind the mesh, in the display's blue.
        QRadialGradient glow(c, R);
        glow.setColorAt(0, alpha(QColor(80, 190, 240), 110));
        glow.setColorAt(0.6, alpha(QColor(80, 190, 240), 40));
        glow.setColorAt(1, alpha(QColor(80, 190, 240), 0));
        p.fillPath(disc, glow);
    }
    innerShadow(p, disc, {0, 2.5}, 2, alpha(QColor(0, 0, 0), 170));
    // The rolled metal rim.
    QLinearGradient rim(c.x(), c.y() - R, c.x(), c.y() + R);
    rim.setColorAt(0, alpha(Qt::white, lit ? 150 : 110));
    rim.setColorAt(0.5, alpha(Qt::white, 20));
    rim.setColorAt(1, alpha(Qt::black, 120));
    p.setPen(QPen(QBrush(rim), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, R - 0.6, R - 0.6);
    // A small badge in the middle of the grille.
    const QRectF badge(c.x() - 5, c.y() - 5, 10, 10);
    softShadow(p, ellipse(badge), {0, 1}, 1, alpha(Qt::black, 160));
    QLinearGradient chrome(badge.topLeft(), badge.bottomRight());
    chrome.setColorAt(0, lit ? QColor(230, 236, 244) : QColor(200, 206, 216));
    chrome.setColorAt(0.5, lit ? QColor(150, 160, 176) : QColor(122, 130, 146));
    chrome.setColorAt(1, lit ? QColor(90, 100, 118) : QColor(66, 72, 86));
    p.setPen(QPen(QColor(20, 24, 32), 0.8));
    p.setBrush(chrome);
    p.drawEllipse(badge);
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? QColor(80, 200, 250) : QColor(32, 150, 200));
    p.drawEllipse(c, 1.6, 1.6);
}

// Uses the same centre radius, grid and hole size as drawGrille, so its holes fall exactly on the
// body's holes; its fills are translucent so the body still shows through.
void drawGrilleOverlay(QPainter& p, QPointF c) {
    const double R = 34.4;  // the body's grille, hole for hole
    const QPainterPath disc = ellipse(QRectF(c.x() - R, c.y() - R, 2 * R, 2 * R));
    // A faint sheen of lit metal, stronger toward the upper left.
    QRadialGradient metal(c + QPointF(-9, -14), 52, c + QPointF(-12, -18));
    metal.setColorAt(0, alpha(QColor(190, 204, 226), 70));
    metal.setColorAt(0.6, alpha(QColor(120, 136, 160), 30));
    metal.setColorAt(1, alpha(QColor(60, 70, 90), 50));
    p.fillPath(disc, metal);

    const double step = 4.1, rowStep = step * 0.866, hole = 1.15;
    p.setPen(Qt::NoPen);
    for (int j = -12; j <= 12; ++j) {
        const double y = c.y() + j * rowStep;
        const double shift = (j & 1) ? step / 2 : 0;
        for (int i = -12; i <= 12; ++i) {
            const double x = c.x() + i * step + shift;
            if (std::hypot(x - c.x(), y - c.y()) > R - 2.6) continue;
            p.setBrush(alpha(Qt::white, 45));
            p.drawEllipse(QPointF(x, y + 0.75), hole, hole);
            p.setBrush(alpha(QColor(6, 10, 18), 150));
            p.drawEllipse(QPointF(x, y), hole, hole);
        }
    }
    // A glow from behind the mesh, in the display's blue.
    QRadialGradient glow(c, R);
    glow.setColorAt(0, alpha(QColor(80, 190, 240), 60));
    glow.setColorAt(0.6, alpha(QColor(80, 190, 240), 20));
    glow.setColorAt(1, alpha(QColor(80, 190, 240), 0));
    p.fillPath(disc, glow);
    innerShadow(p, disc, {0, 2.5}, 2, alpha(QColor(0, 0, 0), 150));
    // The rolled metal rim, solid.
    QLinearGradient rim(c.x(), c.y() - R, c.x(), c.y() + R);
    rim.setColorAt(0, QColor(226, 232, 242));
    rim.setColorAt(0.5, QColor(120, 130, 148));
    rim.setColorAt(1, QColor(44, 50, 62));
    p.setPen(QPen(QBrush(rim), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, R - 0.6, R - 0.6);
}

// idle brightens an unlit lens toward onColour; mix clamps, so at idle 0 the lens centre sits 20%
// of the way to onColour and above about 1.45 it reaches onColour fully. When on, a blurred disc
// 1.6 times the lens radius makes the halo.
void drawLamp(QPainter& p, QPointF c, double r, const QColor& onColour, bool on, double idle) {
    const QPainterPath lens = ellipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
    if (on) softShadow(p, ellipse(QRectF(c.x() - r * 1.6, c.y() - r * 1.6, r * 3.2, r * 3.2)), {0, 0}, 2,
                       alpha(onColour, 200));
    // The bezel: a dark ring slightly larger than the lens.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 12, 14));
    p.drawEllipse(c, r + 0.7, r + 0.7);
    QRadialGradient g(c + QPointF(-r * 0.3, -r * 0.3), r * 1.3);
    if (on) {
        g.setColorAt(0, mix(onColour, Qt::white, 0.7));
        g.setColorAt(0.45, onColour);
        g.setColorAt(1, onColour.darker(170));
    } else {
        g.setColorAt(0, mix(QColor(38, 44, 40), onColour, 0.2 + idle * 0.55));
        g.setColorAt(1, mix(QColor(8, 10, 9), onColour, idle * 0.35));
    }
    p.fillPath(lens, g);
    p.setBrush(alpha(Qt::white, on ? 220 : 110));
    p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.4), r * 0.32, r * 0.26);
}

// The gradient runs from r's top to r's bottom, not over the path's own bounds, so callers choose
// which band the stops cover.
void strokeLitEdge(QPainter& p, const QPainterPath& path, const QRectF& r, const QGradientStops& stops) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setStops(stops);
    p.setPen(QPen(QBrush(g), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

}  // namespace varnel::picgen
