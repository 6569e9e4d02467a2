// The keys. They are tiny and placed edge to edge, so they are drawn pixel by pixel: every
// row and column is chosen so that neighbouring keys read as separate keys with a gap.
// The program makes pure black transparent on white keys and pure white on black keys, so
// neither colour may appear on the key it belongs to.
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>

#include "paint_kit.h"
#include "picgen.h"

namespace varnel::picgen {

namespace {

constexpr int kWhiteW = 18, kWhiteH = 111, kBlackW = 12, kBlackH = 70;

QColor scaled(const QColor& c, double f) {
    auto ch = [f](int v) { return std::clamp(int(std::lround(v * f)), 1, 254); };
    return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

}  // namespace

QImage drawWhiteKey(bool down) {
    QImage img(kWhiteW, kWhiteH, QImage::Format_RGB32);
    // Rows: the face, then the front lip (six rows up, two down: a pressed key tips forward
    // and hides its lip), then the bottom edge.
    const int lipRows = down ? 1 : 6;
    const int lipTop = kWhiteH - 1 - lipRows;
    const QColor faceTop = down ? QColor(112, 116, 126) : QColor(226, 223, 215);
    const QColor faceMid = down ? QColor(243, 244, 247) : QColor(249, 247, 241);
    const QColor faceLow = down ? QColor(247, 248, 250) : QColor(252, 250, 245);
    const int fadeRows = down ? 37 : 26;  // pressed: shaded through the upper third
    // The gap between keys: a light left edge, a darker right edge; blue-grey when pressed.
    const QColor leftEdge = down ? QColor(176, 184, 200) : QColor(210, 208, 203);
    const QColor rightEdge = down ? QColor(120, 130, 150) : QColor(146, 146, 148);
    const QColor bottomEdge = down ? QColor(126, 134, 152) : QColor(124, 124, 128);

    for (int y = 0; y < kWhiteH; ++y) {
        QColor row;
        if (y < fadeRows) {
            const double t = std::pow(double(y) / fadeRows, down ? 0.8 : 0.55);
            row = mix(faceTop, faceMid, t);
        } else {
            row = mix(faceMid, faceLow, double(y - fadeRows) / (lipTop - fadeRows));
        }
        // The body's edge above the keys throws a short shadow onto their far end.
        if (!down && y < 4) row = scaled(row, 0.82 + 0.045 * y);
        if (y == lipTop) row = down ? QColor(190, 196, 208) : QColor(150, 148, 144);  // the crease
        if (y > lipTop) {
            const double t = double(y - lipTop - 1) / std::max(1, lipRows - 1);
            row = down ? QColor(190, 195, 206) : mix(QColor(216, 213, 206), QColor(168, 166, 161), t);
        }
        for (int x = 0; x < kWhiteW; ++x) {
            QColor c = row;
            if (x == 1) c = scaled(row, 0.965);   // the face rounds off toward the gap
            if (x == 16) c = scaled(row, 0.975);
            if (x == 0) c = y > lipTop ? scaled(leftEdge, 0.9) : leftEdge;
            if (x == kWhiteW - 1) c = y > lipTop ? scaled(rightEdge, 0.9) : rightEdge;
            if (y == kWhiteH - 1) c = bottomEdge;
            img.setPixelColor(x, y, c);
        }
    }
    return img;
}

QImage drawBlackKey(bool down) {
    QImage img(kBlackW, kBlackH, QImage::Format_RGB32);
    const QColor outline(40, 52, 46);
    const QColor top(30, 32, 37);
    const QColor front(15, 16, 19), frontLow(25, 26, 30);
    const QColor sheen(196, 200, 208);
    // A pressed key tilts away: its front shortens and the highlight slides down.
    const int frontRows = down ? 5 : 10;
    const int frontTop = kBlackH - 1 - frontRows;
    const int hiTop = down ? 14 : 2, hiRows = 38;
    const double hiStrength = down ? 0.38 : 0.52;
    // Lit from the upper left: the sheen peaks left of the middle.
    constexpr double across[kBlackW] = {0, 0, 0.15, 0.6, 1, 0.9, 0.65, 0.42, 0.22, 0.08, 0, 0};

    for (int y = 0; y < kBlackH; ++y) {
        for (int x = 0; x < kBlackW; ++x) {
            QColor c = top;
            // The sloped sides catch some light.
            if (x == 1 || x == 10) c = QColor(54, 57, 64);
            if (x == 2 || x == 9) c = QColor(40, 42, 48);
            if (y >= hiTop && y < hiTop + hiRows && across[x] > 0) {
                const double v = 1.0 - double(y - hiTop) / hiRows;
                const double fadeIn = std::min(1.0, (y - hiTop + 1) / 5.0);
                c = mix(c, sheen, hiStrength * across[x] * fadeIn * std::pow(v, 1.3));
            }
            if (y == frontTop) c = QColor(76, 80, 88);  // the edge between top and front
            if (y > frontTop) c = mix(front, frontLow, double(y - frontTop) / frontRows);
            if (y == 0) c = mix(c, outline, 0.6);
            if (x == 0 || x == kBlackW - 1 || y == kBlackH - 1) c = outline;
            img.setPixelColor(x, y, c);
        }
    }
    return img;
}

}  // namespace varnel::picgen
