// The MIDI output ports on a real JACK server of the test's own: listed while a server
// runs and never our own, the bytes a chosen port receives, and a server that goes away
// while a port is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "jack/jack_fixture.h"
#include "platform/midi_output.h"
#include "sound/devices/midi_ports.h"
#include "sound/devices/system_midi_backend.h"

namespace varnel::sound {
namespace {

using namespace varnel::testing;
using namespace std::chrono_literals;

class MidiPortsJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveJackd()) GTEST_SKIP() << "jackd is missing (tools/setup.sh installs jackd2)";
    }
    // What the MIDI inputs' client would say: a server runs.
    void serverRuns() {
        presence.cycleUs = 256 * 1'000'000 / 48'000;
        presence.running = true;
        presence.generation.fetch_add(1);
    }
    PrivateJackServer server;
    JackPresence presence;
};

std::vector<std::string> names(MidiOutput& midi) {
    std::vector<std::string> list;
    for (int i = 0; i < midi.midiDeviceCount(); ++i) list.push_back(midi.midiDeviceName(i));
    return list;
}

int indexOf(MidiOutput& midi, const std::string& name) {
    const auto list = names(midi);
    const auto at = std::find(list.begin(), list.end(), name);
    return at == list.end() ? -1 : static_cast<int>(at - list.begin());
}

TEST_F(MidiPortsJackTest, WithoutAServerThereIsNoJackDeviceAndNothingIsPrinted) {
    serverRuns();  // even when told otherwise by mistake, nothing crashes
    presence.running = false;
    ::testing::internal::CaptureStderr();
    {
        SystemMidiBackend backend(SoundSettings{}, &presence);
        MidiOutput midi(backend);
        for (const std::string& n : names(midi)) EXPECT_EQ(n.find("JACK"), std::string::npos) << n;
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("JACK"), std::string::npos) << said;
    EXPECT_EQ(said.find("jack"), std::string::npos) << said;
}

TEST_F(MidiPortsJackTest, TheChosenPortReceivesTheProgramTheNotesAndAllNotesOffOnClose) {
    ASSERT_TRUE(server.start());
    serverRuns();
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    SystemMidiBackend backend(SoundSettings{}, &presence);
    MidiOutput midi(backend);
    const std::string device = "JACK MIDI 端口: " + peer.inName();
    const int index = indexOf(midi, device);
    ASSERT_GT(index, 0) << ::testing::PrintToString(names(midi));
    for (const std::string& n : names(midi)) EXPECT_EQ(n.find("Varnel keyboard"), std::string::npos) << n;
    EXPECT_EQ(backend.deviceId(index), "jack:" + peer.inName());

    const std::vector<Bytes> expected = {{0xC0, 4},     {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 30},
                                         {0xB0, 1, 20}, {0xE0, 0, 64},   {0x80, 62, 0}, {0xB0, 123, 0}};
    // Everything goes out in one cycle of the private server (not real-time), and a cycle
    // the peer misses on a busy machine takes what it carried with it: played again.
    for (int round = 0; round < 3; ++round) {
        peer.clear();
        midi.midiSetInstrument(4);
        midi.midiOpen(index);
        ASSERT_TRUE(midi.midiIsOpen());
        midi.midiNoteOn(60);
        midi.midiNoteOff(60);
        midi.midiNoteOn(62, 30);
        midi.midiControl(1, 20);
        midi.midiPitchBend(8192);
        midi.midiClose();  // 62 still sounds
        eventually([&] { return peer.received().size() >= expected.size(); });
        if (peer.received() == expected) break;
    }
    EXPECT_EQ(peer.received(), expected);
}

TEST_F(MidiPortsJackTest, ANoteStillSoundingEndsWhenTheKeyboardEnds) {
    ASSERT_TRUE(server.start());
    serverRuns();
    JackPeer peer;
    const std::vector<Bytes> expected = {{0xC0, 0}, {0x90, 64, 100}, {0x80, 64, 0}, {0xB0, 123, 0}};
    // A cycle the peer misses on a busy machine takes what it carried: played again.
    for (int round = 0; round < 3; ++round) {
        peer.clear();
        {
            SystemMidiBackend backend(SoundSettings{}, &presence);
            MidiOutput midi(backend);
            midi.midiOpen(indexOf(midi, "JACK MIDI 端口: " + peer.inName()));
            ASSERT_TRUE(midi.midiIsOpen());
            midi.midiNoteOn(64);
        }
        // Closed on the way out: by the time the backend is gone the bytes are on their way.
        eventually([&] { return peer.received().size() >= expected.size(); });
        if (peer.received() == expected) break;
    }
    EXPECT_EQ(peer.received(), expected);
}

TEST_F(MidiPortsJackTest, AServerKilledWhileAPortIsOpenCostsTheWindowNoWait) {
    ASSERT_TRUE(server.start());
    serverRuns();
    JackPeer peer;
    SystemMidiBackend backend(SoundSettings{}, &presence);
    MidiOutput midi(backend);
    midi.midiOpen(indexOf(midi, "JACK MIDI 端口: " + peer.inName()));
    ASSERT_TRUE(midi.midiIsOpen());
    midi.midiNoteOn(60);
    server.signal(SIGKILL);
    presence.running = false;  // as the inputs' client learns it from the server's end
    const auto before = std::chrono::steady_clock::now();
    midi.midiNoteOff(60);
    midi.midiClose();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    // The JACK device is gone from the list; the built-in synthesizer is still there.
    const auto list = names(midi);
    EXPECT_EQ(list.size(), 1u) << ::testing::PrintToString(list);
}

}  // namespace
}  // namespace varnel::sound
