// The volume knobs over a mixer whose volumes and failures the test sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "volume/volume_knobs.h"

namespace varnel {
namespace {

using ::testing::ElementsAre;
using testing::SimKeyboard;
using volume::kMasterKnob;
using volume::kSynthesizerKnob;
using volume::KnobSpec;

constexpr const char* kMasterWarning = "系统音量打开失败!,您可能听不到声音!";
constexpr const char* kSynthWarning = "软件合成器打开失败!,您可能听不到声音!";

// A keyboard started over mixer lines holding the given volumes (both channels).
struct Knobs {
    explicit Knobs(int master = 0, int synth = 0) : kb({"Test synthesizer"}, false) {
        mixer.line(Mixer::kMasterLine).volume = {master, master};
        mixer.line(Mixer::kSynthesizerLine).volume = {synth, synth};
        runStartUpSequence(kb.app, "/opt/varnel");
        mixer.log.clear();
    }

    Control& knob(const KnobSpec& k) { return kb.ctl(k.name); }
    int top(const KnobSpec& k) { return knob(k).geometry().top; }
    // The user's pointer, in mainWindow's coordinates; a move goes to the window, so it
    // reaches the knob only through the capture of the press.
    void press(const KnobSpec& k, int y = 13) {
        pointerY = top(k) + y;
        kb.sim.ui.mouseDown(knob(k).id(), {8, y});
    }
    void moveTo(int windowY) {
        pointerY = windowY;
        kb.sim.ui.mouseMove(kb.app.mainWindow, {190, windowY});
    }
    void moveBy(int dy, int times = 1) {
        for (int i = 0; i < times; ++i) moveTo(pointerY + dy);
    }
    void release(const KnobSpec& k) { kb.sim.ui.mouseUp(knob(k).id()); }

    SimKeyboard kb;
    sim::SimMixer& mixer = kb.sim.mixer;
    int pointerY = 0;
};

TEST(VolumeKnobs, StartUpPlacesEachKnobFromItsLineAndOnlyReads) {
    struct Case { int volume; int masterTop; int synthTop; };
    for (const Case& c : {Case{65535, 72, 68}, Case{32768, 94, 92}, Case{0, 116, 116}}) {
        SimKeyboard kb({"Test synthesizer"}, false);
        kb.sim.mixer.line(Mixer::kMasterLine).volume = {c.volume, c.volume};
        kb.sim.mixer.line(Mixer::kSynthesizerLine).volume = {c.volume, c.volume};
        runStartUpSequence(kb.app, "/opt/varnel");
        EXPECT_EQ(kb.ctl("主音量钮").geometry(), (Rect{185, c.masterTop, 17, 26})) << c.volume;
        EXPECT_EQ(kb.ctl("软件合成器钮").geometry(), (Rect{228, c.synthTop, 17, 26})) << c.volume;
        EXPECT_THAT(kb.sim.mixer.log, ElementsAre("open 4", "read 4", "release 4", "open 4100", "read 4100",
                                                  "release 4100"));
        EXPECT_TRUE(kb.sim.dialogs.messages.empty());
    }
}

TEST(VolumeKnobs, PlacementAddsBothChannelsBeforeDividing) {
    // Divided one by one the channels would give 6 + 15 pixels; their sum gives 22.
    SimKeyboard kb({"Test synthesizer"}, false);
    kb.sim.mixer.line(Mixer::kMasterLine).volume = {20000, 45536};
    runStartUpSequence(kb.app, "/opt/varnel");
    EXPECT_EQ(kb.ctl("主音量钮").geometry().top, 94);
}

TEST(VolumeKnobs, ALineThatWillNotOpenAtStartUpWarnsAndLeavesItsKnobAtItsLayoutPlace) {
    SimKeyboard kb({"Test synthesizer"}, false);
    kb.sim.mixer.line(Mixer::kMasterLine).opens = false;
    kb.sim.mixer.line(Mixer::kSynthesizerLine).opens = false;
    runStartUpSequence(kb.app, "/opt/varnel");
    ASSERT_EQ(kb.sim.dialogs.messages.size(), 2u);
    EXPECT_EQ(kb.sim.dialogs.messages[0].text, kMasterWarning);
    EXPECT_EQ(kb.sim.dialogs.messages[1].text, kSynthWarning);
    for (const sim::ShownMessage& m : kb.sim.dialogs.messages) {
        EXPECT_EQ(m.icon, MessageIcon::Warning);
        EXPECT_EQ(m.buttons, MessageButtons::Ok);
        EXPECT_EQ(m.title, "");
    }
    EXPECT_EQ(kb.ctl("主音量钮").geometry().top, 96);
    EXPECT_EQ(kb.ctl("软件合成器钮").geometry().top, 96);
    // Start-up went on past the knobs.
    EXPECT_NE(kb.key(60), nullptr);
    EXPECT_EQ(kb.sim.mixer.openLines, 0);
}

TEST(VolumeKnobs, FirstDragStepOfEachKnob) {
    struct Case { const KnobSpec* knob; int volume; int dy; int top; int set; };
    const Case cases[] = {
        // The synthesizer knob starts above the highest place a drag reaches.
        {&kSynthesizerKnob, 65535, -1, 68, 64791},
        {&kSynthesizerKnob, 65535, +1, 69, 63441},
        {&kMasterKnob, 65535, -1, 72, 65535},
        {&kMasterKnob, 65535, +1, 73, 64045},
        {&kMasterKnob, 0, -1, 115, 1489},
        {&kSynthesizerKnob, 0, -1, 115, 1350},
        {&kMasterKnob, 0, +1, 116, 0},
    };
    for (const Case& c : cases) {
        Knobs k(c.volume, c.volume);
        k.press(*c.knob);
        k.moveBy(c.dy);
        const std::string line = std::to_string(c.knob->line);
        const std::string set = std::to_string(c.set);
        EXPECT_EQ(k.top(*c.knob), c.top) << c.knob->name << " " << c.dy;
        EXPECT_THAT(k.mixer.log, ElementsAre("open " + line, "set " + line + " " + set + " " + set, "release " + line))
            << c.knob->name << " " << c.dy;
    }
}

TEST(VolumeKnobs, DraggingToTheTopAndTheBottomSetsTheEnds) {
    struct Case { const KnobSpec* knob; int atTop; };
    for (const Case& c : {Case{&kMasterKnob, 65535}, Case{&kSynthesizerKnob, 59392}}) {
        Knobs k;
        k.press(*c.knob);
        k.moveBy(-1, 60);  // more than the 44 pixels of travel
        EXPECT_EQ(k.top(*c.knob), 72);
        EXPECT_EQ(k.mixer.volume(c.knob->line), (MixerVolume{c.atTop, c.atTop}));
        k.moveBy(+1, 60);
        EXPECT_EQ(k.top(*c.knob), 116);
        EXPECT_EQ(k.mixer.volume(c.knob->line), (MixerVolume{0, 0}));
        k.release(*c.knob);
    }
}

TEST(VolumeKnobs, APointerBelowTheKnobStopsItAndOneAboveItKeepsItClimbing) {
    Knobs k(32768, 32768);  // master at 94
    k.press(kMasterKnob, 20);
    k.moveTo(94 + 25);  // still over the knob: one pixel down
    EXPECT_EQ(k.top(kMasterKnob), 95);
    k.mixer.log.clear();
    k.moveTo(95 + 26);  // at the bottom edge
    k.moveTo(95 + 60);  // far below it
    EXPECT_EQ(k.top(kMasterKnob), 95);
    EXPECT_TRUE(k.mixer.log.empty());
    k.moveTo(95 + 25);  // back over the knob
    EXPECT_EQ(k.top(kMasterKnob), 96);

    // Far above the knob: one pixel per move, up to the highest place.
    k.mixer.log.clear();
    for (int i = 0; i < 30; ++i) k.moveTo(0);
    EXPECT_EQ(k.top(kMasterKnob), 72);
    EXPECT_EQ(k.mixer.sets().size(), 30u);
    EXPECT_EQ(k.mixer.sets().back(), "set 4 65535 65535");
}

TEST(VolumeKnobs, AMoveWithoutVerticalChangeSetsTheVolumeOfWhereTheKnobIs) {
    Knobs k(0, 32768);  // synthesizer knob at 92
    k.press(kSynthesizerKnob, 13);
    k.kb.sim.ui.mouseMove(k.knob(kSynthesizerKnob).id(), {15, 13});
    EXPECT_EQ(k.top(kSynthesizerKnob), 92);
    EXPECT_THAT(k.mixer.sets(), ElementsAre("set 4100 32395 32395"));  // 24 x 1349.81
}

TEST(VolumeKnobs, APressAndReleaseWithoutMovementChangesNothing) {
    Knobs k(32768, 32768);
    k.press(kMasterKnob);
    k.release(kMasterKnob);
    k.press(kSynthesizerKnob);
    k.release(kSynthesizerKnob);
    EXPECT_TRUE(k.mixer.log.empty());
    EXPECT_EQ(k.kb.g.knobDragging, 0);
    // After the release the pointer moves the knob no more.
    k.kb.sim.ui.mouseMove(k.knob(kMasterKnob).id(), {8, 2});
    EXPECT_EQ(k.top(kMasterKnob), 94);
    EXPECT_TRUE(k.mixer.log.empty());
}

TEST(VolumeKnobs, ADragMovesOnlyThePressedKnobWhereverThePointerGoes) {
    Knobs k(32768, 32768);
    k.press(kMasterKnob, 13);
    EXPECT_EQ(k.kb.sim.ui.mouseCapture(), k.knob(kMasterKnob).id());
    // Over the synthesizer knob, 5 pixels higher than the press: the master knob climbs.
    k.kb.sim.ui.mouseMove(k.knob(kSynthesizerKnob).id(), {8, 94 + 8 - 92});
    EXPECT_EQ(k.top(kMasterKnob), 93);
    EXPECT_EQ(k.top(kSynthesizerKnob), 92);
    EXPECT_THAT(k.mixer.sets(), ElementsAre("set 4 34257 34257"));
    // Released over the window: the drag and the capture end.
    k.kb.sim.ui.mouseUp(k.kb.app.mainWindow, false);
    EXPECT_EQ(k.kb.g.knobDragging, 0);
    EXPECT_EQ(k.kb.sim.ui.mouseCapture(), kNoControl);
}

// The warning box takes the pointer, so its button goes up over the box: the first
// warning ends the drag, and the next moves (the pointer held no more) change nothing.
TEST(VolumeKnobs, ALineLostDuringADragWarnsOnceAndTheBoxEndsTheDrag) {
    for (const KnobSpec* knob : {&kMasterKnob, &kSynthesizerKnob}) {
        Knobs k(32768, 32768);
        const int start = k.top(*knob);
        k.mixer.line(knob->line).opens = false;
        k.press(*knob);
        k.moveBy(-1, 3);
        k.moveBy(+40);
        EXPECT_EQ(k.top(*knob), start - 1);
        ASSERT_EQ(k.kb.sim.dialogs.messages.size(), 1u);
        EXPECT_EQ(k.kb.sim.dialogs.messages[0].text, knob == &kMasterKnob ? kMasterWarning : kSynthWarning);
        EXPECT_EQ(k.kb.sim.dialogs.messages[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(k.mixer.sets().empty());
        EXPECT_EQ(k.kb.g.knobDragging, 0);
        EXPECT_EQ(k.kb.sim.ui.mouseCapture(), kNoControl);
    }
}

// The button-up the box took never reaches the knob: nothing of the drag may be left to
// take the next note's release or the next click.
TEST(VolumeKnobs, AfterTheWarningOfADragTheMousePlaysAndClicksAsBefore) {
    Knobs k(32768, 32768);
    k.kb.sim.tray.leftClick();
    k.mixer.line(Mixer::kMasterLine).opens = false;
    k.press(kMasterKnob);
    k.moveBy(-1);  // the warning; its box takes the release
    ASSERT_EQ(k.kb.sim.dialogs.messages.size(), 1u);

    k.kb.mouseDown(60);
    k.kb.advance(200);
    k.kb.mouseUp(60);
    EXPECT_THAT(k.kb.notes(), ElementsAre("on 60 @0", "off 60 @200"));
    EXPECT_TRUE(k.kb.sounding().empty());
    EXPECT_EQ(k.kb.key(60)->shownPicture(), k.kb.key(60)->picture());  // drawn up again
    EXPECT_EQ(k.kb.sim.ui.mouseCapture(), kNoControl);

    k.kb.click("退出");  // the first click counts
    EXPECT_EQ(k.kb.sim.desktop.exitCode, 0);
}

}  // namespace
}  // namespace varnel
