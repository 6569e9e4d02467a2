// Playing the real Qt window (offscreen): keys and mouse reach the MIDI output.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include "platform/qt/key_codes.h"
#include "qt_fixture.h"

namespace varnel {
namespace {

using Log = std::vector<std::string>;

// Keeps only NoteOn events, in the order they were recorded, so a note struck twice appears twice
// and a note-off never appears; the auto-repeat test relies on this to count strikes.
std::vector<int> notesOn(const sim::RecordingMidiBackend& midi) {
    std::vector<int> on;
    for (const auto& e : midi.events())
        if (e.kind == sim::MidiEvent::Kind::NoteOn) on.push_back(e.value);
    return on;
}

TEST(QtPlaying, AKeyAndAMouseClickReachTheOutput) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    // The window is activated and focused before keys are sent, as a user's typing would first do.
    w->activateWindow();
    w->setFocus();
    QTest::keyPress(w, Qt::Key_Q);
    // Lets queued work from the press run before the output and the drawing are checked.
    QApplication::processEvents();
    EXPECT_EQ(notesOn(kb.midiDevices), (std::vector<int>{60}));
    // While Q is held the key of 60 is drawn pressed, on screen too.
    EXPECT_EQ(kb.ui.findByTag(kb.app.main("外形框1").id(), "60")->picture(), "whiteKeyDown");
    // Screenshots of key 60 taken while it is held and after it is released must differ, so the
    // pressed picture really reaches the screen.
    QWidget* key60 = kb.keyWidget(60);
    const QImage held = key60->grab().toImage();
    QTest::keyRelease(w, Qt::Key_Q);
    QApplication::processEvents();
    const QImage released = key60->grab().toImage();
    EXPECT_NE(held, released);
    EXPECT_TRUE(kb.midiDevices.soundingNotes().empty());

    QWidget* key61 = kb.keyWidget(61);
    // The point (6, 30) lies inside black key 61, which is 12 by 70 pixels.
    QTest::mousePress(key61, Qt::LeftButton, Qt::NoModifier, QPoint(6, 30));
    EXPECT_EQ(notesOn(kb.midiDevices), (std::vector<int>{60, 61}));
    EXPECT_EQ(kb.midiDevices.soundingNotes(), (std::vector<int>{61}));
    // Released over another key: the note of the pressed key stops all the same.
    QTest::mouseRelease(key61, Qt::LeftButton, Qt::NoModifier, QPoint(40, 100));
    EXPECT_TRUE(kb.midiDevices.soundingNotes().empty());
}

TEST(QtPlaying, AutoRepeatIsOneLongNote) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    w->setFocus();
    QTest::keyPress(w, Qt::Key_Q);
    // Each pass sends a release and then a press, both flagged as auto-repeat; five pairs must
    // still give only one NoteOn for 60, and the note keeps sounding until the real release.
    for (int i = 0; i < 5; ++i) {  // X11 repeats a held key as release/press pairs
        QTest::simulateEvent(w, false, Qt::Key_Q, Qt::NoModifier, "q", true, -1);
        QTest::simulateEvent(w, true, Qt::Key_Q, Qt::NoModifier, "q", true, -1);
    }
    EXPECT_EQ(kb.midiDevices.soundingNotes(), (std::vector<int>{60}));
    EXPECT_EQ(notesOn(kb.midiDevices), (std::vector<int>{60}));
    QTest::keyRelease(w, Qt::Key_Q);
    EXPECT_TRUE(kb.midiDevices.soundingNotes().empty());
}

TEST(QtPlaying, ShiftedKeysPlayTheirPhysicalKey) {
    testing::QtKeyboard kb;
    QWidget* w = kb.window();
    w->setFocus();
    // Shift changes the Qt key code (1 becomes Exclam, ; becomes Colon), yet the note comes from
    // the physical key: 72 for 1 and 64 for ;.
    QTest::keyPress(w, Qt::Key_Exclam, Qt::ShiftModifier);  // Shift+1 on a US keyboard
    QTest::keyRelease(w, Qt::Key_Exclam, Qt::ShiftModifier);
    QTest::keyPress(w, Qt::Key_Colon, Qt::ShiftModifier);   // Shift+;
    QTest::keyRelease(w, Qt::Key_Colon, Qt::ShiftModifier);
    EXPECT_EQ(notesOn(kb.midiDevices), (std::vector<int>{72, 64}));
}

TEST(KeyCodes, PhysicalKeysOfAUsLayout) {
    struct X11 { unsigned keycode; int vk; };
    // A keycode with no mapping, such as 200, gives 0; streaming the keycode names the failing
    // entry.
    for (X11 c : {X11{24, 'Q'}, X11{52, 'Z'}, X11{10, '1'}, X11{19, '0'}, X11{20, 189}, X11{21, 187}, X11{51, 220},
                  X11{22, 8}, X11{34, 219}, X11{35, 221}, X11{47, 186}, X11{48, 222}, X11{59, 188}, X11{60, 190},
                  X11{61, 191}, X11{118, 45}, X11{119, 46}, X11{110, 36}, X11{115, 35}, X11{112, 33}, X11{117, 34},
                  X11{71, 116}, X11{50, 16}, X11{200, 0}})
        EXPECT_EQ(qt::keyCodeFromX11(c.keycode), c.vk) << c.keycode;
    struct Key { int key; int vk; };
    // Shifted and unshifted symbols of one key give one code, for example Minus and Underscore
    // both 189 and At gives '2'; Key_yen has no mapping and gives 0.
    for (Key c : {Key{Qt::Key_Q, 'Q'}, Key{Qt::Key_1, '1'}, Key{Qt::Key_At, '2'}, Key{Qt::Key_Minus, 189},
                  Key{Qt::Key_Underscore, 189}, Key{Qt::Key_Plus, 187}, Key{Qt::Key_Bar, 220},
                  Key{Qt::Key_BraceLeft, 219}, Key{Qt::Key_QuoteDbl, 222}, Key{Qt::Key_Less, 188},
                  Key{Qt::Key_Question, 191}, Key{Qt::Key_Backspace, 8}, Key{Qt::Key_PageDown, 34},
                  Key{Qt::Key_F5, 116}, Key{Qt::Key_Shift, 16}, Key{Qt::Key_yen, 0}})
        EXPECT_EQ(qt::keyCodeFromQtKey(c.key), c.vk) << c.key;
}

TEST(QtSettingsWindow, OpensModallyAndClosesWithCancel) {
    testing::QtKeyboard kb;
    // Click Cancel as soon as the window is up; the click returns once it is gone. The
    // timer belongs to the test: if the button opened nothing, it never fires.
    bool sawItModal = false;
    // The single-shot timer fires inside the modal loop that the settings button starts; an ASSERT
    // in the lambda leaves only the lambda.
    QTimer whileOpen;
    whileOpen.setSingleShot(true);
    QObject::connect(&whileOpen, &QTimer::timeout, [&] {
        Control* w = kb.ui.findWindow("settingsWindow");
        ASSERT_NE(w, nullptr);
        QWidget* widget = kb.host.widget(w->id());
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible());
        EXPECT_EQ(widget->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(widget->windowTitle(), QString::fromUtf8("Varnel电子琴设置窗口"));
        EXPECT_EQ(widget->size(), QSize(317, 265));
        sawItModal = true;
        auto* cancel = kb.host.widget(kb.ui.get(w->id(), "按钮2").id());
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    whileOpen.start(50);
    // The click returns only when Cancel has closed the window; if nothing opened, the timer never
    // fires and sawItModal stays false.
    QTest::mouseClick(kb.widget("图形按钮3"), Qt::LeftButton);
    EXPECT_TRUE(sawItModal) << "the settings button opened no modal window";
    EXPECT_EQ(kb.ui.findWindow("settingsWindow"), nullptr);
}

}  // namespace
}  // namespace varnel
