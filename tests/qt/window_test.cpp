// The real Qt window, offscreen: the model's controls become widgets where they belong.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "qt_fixture.h"

namespace varnel {
namespace {

TEST(QtWindow, ShowsTheMainWindowWithItsSixtyOneKeys) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Varnel电子琴1.68"));
    EXPECT_EQ(w->size(), QSize(786, 325));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);

    QWidget* bed = kb.widget("外形框1");
    ASSERT_NE(bed, nullptr);
    EXPECT_EQ(bed->geometry(), QRect(64, 191, 648, 111));
    int whiteIndex = 0, blackPosition = 0;
    for (int note = 36; note <= 96; ++note) {
        SCOPED_TRACE(note);
        QWidget* key = kb.keyWidget(note);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->parentWidget(), bed);
        EXPECT_TRUE(key->isVisible());
        const int inOctave = (note - 36) % 12;
        const bool black = inOctave == 1 || inOctave == 3 || inOctave == 6 || inOctave == 8 || inOctave == 10;
        if (black) {
            // Position in the 14-slot octave: C# 2, D# 4, F# 8, G# 10, A# 12.
            static constexpr int slot[12] = {0, 2, 0, 4, 0, 0, 8, 0, 10, 0, 12, 0};
            blackPosition = 14 * ((note - 36) / 12) + slot[inOctave];
            EXPECT_EQ(key->geometry(), QRect(12 + 18 * (blackPosition / 2 - 1), 0, 12, 70));
        } else {
            EXPECT_EQ(key->geometry(), QRect(3 + 18 * whiteIndex, 0, 18, 111));
            ++whiteIndex;
        }
    }
    EXPECT_EQ(whiteIndex, 36);

    // Where a black key overlaps two white keys, the black key is what a user sees.
    const QPoint blackCentre = kb.keyWidget(61)->geometry().center();
    EXPECT_EQ(bed->childAt(blackCentre), kb.keyWidget(61));
    EXPECT_EQ(bed->childAt(QPoint(kb.keyWidget(60)->geometry().left() + 3, 100)), kb.keyWidget(60));
}

TEST(QtWindow, DrawsThePicturesOfTheLayout) {
    testing::QtKeyboard kb;
    const QImage shot = kb.window()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(786, 325));
    // A white key's face is light, a black key's face is dark, in the rendered window.
    const QPoint white = kb.widget("外形框1")->mapTo(kb.window(), kb.keyWidget(60)->geometry().topLeft() + QPoint(4, 90));
    const QPoint black = kb.widget("外形框1")->mapTo(kb.window(), kb.keyWidget(61)->geometry().topLeft() + QPoint(6, 30));
    EXPECT_GT(qGray(shot.pixel(white)), 180);
    EXPECT_LT(qGray(shot.pixel(black)), 90);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(QtWindow, ClosingTheWindowEndsTheProgram) {
    testing::QtKeyboard kb;
    ControlId gone = kNoControl;
    kb.host.onWindowGone = [&](ControlId id) { gone = id; };
    const ControlId main = kb.app.mainWindow;
    kb.window()->close();  // any way a window can be closed
    QApplication::processEvents();
    EXPECT_EQ(gone, main);
    EXPECT_FALSE(kb.ui.isLive(main));
}

}  // namespace
}  // namespace varnel
