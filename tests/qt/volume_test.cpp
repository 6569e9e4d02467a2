// The volume knobs on the real Qt window (offscreen): a drag of the widget reaches the mixer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include "qt_fixture.h"

namespace varnel {
namespace {

using ::testing::ElementsAre;

TEST(QtVolumeKnobs, ADragOfTheKnobWidgetMovesItAndSetsItsLine) {
    testing::QtKeyboard kb;
    kb.window()->show();
    QWidget* knob = kb.widget("主音量钮");
    ASSERT_EQ(knob->y(), 72);  // the test mixer's full volume
    kb.standIns.mixer.log.clear();

    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, QPoint(8, 13));
    QTest::mouseMove(knob, QPoint(8, 14));  // one pixel down
    EXPECT_EQ(knob->y(), 73);
    QTest::mouseMove(knob, QPoint(8, 60));  // far below the knob: it waits
    EXPECT_EQ(knob->y(), 73);
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, QPoint(8, 60));
    QTest::mouseMove(knob, QPoint(8, 20));  // no button: no drag
    EXPECT_EQ(knob->y(), 73);
    EXPECT_THAT(kb.standIns.mixer.sets(), ElementsAre("set 4 64045 64045"));
    EXPECT_EQ(kb.app.g.knobDragging, 0);
}

}  // namespace
}  // namespace varnel
