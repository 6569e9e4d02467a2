// Sounding a note with the transposition, and what never reaches the MIDI output.
#include <gtest/gtest.h>

#include "fixture.h"
#include "keyboard/sound.h"

namespace varnel {
namespace {

using testing::SimKeyboard;

TEST(SoundNote, AddsTheTranspositionAsTheLowByte) {
    struct Case { int transpose; int note; int sent; };
    for (Case c : {Case{0, 60, 60}, Case{12, 60, 72}, Case{250, 36, 30}, Case{255, 96, 95}}) {
        SCOPED_TRACE(c.transpose);
        SimKeyboard kb;
        kb.g.transpose = static_cast<std::uint8_t>(c.transpose);
        keyboard::soundNote(kb.app, static_cast<std::uint8_t>(c.note));
        EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on " + std::to_string(c.sent) + " @0"}));
        EXPECT_EQ(kb.g.lastNote, c.sent);
    }
}

TEST(SoundNote, ANoteAbove127IsNeverSentAndCannotHang) {
    SimKeyboard kb;
    kb.g.transpose = 87;
    keyboard::soundNote(kb.app, 96);  // 183: no MIDI note
    EXPECT_EQ(kb.g.lastNote, 183);
    kb.sim.midi.midiNoteOff(kb.g.lastNote);
    keyboard::soundNote(kb.app, 36);  // 123 still sounds
    EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on 123 @0"}));
    for (const auto& e : kb.sim.midiDevices.events()) EXPECT_LE(e.value, 127);
}

TEST(MidiOutput, KeepsTheInstrumentAcrossAReopen) {
    SimKeyboard kb({"A", "B"});
    kb.sim.midi.midiSetInstrument(19);
    kb.sim.midi.midiClose();
    kb.sim.midi.midiOpen(1);
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 1);
    EXPECT_EQ(kb.sim.midiDevices.program(), 19);
    kb.sim.midi.midiSetInstrument(200);  // no program: remembered, not sent
    EXPECT_EQ(kb.sim.midiDevices.program(), 19);
    EXPECT_EQ(kb.sim.midi.midiGetInstrument(), 200);
    kb.sim.midi.midiOpen(5);  // no such device: the output stays closed
    EXPECT_FALSE(kb.sim.midi.midiIsOpen());
}

}  // namespace
}  // namespace varnel
