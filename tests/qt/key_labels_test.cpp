// Key labels on the real Qt layer (offscreen): painted on the key, legible lit or not.
#include <gtest/gtest.h>

#include <QImage>

#include "keyboard/key_labels.h"
#include "keyboard/on_screen_keyboard.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

double luminance(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }

// The strongest contrast between the label's ink and the key's face in rows [top, bottom):
// the difference in luminance between the darkest and the lightest pixel of the middle
// columns (the key's edges are left out), 0 to 255.
double inkContrast(const QImage& img, int top, int bottom) {
    double dark = 255, light = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 3; x < img.width() - 3; ++x) {
            const double l = luminance(img.pixel(x, y));
            dark = std::min(dark, l);
            light = std::max(light, l);
        }
    return light - dark;
}

TEST(QtKeyLabels, LabelsArePaintedAndStayLegibleOnALitKey) {
    testing::QtKeyboard kb;
    QWidget* white = kb.keyWidget(60);
    QWidget* black = kb.keyWidget(61);
    const QImage plainWhite = white->grab().toImage();
    const QImage plainBlack = black->grab().toImage();
    // The keys' own pictures have no ink where the labels go.
    EXPECT_LT(inkContrast(plainWhite, 70, 100), 12);
    EXPECT_LT(inkContrast(plainBlack, 30, 58), 40);  // its sheen fades out there

    keyboard::showKeyLabels(kb.app, true);
    QApplication::processEvents();
    const QImage labelledWhite = white->grab().toImage();
    EXPECT_GT(inkContrast(labelledWhite, 70, 100), 120);
    EXPECT_GT(inkContrast(black->grab().toImage(), 30, 58), 100);

    keyboard::lightKey(kb.app, 60, 0);
    QApplication::processEvents();
    const QImage litWhite = white->grab().toImage();
    EXPECT_NE(litWhite, labelledWhite);
    EXPECT_GT(inkContrast(litWhite, 70, 100), 120);
    keyboard::lightKey(kb.app, 61, 0);
    QApplication::processEvents();
    EXPECT_GT(inkContrast(black->grab().toImage(), 30, 58), 100);

    // Off again: the keys are their pictures and nothing more.
    keyboard::lightKey(kb.app, 0, 1);
    keyboard::showKeyLabels(kb.app, false);
    QApplication::processEvents();
    EXPECT_EQ(white->grab().toImage(), plainWhite);
    EXPECT_EQ(black->grab().toImage(), plainBlack);
}

}  // namespace
}  // namespace varnel
