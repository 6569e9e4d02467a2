// The MIDI input on the ALSA sequencer. Machines without the sequencer device (containers,
// a kernel without sound) must cost nothing and say nothing; where the device exists, our
// own port is there and is never offered as a source of itself.
#include "sound/devices/alsa_midi_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace varnel::sound {
namespace {

bool haveSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

TEST(AlsaMidiInput, WithoutTheSequencerItStaysClosedAndQuiet) {
    if (haveSequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    int events = 0;
    AlsaMidiInput input([&](const MidiInputEvent& e) { events += e.kind != MidiInputEvent::Kind::SourceLost; }, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(input.open());
    EXPECT_FALSE(input.isOpen());
    EXPECT_TRUE(input.sources().empty());
    EXPECT_TRUE(input.allPorts().empty());
    EXPECT_FALSE(input.connect("alsa:USB Keyboard:USB Keyboard MIDI 1"));
    EXPECT_TRUE(input.portName().empty());
    input.requestLost();
    input.close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(events, 0);  // a loss at most: nothing was held
}

TEST(AlsaMidiInput, OnTheSequencerOurPortIsThereAndNeverASourceOfItself) {
    if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq)";
    AlsaMidiInput input([](const MidiInputEvent&) {}, 0);
    ASSERT_TRUE(input.open());
    EXPECT_EQ(input.portName(), "Varnel keyboard:in");
    for (const MidiInputSource& s : input.sources()) EXPECT_EQ(s.id.find("Varnel keyboard"), std::string::npos) << s.id;
    input.close();
    EXPECT_FALSE(input.isOpen());
}

}  // namespace
}  // namespace varnel::sound
