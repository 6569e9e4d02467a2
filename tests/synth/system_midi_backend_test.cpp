/*
 * Tests SystemMidiBackend's device list, how its built-in synthesizer behaves when the sequencer,
 * SoundFont or audio output is missing, and the MIDI channel-message encoders. Some tests drive
 * the backend directly; others go through a MidiOutput built on it. Tests that check stderr
 * capture it around a block holding the backend, so anything printed while the backend is
 * destroyed is counted too. Whether an ALSA sequencer device node exists decides whether the
 * device-list test runs.
 */
#include "sound/devices/system_midi_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/midi_output.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

using namespace std::chrono_literals;

// If the sequencer node exists, its ports are listed after the built-in synthesizer, so the
// expected count of one would not hold.
bool haveSequencer() { return ::access("/dev/snd/seq", F_OK) == 0; }

TEST(SystemMidiBackend, WithoutSequencerOnlyTheBuiltInSynthesizerIsListedAndOpens) {
    if (haveSequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer; its ports are listed too";
    SystemMidiBackend backend{varnel::testing::withTestSoundFont()};
    MidiOutput midi(backend);

    EXPECT_EQ(midi.midiDeviceCount(), 1);
    EXPECT_EQ(midi.midiDeviceName(0), "内置合成器 (General MIDI)");
    // Indices past the last device and negative indices give an empty name, and open refuses them
    // instead of failing hard.
    EXPECT_EQ(backend.deviceName(1), "");
    EXPECT_EQ(backend.deviceName(-1), "");
    EXPECT_FALSE(backend.open(1));

    midi.midiOpen(0);
    EXPECT_TRUE(midi.midiIsOpen());
    midi.midiSetInstrument(4);
    midi.midiNoteOn(60);
    midi.midiNoteOff(60);
    midi.midiClose();
    EXPECT_FALSE(midi.midiIsOpen());
}

TEST(SystemMidiBackend, BuiltInSynthesizerWithoutItsSoundFontIsStillADeviceAndSaysSoOnce) {
    SoundSettings settings;
    // A path that cannot load makes loading fail, yet the synthesizer must stay listed and
    // openable.
    settings.soundFont = "/nonexistent/none.sf2";
    ::testing::internal::CaptureStderr();
    {
        SystemMidiBackend backend(settings);
        EXPECT_GE(backend.deviceCount(), 1);
        EXPECT_EQ(backend.deviceName(0), "内置合成器 (General MIDI)");
        EXPECT_TRUE(backend.open(0));
        backend.programChange(0, 4);
        backend.noteOn(0, 60, 100);
        // Notes sent before loading ends must be accepted; the wait returns false once loading has
        // failed.
        EXPECT_FALSE(backend.builtIn().waitUntilReady(5s));
        EXPECT_TRUE(backend.builtIn().failed());
        backend.noteOff(0, 60);
        backend.close();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Exactly one newline means open, program change and notes together report the missing
    // SoundFont once.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(SystemMidiBackend, MissingAudioOutputPrintsAtMostOneLine) {
    // Here usually neither a sound card nor a server; with either, the synthesizer plays
    // and prints nothing. ALSA's own complaints must not get through in any case.
    ::testing::internal::CaptureStderr();
    bool silent = false;
    {
        SystemMidiBackend backend{varnel::testing::withTestSoundFont()};
        // The wait's result is ignored here; failed() is read afterwards instead.
        backend.builtIn().waitUntilReady(5s);
        silent = backend.builtIn().failed();
        // Loading ended one way or the other: playing or silent for good.
        EXPECT_NE(backend.builtIn().ready(), silent);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (silent) {
        // Silent: one line of our own says why, and nothing of ALSA's gets through.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // rfind from position 0 is a prefix check.
        EXPECT_EQ(said.rfind("varnel: ", 0), 0u) << said;
    } else {
        EXPECT_EQ(said, "");
    }
}

TEST(MidiMessages, EncodesChannelMessagesAndRefusesBytesOutOfRange) {
    // Turns an optional message into its used bytes, cut at size, or an empty vector when encoding
    // was refused.
    auto bytes = [](const std::optional<MidiMessage>& m) {
        return m ? std::vector<int>(m->bytes.begin(), m->bytes.begin() + m->size) : std::vector<int>{};
    };
    EXPECT_EQ(bytes(noteOnMessage(0, 60, 100)), (std::vector<int>{0x90, 60, 100}));
    // The status byte is 0x90 plus the channel, so channel 15 gives 0x9F.
    EXPECT_EQ(bytes(noteOnMessage(15, 127, 127)), (std::vector<int>{0x9F, 127, 127}));
    EXPECT_EQ(bytes(noteOffMessage(3, 0)), (std::vector<int>{0x83, 0, 0}));
    EXPECT_EQ(bytes(programChangeMessage(0, 4)), (std::vector<int>{0xC0, 4}));
    // Controller 123 is the MIDI all-notes-off controller.
    EXPECT_EQ(bytes(allNotesOffMessage(0)), (std::vector<int>{0xB0, 123, 0}));

    // Notes, velocities or programs above 127 and channels above 15 give no message.
    EXPECT_FALSE(noteOnMessage(0, 128, 100));
    EXPECT_FALSE(noteOnMessage(0, 60, 128));
    EXPECT_FALSE(noteOnMessage(16, 60, 100));
    EXPECT_FALSE(noteOffMessage(0, 200));
    EXPECT_FALSE(programChangeMessage(0, 128));
    EXPECT_FALSE(allNotesOffMessage(16));
}

}  // namespace
}  // namespace varnel::sound
