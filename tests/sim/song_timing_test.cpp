// Song notes reach the MIDI output with the due time of their tick, so a device that can
// schedule keeps their spacing exact; notes played by hand go at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "playback/playback_control.h"

namespace varnel {
namespace {

using ::testing::ElementsAre;

TEST(SongTiming, SongNotesCarryTheirTicksDueTimeAndKeysDoNot) {
    testing::SimKeyboard kb;
    playback::startSongPlayback(kb.app, "60@8 62@8");
    kb.advance(100);  // the first tick is due 50 ms after the start
    kb.press('A');    // the user plays along: note 48, at once
    kb.release('A');
    kb.advance(200);
    EXPECT_THAT(kb.sim.midiDevices.dueLog(),
                ElementsAre("on 60 due 50",                 // first tick
                            "off 60 now", "on 48 now",      // the key-down stops lastNote
                            "off 48 now",                   // the key-up
                            "off 48 due 170", "off 60 due 170",  // the next tick stops lastNote
                            "on 62 due 170",                    // and the song's own note
                            "off 62 due 290"));             // the end
}

}  // namespace
}  // namespace varnel
