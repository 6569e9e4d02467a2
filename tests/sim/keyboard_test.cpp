// The key tables, the 61 on-screen keys and the drawing of a lit key.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fixture.h"
#include "keyboard/key_tables.h"
#include "keyboard/on_screen_keyboard.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

TEST(KeyTables, PcKeysPlayWhiteKeysOnly) {
    using namespace keyboard;
    // Turning the codes into a set drops duplicates, so equal sizes mean no code appears twice.
    EXPECT_EQ(std::set<int>(kPcKeyCodes.begin(), kPcKeyCodes.end()).size(), kPcKeyCodes.size());  // no code twice
    const std::set<int> white(kNoteNumbers.begin(), kNoteNumbers.end());
    for (int note : kPcKeyNotes) EXPECT_TRUE(white.count(note)) << note;  // no black key, no 96
    struct Case { int code; int note; };
    for (Case c : {Case{'Z', 36}, Case{188, 48}, Case{'Q', 60}, Case{'1', 72}, Case{8, 95}, Case{46, 84},
                   Case{33, 93}, Case{222, 65}, Case{191, 52}, Case{221, 79}}) {
        // The row found in kPcKeyCodes indexes the parallel table kPcKeyNotes.
        const int row = findKeyRow(std::vector<int>(kPcKeyCodes.begin(), kPcKeyCodes.end()), c.code);
        ASSERT_GE(row, 0) << c.code;
        EXPECT_EQ(kPcKeyNotes[static_cast<std::size_t>(row)], c.note) << c.code;
    }
}

TEST(OnScreenKeyboard, BuildsSixtyOneKeysAtTheirPlaces) {
    SimKeyboard kb;
    // Positions run from 1 to 71, with white keys at odd places and black keys at even ones. The
    // listed even places have no black key: they fall between E and F and between B and C (p6
    // follows E at p5).
    const std::set<int> empty{6, 14, 20, 28, 34, 42, 48, 56, 62, 70};
    // Starting one below the lowest note makes the first increment give 36, and the last key must
    // be 96.
    int note = 35;
    for (int p = 1; p <= 71; ++p) {
        SCOPED_TRACE(p);
        const ControlId id = kb.g.keyControls[static_cast<std::size_t>(p)];
        if (empty.count(p)) {
            EXPECT_EQ(id, kNoControl);
            continue;
        }
        ++note;
        Control* key = kb.sim.ui.find(id);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->tag(), std::to_string(note));
        EXPECT_EQ(key->parent(), kb.ctl("外形框1").id());
        EXPECT_TRUE(key->visible());
        if (p % 2 == 1) {
            // White key k (from 0) starts at 3 + 18k: p = 71 gives 3 + 18 × 35 = 633, as checked
            // below.
            EXPECT_EQ(key->geometry(), (Rect{3 + 18 * ((p - 1) / 2), 0, 18, 111}));
            EXPECT_EQ(key->picture(), "whiteKeyUp");
            EXPECT_EQ(key->pressedPicture(), "whiteKeyDown");
            EXPECT_EQ(key->transparentColour(), (Rgb{0, 0, 0}));
        } else {
            // A black key straddles the join of two white keys: p = 2 starts at 12, inside the
            // first white key, which spans 3 to 21.
            EXPECT_EQ(key->geometry(), (Rect{12 + 18 * (p / 2 - 1), 0, 12, 70}));
            EXPECT_EQ(key->picture(), "blackKeyUp");
            EXPECT_EQ(key->pressedPicture(), "blackKeyDown");
            EXPECT_EQ(key->transparentColour(), (Rgb{255, 255, 255}));
        }
    }
    EXPECT_EQ(note, 96);
    EXPECT_EQ(kb.key(96)->geometry().left, 633);
    EXPECT_EQ(kb.g.blackKeyNotes, (std::vector<int>{37, 39, 42, 44, 46, 49, 51, 54, 56, 58, 61, 63, 66,
                                                    68, 70, 73, 75, 78, 80, 82, 85, 87, 90, 92, 94}));
    // Every black key lies in front of every white key; the templates stay hidden.
    const auto& order = kb.ctl("外形框1").children();
    // Controls without a tag are skipped. Every white key (height 111) must come earlier among the
    // children than any black key, and the 63 children are the 61 keys plus two untagged ones.
    std::size_t lastWhite = 0, firstBlack = order.size();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Control* c = kb.sim.ui.find(order[i]);
        if (c->tag().empty()) continue;
        if (c->geometry().height == 111) lastWhite = std::max(lastWhite, i);
        else firstBlack = std::min(firstBlack, i);
    }
    EXPECT_LT(lastWhite, firstBlack);
    EXPECT_EQ(order.size(), 63u);
}

TEST(OnScreenKeyboard, LightKeySequences) {
    SimKeyboard kb;
    auto light = [&](int note, int releaseOnly) {
        keyboard::lightKey(kb.app, static_cast<std::uint8_t>(note), releaseOnly);
    };

    // Lighting a key lowers the previously lit key, and litKey and litKeyIsBlack follow the new
    // one.
    light(60, 0);
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyDown");
    light(62, 0);
    EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
    EXPECT_EQ(kb.key(62)->picture(), "whiteKeyDown");
    EXPECT_EQ(kb.g.litKey, kb.key(62)->id());

    light(61, 0);
    EXPECT_EQ(kb.key(61)->picture(), "blackKeyDown");
    EXPECT_EQ(kb.g.litKeyIsBlack, 1);
    light(64, 0);
    EXPECT_EQ(kb.key(61)->picture(), "blackKeyUp");
    EXPECT_EQ(kb.g.litKeyIsBlack, 0);

    // Release only: the lit key goes up, nothing else lights, litKey keeps its key.
    light(70, 1);
    EXPECT_EQ(kb.key(64)->picture(), "whiteKeyUp");
    EXPECT_EQ(kb.key(70)->picture(), "blackKeyUp");
    EXPECT_EQ(kb.g.litKey, kb.key(64)->id());
    light(70, 1);
    EXPECT_EQ(kb.key(64)->picture(), "whiteKeyUp");
}

TEST(OnScreenKeyboard, LightKeyWithoutAKeyReleasesAndForgets) {
    // Notes with no on-screen key, both outside 36 to 96 and at the byte limits 0 and 255, lower
    // the lit key and clear both fields.
    for (int note : {100, 0, 255, 35, 97}) {
        SCOPED_TRACE(note);
        SimKeyboard kb;
        keyboard::lightKey(kb.app, 60, 0);
        keyboard::lightKey(kb.app, static_cast<std::uint8_t>(note), 0);
        EXPECT_EQ(kb.key(60)->picture(), "whiteKeyUp");
        EXPECT_EQ(kb.g.litKey, kNoControl);
        EXPECT_EQ(kb.g.litKeyIsBlack, 0);
    }
}

TEST(OnScreenKeyboard, ALitKeyThatIsGoneIsSkipped) {
    SimKeyboard kb;
    // The lit black key is destroyed before the next call, so lightKey must skip the key it
    // remembers.
    keyboard::lightKey(kb.app, 61, 0);
    kb.sim.ui.destroy(kb.key(61)->id());
    keyboard::lightKey(kb.app, 62, 0);  // must not touch the destroyed key
    EXPECT_EQ(kb.key(62)->picture(), "whiteKeyDown");
    EXPECT_EQ(kb.g.litKeyIsBlack, 0);
}

TEST(OnScreenKeyboard, TheMouseShowsTheKeysOwnPressedPicture) {
    SimKeyboard kb;
    Control* key = kb.key(61);
    // A mouse press shows the key's own pressed picture, and releasing the button restores the up
    // picture.
    kb.sim.ui.mouseDown(key->id());
    EXPECT_EQ(key->shownPicture(), "blackKeyDown");
    kb.sim.ui.mouseUp(key->id());
    EXPECT_EQ(key->shownPicture(), "blackKeyUp");
}

}  // namespace
}  // namespace varnel
