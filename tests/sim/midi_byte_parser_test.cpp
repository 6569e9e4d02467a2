// The MIDI input's byte reader: what a sender may put on the wire, whole or cut into
// pieces anywhere, and the messages the keyboard gets from it.
#include "sound/midi_byte_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::sound {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns one event into short text so a whole run can be compared with a vector of strings. A
// note-off leaves out its velocity, and a pitch bend joins data1 as the low seven bits with data2
// as the high seven: data1 0 and data2 0x40 give 0x40 << 7 = 8192.
std::string describe(const MidiInputEvent& e) {
    using K = MidiInputEvent::Kind;
    const std::string ch = " ch" + std::to_string(e.channel);
    switch (e.kind) {
        case K::NoteOn: return "on " + std::to_string(e.data1) + " v" + std::to_string(e.data2) + ch;
        case K::NoteOff: return "off " + std::to_string(e.data1) + ch;
        case K::Control: return "cc " + std::to_string(e.data1) + "=" + std::to_string(e.data2) + ch;
        case K::PitchBend: return "bend " + std::to_string(e.data1 | (e.data2 << 7)) + ch;
        case K::ChannelPressure: return "pressure " + std::to_string(e.data1) + ch;
        case K::KeyPressure: return "key pressure " + std::to_string(e.data1) + "=" + std::to_string(e.data2) + ch;
        case K::Reset: return "reset";
        case K::SourceLost: return "lost";
    }
    // Reached only when kind holds a value outside the listed enumerators, because every case
    // above returns.
    return "?";
}

// Feeds the bytes to one parser in pieces that end at each position in cuts, so any state held
// between pieces is exercised. Cuts must rise and stay within the size. For six bytes and cuts
// {2}, the parser gets bytes 0 to 1 and then bytes 2 to 5.
std::vector<std::string> parseIn(const Bytes& bytes, std::vector<std::size_t> cuts) {
    MidiByteParser parser;
    std::vector<std::string> out;
    // Adding the size makes the last piece reach the end, and with no cuts the whole buffer goes
    // in one call.
    cuts.push_back(bytes.size());
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        // A piece has no bytes only when two cuts are equal, which the callers never pass.
        parser.feed(bytes.data() + from, to - from, [&](const MidiInputEvent& e) { out.push_back(describe(e)); });
        from = to;
    }
    return out;
}

// Each stream must give the same messages three ways: whole, split once at every possible
// position, and fed one byte per call.
TEST(MidiByteParser, MessagesFromEveryKindOfStreamWholeOrCutAnywhere) {
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::string> messages;
    } cases[] = {
        {"note on and off", {0x90, 60, 100, 0x80, 60, 64}, {"on 60 v100 ch0", "off 60 ch0"}},
        {"note-on with velocity 0 is a note-off", {0x93, 62, 0}, {"off 62 ch3"}},
        {"running status",
         {0x90, 60, 100, 64, 90, 60, 0, 64, 0},
         {"on 60 v100 ch0", "on 64 v90 ch0", "off 60 ch0", "off 64 ch0"}},
        {"clock and active sensing inside a message", {0x90, 0xF8, 60, 0xFE, 100, 0xF8}, {"on 60 v100 ch0"}},
        {"start, continue, stop between running-status messages",
         {0xB0, 1, 10, 0xFA, 1, 20, 0xFC},
         {"cc 1=10 ch0", "cc 1=20 ch0"}},
        {"system reset forgets the message under way", {0x90, 60, 0xFF, 100, 0x80, 61, 0}, {"reset", "off 61 ch0"}},
        {"a whole SysEx is skipped and cancels running status",
         {0x90, 60, 100, 0xF0, 1, 2, 3, 0xF7, 61, 100},
         {"on 60 v100 ch0"}},
        {"a SysEx never ended does not swallow the note-off after it",
         {0xF0, 0x01, 0x02, 0x80, 0x41, 0x00},
         {"off 65 ch0"}},
        {"clock inside a SysEx", {0xF0, 1, 0xF8, 2, 0xF7, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"stray end of SysEx", {0xF7, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"time code and song position with their data", {0xF1, 0x10, 0xF2, 1, 2, 0xF3, 5, 0xF6, 60, 100}, {}},
        {"system common then a status", {0xF1, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"data with no status", {60, 100, 0x3C, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"a message cut short by another", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {"off 60 ch0"}},
        {"controller, bend and pressures keep their channel",
         {0xB5, 64, 127, 0xE2, 0x00, 0x40, 0xD1, 77, 0xA4, 60, 5},
         {"cc 64=127 ch5", "bend 8192 ch2", "pressure 77 ch1", "key pressure 60=5 ch4"}},
        {"program change is read and dropped", {0xC0, 5, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"program change in running status", {0xC0, 5, 6, 7, 0x90, 60, 1}, {"on 60 v1 ch0"}},
        {"two messages in one event", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {"on 60 v100 ch0", "on 62 v100 ch0"}},
        {"undefined system bytes", {0xF4, 60, 0xF5, 0xF9, 0xFD, 0x90, 60, 1}, {"on 60 v1 ch0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIn(c.bytes, {}), c.messages) << c.name << " (whole)";
        // Cuts run from 1 to size - 1, so neither piece is empty.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut)
            EXPECT_EQ(parseIn(c.bytes, {cut}), c.messages) << c.name << " (cut at " << cut << ")";
        std::vector<std::size_t> everyByte;
        // Cuts at 1 to size - 1 give size pieces of one byte each.
        for (std::size_t i = 1; i < c.bytes.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(parseIn(c.bytes, everyByte), c.messages) << c.name << " (byte by byte)";
    }
}

// The constructor argument comes back as the source field of each event, which the expected NoteOn
// below checks as 3.
TEST(MidiByteParser, ResetForgetsRunningStatusAndTheSourceIsNamed) {
    MidiByteParser parser(3);
    std::vector<MidiInputEvent> out;
    const auto feed = [&](Bytes b) {
        parser.feed(b.data(), b.size(), [&](const MidiInputEvent& e) { out.push_back(e); });
    };
    feed({0x90, 60});
    // At this point a status and one data byte are pending. The reset drops them with the running
    // status, so the next three bytes are data with no status and give nothing. Without the reset
    // they would finish a note-on 60 at velocity 100.
    parser.reset();
    feed({100, 61, 100});
    EXPECT_TRUE(out.empty());
    // A new status is needed, and its low nibble gives channel 1.
    feed({0x91, 61, 100});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (MidiInputEvent{MidiInputEvent::Kind::NoteOn, 3, 1, 61, 100}));
}

}  // namespace
}  // namespace varnel::sound
