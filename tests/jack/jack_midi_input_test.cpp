// The MIDI input on a real JACK server of the test's own: found when the server comes,
// what a client plays arriving whole and in order, a client or the server going away,
// a flood, and which sources are connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "jack/jack_fixture.h"
#include "platform/sim/sim_system.h"
#include "sim/temp_dir.h"
#include "sound/devices/jack_presence.h"
#include "sound/devices/system_midi_input.h"

namespace varnel::sound {
namespace {

using namespace varnel::testing;
using Kind = MidiInputEvent::Kind;

constexpr const char* kOurPort = "Varnel keyboard:in";

// The keyboard's input, with the user-interface thread played by the test.
struct Input {
    explicit Input(const std::string& stateFile = "", const std::string& probe = VARNEL_JACK_PROBE)
        : input(ui, clock, stateFile, presence, probe) {
        input.onEvent = [this](const MidiInputEvent& e) { events.push_back(e); };
        input.onDevicesChanged = [this] { ++devicesChanged; };
        input.start();
    }
    // Runs the user-interface thread until `done` holds.
    bool until(const std::function<bool()>& done, int ms = 3000) {
        return ui.runUntil(done, std::chrono::milliseconds(ms));
    }
    bool has(const MidiInputEvent& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    bool lost() const { return has({Kind::SourceLost, SystemMidiInput::kJackSource}); }

    sim::SimUiThread ui;
    SteadyClock clock;
    JackPresence presence;
    SystemMidiInput input;
    std::vector<MidiInputEvent> events;
    int devicesChanged = 0;
};

MidiInputEvent jack(Kind kind, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t channel = 0) {
    return {kind, SystemMidiInput::kJackSource, channel, a, b};
}

class JackMidiInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveJackd()) GTEST_SKIP() << "jackd is missing (tools/setup.sh installs jackd2)";
    }
    PrivateJackServer server;
};

TEST_F(JackMidiInputTest, AServerStartedLaterIsFoundAndNeverStartedByUs) {
    Input in;
    ASSERT_TRUE(in.input.waitForRound(3000));
    EXPECT_FALSE(in.presence.running);
    EXPECT_TRUE(in.input.ownPorts().empty());
    ASSERT_TRUE(server.start());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }, 4000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_TRUE(in.input.waitForRound(3000));
    EXPECT_EQ(in.input.ownPorts(), std::vector<std::string>{"Varnel keyboard:in (JACK)"});
    EXPECT_TRUE(in.until([&] { return in.devicesChanged > 0; }));
}

TEST_F(JackMidiInputTest, WhatAClientSendsArrivesInOrderWhateverItsFraming) {
    ASSERT_TRUE(server.start());
    Input in;
    ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }));
    JackPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.connect(peer.outName(), kOurPort));
    const std::vector<Bytes> events = {
        {0x90, 0x3C, 0x64},                    // C4 on
        {0x3E, 0x64},                          // D4 on, running status in an event of its own
        {0x90, 0xF8, 0x40, 0x64},              // E4 on, the clock inside
        {0xF0, 0x01, 0x02},                    // a SysEx that never ends
        {0x80, 0x3C, 0x00},                    // ... does not swallow this
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // a whole one
        {0x90, 0x3E},                          // cut short ...
        {0x00},                                // ... and ended in the next event
        {0xB0, 0x40, 0x7F, 0xE0, 0x00, 0x50},  // two messages in one event
        {0xFF},                                // reset
        {0x80, 0x40, 0x00},
    };
    const std::vector<MidiInputEvent> expected = {
        jack(Kind::NoteOn, 60, 100),    jack(Kind::NoteOn, 62, 100), jack(Kind::NoteOn, 64, 100),
        jack(Kind::NoteOff, 60),        jack(Kind::NoteOff, 62),     jack(Kind::Control, 64, 127),
        jack(Kind::PitchBend, 0, 0x50), jack(Kind::Reset),           jack(Kind::NoteOff, 64),
    };
    // On a busy machine JACK may go on without our client for a cycle; what it held is then
    // given up (SourceLost) and what that cycle carried is gone: the round is played again.
    const auto played = [&] {
        std::vector<MidiInputEvent> notes;
        for (const MidiInputEvent& e : in.events)
            if (e.kind != Kind::SourceLost) notes.push_back(e);
        return notes;
    };
    for (int round = 0; round < 3; ++round) {
        in.events.clear();
        for (const Bytes& e : events) peer.send(e);
        ASSERT_TRUE(in.until([&] { return played().size() >= expected.size() || in.lost(); }));
        in.until([&] { return played().size() >= expected.size(); }, 500);
        if (played() == expected || !in.lost()) break;
    }
    EXPECT_EQ(played(), expected);
    // A SysEx of 100 KB in pieces costs nothing and changes nothing.
    peer.send({0xF0});
    for (int i = 0; i < 100; ++i) peer.send(Bytes(1000, 0x11));
    peer.send({0xF7, 0x90, 0x48, 0x50});
    ASSERT_TRUE(in.until([&] { return in.has(jack(Kind::NoteOn, 72, 80)); }));
    EXPECT_EQ(played().size(), expected.size() + 1);
}

TEST_F(JackMidiInputTest, AClientThatGoesAwayLetsGoOfTheNotesOfThePort) {
    ASSERT_TRUE(server.start());
    Input in;
    ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }));
    auto peer = std::make_unique<JackPeer>();
    ASSERT_TRUE(peer->connect(peer->outName(), kOurPort));
    peer->send({0x90, 60, 100});
    ASSERT_TRUE(in.until([&] { return in.has(jack(Kind::NoteOn, 60, 100)); }));
    ASSERT_TRUE(in.input.waitForRound(2000));
    peer.reset();  // the program quits, its note still held
    EXPECT_TRUE(in.until([&] { return in.lost(); }, 2000));
}

TEST_F(JackMidiInputTest, TheServerKilledOrStoppedIsNoticedWithoutAWaitAndFoundAgainWhenItComesBack) {
    for (const int sig : {SIGTERM, SIGKILL}) {
        ASSERT_TRUE(server.start());
        std::optional<Input> input(std::in_place);
        Input& in = *input;
        ASSERT_TRUE(eventually([&] { return in.presence.running.load(); })) << sig;
        JackPeer peer;
        ASSERT_TRUE(peer.connect(peer.outName(), kOurPort));
        // A connection can cost the server a cycle, and what is sent in it is lost: sent
        // once the connection has settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.send({0x90, 60, 100});
        ASSERT_TRUE(in.until([&] { return in.has(jack(Kind::NoteOn, 60, 100)); }));
        peer.close();
        in.events.clear();

        server.signal(sig);
        EXPECT_TRUE(eventually([&] { return !in.presence.running.load(); }, 1000)) << sig;
        EXPECT_TRUE(in.until([&] { return in.lost(); }, 1000)) << sig;
        // The window's calls never wait for the dead server.
        const auto before = std::chrono::steady_clock::now();
        in.input.sources();
        in.input.ownPorts();
        in.input.setConnected("jack:x:y", true);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));

        server.stop();  // what a KILL left behind
        ASSERT_TRUE(server.start());
        EXPECT_TRUE(eventually([&] { return in.presence.running.load(); }, 4000)) << sig;
        // Stopped while the keyboard looks for it again and again: nothing waits for it.
        server.signal(sig);
        EXPECT_TRUE(eventually([&] { return !in.presence.running.load(); }, 1000)) << sig;
        server.stop();
        const auto ending = std::chrono::steady_clock::now();
        input.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1)) << sig;
    }
}

// A helper standing in for varnel-jack-probe: writes its pid to `pidFile`, then does what
// `then` says.
std::string fakeProbe(const TempDir& dir, const std::string& then) {
    const std::string path = dir / "probe";
    std::ofstream(path) << "#!/bin/sh\necho $$ >" << (dir / "pid") << "\n" << then << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

bool processGone(const TempDir& dir) {
    std::ifstream in(dir / "pid");
    long pid = 0;
    if (!(in >> pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    return !(stat >> skip >> skip >> state) || state == "Z";
}

TEST_F(JackMidiInputTest, OnlyAServerTheHelperFoundIsOpenedAndAHelperThatHangsHoldsNothingUp) {
    ASSERT_TRUE(server.start());
    // The helper says no server runs: none is opened, however long we wait.
    {
        TempDir dir;
        Input in("", fakeProbe(dir, "exit 1"));
        ASSERT_TRUE(in.input.waitForRound(3000));
        ASSERT_TRUE(in.input.waitForRound(3000));
        EXPECT_FALSE(in.presence.running);
        EXPECT_TRUE(in.input.ownPorts().empty());
    }
    // A helper that never answers: the watcher goes on without JACK, the helper is killed
    // after its time, and ending the input waits for neither.
    {
        TempDir dir;
        std::optional<Input> in(std::in_place, "", fakeProbe(dir, "exec sleep 60"));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "pid"); }));
        EXPECT_TRUE(eventually([&] { return processGone(dir); }, 6000)) << "the helper was killed";
        EXPECT_TRUE(in->input.waitForRound(6000));
        EXPECT_FALSE(in->presence.running);
        std::filesystem::remove(dir / "pid");
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "pid"); }, 4000)) << "asked again";
        const auto ending = std::chrono::steady_clock::now();
        in.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(500));
        EXPECT_TRUE(eventually([&] { return processGone(dir); }, 1000)) << "nothing left running";
    }
    // The real helper finds the server.
    Input in;
    EXPECT_TRUE(eventually([&] { return in.presence.running.load(); }, 4000));
}

TEST_F(JackMidiInputTest, AFloodOfTenThousandEventsASecondLosesNoRelease) {
    ASSERT_TRUE(server.start());
    Input in;
    ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }));
    JackPeer peer;
    ASSERT_TRUE(peer.connect(peer.outName(), kOurPort));
    // Two seconds of notes, each struck and let go, 10,000 events a second.
    const auto start = std::chrono::steady_clock::now();
    int offs = 0;
    for (int i = 0; i < 20'000; ++i) {
        const auto note = static_cast<std::uint8_t>(36 + (i / 2) % 61);
        if (i % 2) {
            peer.send({0x80, note, 0});
            ++offs;
        } else {
            peer.send({0x90, note, 100});
        }
        if (i % 20 == 19) {
            std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 100));
            in.ui.runPending();
        }
    }
    ASSERT_TRUE(eventually([&] { return peer.sent(); })) << server.log();
    const auto count = [&](Kind k) {
        return std::count_if(in.events.begin(), in.events.end(), [k](const MidiInputEvent& e) { return e.kind == k; });
    };
    in.until([&] { return count(Kind::NoteOff) == offs || in.lost(); }, 5000);
    EXPECT_TRUE(count(Kind::NoteOff) == offs || in.lost()) << count(Kind::NoteOff) << " of " << offs << "\n"
                                                           << server.log();
}

TEST_F(JackMidiInputTest, HardwareIsConnectedWhenItAppearsAndTheUsersChoiceLasts) {
    ASSERT_TRUE(server.start());
    TempDir dir;
    const std::string state = dir / "sound.ini";
    {
        Input in(state);
        ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }));
        ASSERT_TRUE(in.input.waitForRound(2000));
        // Plugged in while the keyboard runs: a physical port (no ALSA sequencer here) is
        // connected at once, a program's is not.
        JackPeer keys("usb-keys", true);
        JackPeer program("sequencer");
        const auto source = [&](const std::string& port) {
            for (const MidiInputSource& s : in.input.sources())
                if (s.id == "jack:" + port) return std::optional<MidiInputSource>(s);
            return std::optional<MidiInputSource>();
        };
        // Waited for as long as a busy machine may take, not for a set time.
        ASSERT_TRUE(eventually([&] { return source(keys.outName()) && source(keys.outName())->connected; }, 10000));
        ASSERT_TRUE(eventually([&] { return source(program.outName()).has_value(); }, 10000));
        ASSERT_TRUE(in.input.waitForRound(2000));
        EXPECT_FALSE(source(program.outName())->connected);
        EXPECT_TRUE(source(keys.outName())->hardware);
        EXPECT_EQ(source(keys.outName())->name, "usb-keys:out (JACK)");
        const auto sources = in.input.sources();
        EXPECT_TRUE(sources.front().hardware) << "hardware is listed first";
        EXPECT_TRUE(std::none_of(sources.begin(), sources.end(), [](const MidiInputSource& s) {
            return s.id.rfind("jack:Varnel keyboard", 0) == 0;
        })) << "our own ports are never offered";

        // Unticked: disconnected, what it held let go, and remembered.
        keys.send({0x90, 60, 100});
        ASSERT_TRUE(in.until([&] { return in.has(jack(Kind::NoteOn, 60, 100)); }));
        in.input.setConnected("jack:" + keys.outName(), false);
        EXPECT_TRUE(in.until([&] { return in.lost(); }));
        ASSERT_TRUE(in.input.waitForRound(2000));
        EXPECT_FALSE(source(keys.outName())->connected);
        in.input.setConnected("jack:" + program.outName(), true);
        ASSERT_TRUE(in.input.waitForRound(2000));
        EXPECT_TRUE(source(program.outName())->connected);
    }
    // The next run: the choices hold.
    Input again(state);
    JackPeer keys("usb-keys", true);
    JackPeer program("sequencer");
    ASSERT_TRUE(eventually([&] { return again.presence.running.load(); }));
    ASSERT_TRUE(again.input.waitForRound(2000));
    ASSERT_TRUE(again.input.waitForRound(2000));
    std::map<std::string, bool> connected;
    for (const MidiInputSource& s : again.input.sources()) connected[s.id] = s.connected;
    EXPECT_EQ(connected["jack:usb-keys:out"], false);
    EXPECT_EQ(connected["jack:sequencer:out"], true);
}

// A port is listed from its registration on, but the server refuses to connect it until its
// client is activated: one listed in that gap is connected once the client is active.
TEST_F(JackMidiInputTest, HardwareListedBeforeItsClientIsActiveIsConnectedOnceItIs) {
    ASSERT_TRUE(server.start());
    TempDir dir;
    Input in(dir / "sound.ini");
    ASSERT_TRUE(eventually([&] { return in.presence.running.load(); }));
    ASSERT_TRUE(in.input.waitForRound(2000));
    JackPeer keys("late-keys", true, false);
    ASSERT_TRUE(keys.ok());
    const auto source = [&] {
        for (const MidiInputSource& s : in.input.sources())
            if (s.id == "jack:" + keys.outName()) return std::optional<MidiInputSource>(s);
        return std::optional<MidiInputSource>();
    };
    ASSERT_TRUE(eventually([&] { return source().has_value(); }, 10000)) << "listed while not yet active";
    ASSERT_TRUE(in.input.waitForRound(2000));
    ASSERT_TRUE(in.input.waitForRound(2000));
    EXPECT_FALSE(source()->connected);
    ASSERT_TRUE(keys.activate());
    EXPECT_TRUE(eventually([&] { return source() && source()->connected; }, 10000));
}

}  // namespace
}  // namespace varnel::sound
