// The keyboard's handlers on the virtual clock, sounding through the real synthesizer
// engine (key synths included) driven by a stream on the same clock, as
// the sound server drives it. Whatever the hands, the songs and Stop do, once every key is
// up and no song plays the synthesizer falls silent.
#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "platform/midi_backend.h"
#include "platform/midi_output.h"
#include "platform/sim/sim_platform.h"
#include "sim/temp_dir.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_engine.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

constexpr int kRate = 48000;
constexpr int kPieceMs = 2;  // the stream asks every 2 ms
constexpr int kPiece = kRate * kPieceMs / 1000;
constexpr int kQueued = 2400;  // 50 ms the stream can still overwrite

// The built-in synthesizer's device, with the engine's queue and due times, as
// SystemMidiBackend drives BuiltInSynth.
class EngineBackend final : public MidiBackend {
public:
    explicit EngineBackend(SynthEngine& engine) : engine_(engine) {}
    int deviceCount() override { return 1; }
    std::string deviceName(int) override { return "built-in"; }
    bool open(int) override {
        close();
        open_ = true;
        return true;
    }
    void close() override {
        if (open_) engine_.post({SynthEvent::Kind::AllSoundsOff});
        open_ = false;
    }
    void programChange(std::uint8_t ch, std::uint8_t program) override {
        if (open_) engine_.post({SynthEvent::Kind::Program, ch, program});
    }
    void noteOn(std::uint8_t ch, std::uint8_t note, std::uint8_t velocity) override {
        if (open_) engine_.post({SynthEvent::Kind::NoteOn, ch, note, velocity, due()});
    }
    void noteOff(std::uint8_t ch, std::uint8_t note) override {
        if (open_) engine_.post({SynthEvent::Kind::NoteOff, ch, note, 0, due()});
    }
    void setDueTime(std::optional<std::int64_t> dueUs) override { dueUs_ = dueUs; }

private:
    std::int64_t due() const { return dueUs_ ? *dueUs_ : SynthEvent::kNow; }
    SynthEngine& engine_;
    bool open_ = false;
    std::optional<std::int64_t> dueUs_;
};

struct Rig {
    Rig() {
        silenceFluidMessages();
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        main = new_fluid_synth(settings);
        EXPECT_NE(fluid_synth_sfload(main, varnel::testing::kTestSoundFont, 1), FLUID_FAILED);
        for (int i = 0; i < 16; ++i) {
            keys.push_back(new_fluid_synth(settings));
            fluid_synth_add_sfont(keys.back(), fluid_synth_get_sfont(main, 0));
        }
        engine = std::make_unique<SynthEngine>(main, kRate, keys);
        backend = std::make_unique<EngineBackend>(*engine);
        out = std::make_unique<MidiOutput>(*backend);
        app = std::make_unique<App>(sim.services(*out));
        createMainWindowAndHandlers(*app);
        runStartUpSequence(*app, dir.path.string());
        left.assign(kQueued + kPiece, 0.0f);
        right.assign(kQueued + kPiece, 0.0f);
        advance(500);
    }
    ~Rig() {
        app.reset();
        out.reset();
        backend.reset();
        engine.reset();
        for (fluid_synth_t* k : keys) {
            fluid_synth_remove_sfont(k, fluid_synth_get_sfont(main, 0));
            delete_fluid_synth(k);
        }
        delete_fluid_synth(main);
        delete_fluid_settings(settings);
    }
    // The window's clock and the stream's, in step: every 2 ms the stream overwrites what it
    // queued if a source asks for that, then asks for the next piece.
    void advance(int ms) {
        for (int t = 0; t < ms; t += kPieceMs) {
            sim.advance(kPieceMs);
            const std::int64_t now = sim.clock.nowUs();
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (engine->hasLateSound()) engine->addLate(left.data(), right.data(), kQueued, now);
            engine->addTo(left.data() + kQueued, right.data() + kQueued, kPiece, now);
        }
    }
    int voices() const {
        int n = fluid_synth_get_active_voice_count(main);
        for (fluid_synth_t* k : keys) n += fluid_synth_get_active_voice_count(k);
        return n;
    }
    Control& ctl(const char* name) { return app->main(name); }
    Control& key(int note) { return *sim.ui.findByTag(ctl("外形框1").id(), std::to_string(note)); }
    void click(const char* name) { sim.ui.click(ctl(name).id()); }
    void openSong(const std::string& text) {
        const std::string path = (dir.path / "song.txt").string();
        std::ofstream(path, std::ios::binary) << "emid\r\n16\r\n" << text;
        sim.dialogs.fileAnswers.push_back(path);
        click("打开");
    }
    bool songPlaying() { return ctl("时钟2").interval() > 0; }

    testing::TempDir dir;
    sim::SimPlatform sim;
    fluid_settings_t* settings;
    fluid_synth_t* main;
    std::vector<fluid_synth_t*> keys;
    std::unique_ptr<SynthEngine> engine;
    std::unique_ptr<EngineBackend> backend;
    std::unique_ptr<MidiOutput> out;
    std::unique_ptr<App> app;
    std::vector<float> left, right;
};

TEST(HeldAcrossASong, AMouseKeyHeldPastTheSongsEndFallsSilent) {
    // The song's notes are due at 0.05, 0.53, 1.01 and 1.49 s, its closing rest from 1.97 s
    // and its end at 2.45 s; C5 goes down across a step, between steps, or in the rest, and
    // comes up at 3.2 s, after the end.
    for (const int downMs : {700, 1200, 2100}) {
        SCOPED_TRACE("C5 down at " + std::to_string(downMs) + " ms");
        Rig rig;
        rig.openSong("60@2 62@2 64@2 65@2 p@2");  // an organ: its notes never decay
        rig.click("播放");
        rig.advance(downMs);
        rig.sim.ui.mouseDown(rig.key(72).id());
        rig.advance(3200 - downMs);
        ASSERT_FALSE(rig.songPlaying());
        rig.sim.ui.mouseUp(rig.key(72).id(), true);
        rig.advance(3000);  // release tails die away
        EXPECT_EQ(rig.voices(), 0);
    }
}

TEST(HeldAcrossASong, TheSongsOwnNoteHeldAcrossAStepEndsWithIt) {
    // C5 is the song's first note (on the main synthesizer) when the mouse plays it again
    // (on a key synth) and holds it across the next step: the tick that ends it ends both.
    Rig rig;
    rig.openSong("72@2 74@2 p@2");
    rig.click("播放");
    rig.advance(300);
    rig.sim.ui.mouseDown(rig.key(72).id());
    rig.advance(400);  // the step to 74 comes at 0.53 s
    rig.sim.ui.mouseUp(rig.key(72).id(), true);
    rig.advance(4000);
    ASSERT_FALSE(rig.songPlaying());
    EXPECT_EQ(rig.voices(), 0);
}

TEST(HeldAcrossASong, APcKeyHeldAcrossAStepFallsSilentOnceItIsUp) {
    Rig rig;
    rig.openSong("60@2 62@2 64@2 65@2 p@2");
    rig.click("播放");
    rig.advance(700);
    rig.sim.ui.keyDown(rig.app->mainWindow, 'U');  // B4
    rig.advance(600);
    rig.sim.ui.keyUp(rig.app->mainWindow, 'U');
    rig.advance(5000);
    EXPECT_EQ(rig.voices(), 0);
}

// Hands, songs and Stop at random; whenever every key is up and no song plays, the
// synthesizer is silent once the tails have died away.
TEST(HeldAcrossASong, NoSequenceLeavesANoteSounding) {
    const int pcKeys[] = {'Q', 'W', 'E', 'R', 'T', 'Y', 'U'};
    const int mouseNotes[] = {61, 64, 67, 72, 79};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig rig;
        std::mt19937 rnd(seed);
        rig.openSong("60@8 62@8 64@16 65@8 | 67@8 p@16 69@8 71@4 p@8");
        std::vector<int> held;
        int mouseNote = 0;
        for (int step = 0; step < 120; ++step) {
            switch (rnd() % 8) {
                case 0: case 1: {
                    const int k = pcKeys[rnd() % 7];
                    if (std::find(held.begin(), held.end(), k) == held.end()) {
                        rig.sim.ui.keyDown(rig.app->mainWindow, k);
                        held.push_back(k);
                    }
                    break;
                }
                case 2: case 3:
                    if (!held.empty()) {
                        const auto at = held.begin() + static_cast<long>(rnd() % held.size());
                        rig.sim.ui.keyUp(rig.app->mainWindow, *at);
                        held.erase(at);
                    }
                    break;
                case 4:
                    if (mouseNote == 0) {
                        mouseNote = mouseNotes[rnd() % 5];
                        rig.sim.ui.mouseDown(rig.key(mouseNote).id());
                    } else {
                        rig.sim.ui.mouseUp(rig.key(mouseNote).id(), true);
                        mouseNote = 0;
                    }
                    break;
                case 5:
                    rig.click("播放");
                    break;
                case 6:
                    if (rnd() % 4 == 0) rig.click("停止播放");
                    break;
                default:
                    break;
            }
            rig.advance(2 * static_cast<int>(rnd() % 150));
        }
        for (int k : held) rig.sim.ui.keyUp(rig.app->mainWindow, k);
        if (mouseNote) rig.sim.ui.mouseUp(rig.key(mouseNote).id(), true);
        if (rig.ctl("播放").checked()) rig.click("播放");  // a song still going is paused
        rig.advance(5000);
        EXPECT_EQ(rig.voices(), 0);
    }
}

}  // namespace
}  // namespace varnel::sound
