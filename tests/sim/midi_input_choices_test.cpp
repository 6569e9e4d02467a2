// Which MIDI inputs play into the keyboard: the defaults, the first sight of a port in a
// run, and the user's choice kept in sound.ini.
#include "sound/midi_input_choices.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "temp_dir.h"

namespace varnel::sound {
namespace {

MidiInputSource source(std::string id, bool hardware, bool connected = false) { return {id, id, hardware, connected}; }

TEST(MidiInputChoices, WhatAPortGetsWhenTheUserNeverChose) {
    const struct {
        MidiInputSource source;
        bool alsaPresent;
        bool connected;
    } cases[] = {
        {source("alsa:USB Keyboard:USB Keyboard MIDI 1", true), true, true},
        {source("alsa:Midi Through:Midi Through Port-0", false), true, false},
        {source("alsa:VMPK Output:out", false), true, false},
        // The same keyboard bridged into JACK would play twice.
        {source("jack:system:midi_capture_1", true), true, false},
        {source("jack:system:midi_capture_1", true), false, true},
        {source("jack:a2j:USB Keyboard [20] (capture): USB Keyboard MIDI 1", true), false, true},
        {source("jack:seq:out", false), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiInputChoices::byDefault(c.source, c.alsaPresent), c.connected)
            << c.source.id << " alsa " << c.alsaPresent;
}

TEST(MidiInputChoices, ConnectsWhatIsWantedWhenItIsFirstSeenAndNeverFightsAfterwards) {
    varnel::testing::TempDir dir;
    MidiInputChoices choices(dir / "sound.ini");
    const std::vector<MidiInputSource> now = {
        source("alsa:Keys:Keys MIDI 1", true),        // new, hardware: connected
        source("alsa:Pads:Pads MIDI 1", true, true),  // connected already (by a patchbay)
        source("alsa:Old:Old MIDI 1", true),          // seen before and disconnected since: left so
        source("alsa:Seq:out", false),                // software: not connected
        source("alsa:Chosen:out", false),             // software the user ticked in an earlier run
        source("alsa:Refused:in", true),              // hardware the user unticked
    };
    choices.remember("alsa:Chosen:out", true);
    choices.remember("alsa:Refused:in", false);
    const std::set<std::string> seen = {"alsa:Old:Old MIDI 1"};
    EXPECT_EQ(choices.connectionsToMake(now, seen, true),
              (std::vector<std::string>{"alsa:Keys:Keys MIDI 1", "alsa:Chosen:out"}));
}

TEST(MidiInputChoices, TheChoiceLastsBetweenRunsWhateverThePortIsCalled) {
    varnel::testing::TempDir dir;
    const std::string file = dir / "sound.ini";
    const std::string odd = "jack:a=b:capture [1] ";
    {
        MidiInputChoices choices(file);
        EXPECT_EQ(choices.remember("alsa:Keys:Keys MIDI 1", false), "");
        EXPECT_EQ(choices.remember(odd, true), "");
    }
    MidiInputChoices later(file);
    EXPECT_EQ(later.chosen("alsa:Keys:Keys MIDI 1"), std::optional<bool>(false));
    EXPECT_EQ(later.chosen(odd), std::optional<bool>(true));
    EXPECT_EQ(later.chosen("alsa:Other:x"), std::nullopt);
    EXPECT_FALSE(later.wanted(source("alsa:Keys:Keys MIDI 1", true), true));
    // The audio buffer's section beside it is left alone.
    EXPECT_EQ(ini::write(file, "audio buffer", "pulseaudio x", "25000").ok, true);
    EXPECT_EQ(MidiInputChoices(file).chosen(odd), std::optional<bool>(true));
}

TEST(MidiInputChoices, AChoiceThatCannotBeSavedSaysWhyAndHoldsForThisRun) {
    varnel::testing::TempDir dir;
    // A file where the folder should be: that fails for root too.
    ASSERT_TRUE(files::writeFileAtomic(dir / "not-a-folder", "x").ok);
    const std::string file = dir / "not-a-folder" + "/sound.ini";
    MidiInputChoices choices(file);
    EXPECT_NE(choices.remember("alsa:Keys:Keys MIDI 1", false), "");
    EXPECT_EQ(choices.chosen("alsa:Keys:Keys MIDI 1"), std::optional<bool>(false));
}

}  // namespace
}  // namespace varnel::sound
