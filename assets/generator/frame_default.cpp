// The picture frames' default picture: a sphere of glowing blue points turning on black.
// Five frames turn it by exactly one step of its point lattice, so the loop has no seam.
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

struct Point3 {
    double x, y, z;
};

// Rings of latitude of kPerRing points each and the two poles: turning by a fifth of one
// step per frame brings every point to its neighbour's place after five frames.
constexpr int kPerRing = 12;
constexpr int kRings = 9;
constexpr int kFrames = 5;
constexpr int kSize = 90;

std::vector<Point3> lattice(double turn) {
    std::vector<Point3> points{{0, 1, 0}, {0, -1, 0}};
    for (int r = 1; r <= kRings; ++r) {
        const double lat = std::numbers::pi * r / (kRings + 1) - std::numbers::pi / 2;
        const int count = kPerRing;
        // Alternate rings are offset by half a step, a softer pattern than a grid.
        const double shift = (r & 1) ? std::numbers::pi / count : 0;
        for (int i = 0; i < count; ++i) {
            const double lon = 2 * std::numbers::pi * i / count + shift + turn;
            points.push_back({std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)});
        }
    }
    return points;
}

QImage drawFrame(int frame) {
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    smooth(p);
    const QPointF c(kSize / 2.0, kSize / 2.0);
    const double radius = 33;

    // A faint blue haze where the sphere is, brightest at its rim.
    QRadialGradient haze(c, radius + 6);
    haze.setColorAt(0, alpha(QColor(20, 70, 150), 40));
    haze.setColorAt(0.8, alpha(QColor(30, 110, 220), 70));
    haze.setColorAt(1, alpha(QColor(30, 110, 220), 0));
    p.fillRect(img.rect(), haze);

    // A slight tilt shows the poles turning; the points are drawn from the back forward.
    const double turn = 2 * std::numbers::pi / kPerRing / kFrames * frame;
    const double tilt = 0.38;
    std::vector<Point3> points = lattice(turn);
    for (Point3& q : points) {
        const double y = q.y * std::cos(tilt) - q.z * std::sin(tilt);
        const double z = q.y * std::sin(tilt) + q.z * std::cos(tilt);
        q.y = y;
        q.z = z;
    }
    std::sort(points.begin(), points.end(), [](const Point3& a, const Point3& b) { return a.z < b.z; });
    p.setPen(Qt::NoPen);
    for (const Point3& q : points) {
        const double depth = (q.z + 1) / 2;  // 0 at the back, 1 at the front
        const QPointF at = c + QPointF(q.x * radius, -q.y * radius);
        const double glow = 1.6 + 2.2 * depth;
        QRadialGradient g(at, glow);
        g.setColorAt(0, mix(QColor(60, 120, 220), QColor(200, 235, 255), depth));
        g.setColorAt(0.35, alpha(mix(QColor(30, 80, 190), QColor(70, 170, 255), depth), int(110 + 120 * depth)));
        g.setColorAt(1, alpha(QColor(40, 120, 255), 0));
        p.setBrush(g);
        p.setOpacity(0.35 + 0.65 * depth);
        p.drawEllipse(at, glow, glow);
    }
    p.end();
    return img.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

std::vector<QImage> drawFrameDefault() {
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(drawFrame(i));
    return frames;
}

}  // namespace varnel::picgen
