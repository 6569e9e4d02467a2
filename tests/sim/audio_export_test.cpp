// Saving the recorded song as a sound file: the notes and times handed to the synthesizer
// are those 播放 sends to the output, the save runs on a worker thread with its progress
// shown, and a failed or stopped save says so (or nothing) and never claims success.
#include "playback/audio_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fixture.h"
#include "keyboard/sound.h"
#include "songs/save_open.h"
#include "temp_dir.h"

namespace varnel {
namespace {

using testing::SimKeyboard;
using testing::TempDir;
using Events = std::vector<SongPerformance::Event>;

// What 播放 does with the recording `songText`, as the output saw it on the virtual clock:
// every note-on, and every note-off of a note that was sounding (a tick stops the last note
// again after a rest or a bar, to no effect, and Stop is not pressed). The time the
// playback ended comes back in `endMs`.
Events playedOnTheClock(const std::string& songText, std::int64_t& endMs) {
    SimKeyboard kb;
    kb.g.songText = songText;
    kb.g.playSource = 0;
    kb.sim.midiDevices.clearEvents();
    const std::int64_t start = kb.sim.nowMs();
    kb.click("播放");
    EXPECT_TRUE(kb.ctl("播放").checked());
    while (kb.ctl("播放").checked() && kb.sim.nowMs() - start < 600'000) kb.advance(1);
    endMs = kb.sim.nowMs() - start;
    Events events;
    std::vector<bool> sounding(128, false);
    for (const sim::MidiEvent& e : kb.sim.midiDevices.events()) {
        if (e.kind == sim::MidiEvent::Kind::NoteOn) {
            events.push_back({e.timeMs - start, true, static_cast<std::uint8_t>(e.value)});
            sounding[static_cast<std::size_t>(e.value)] = true;
        } else if (e.kind == sim::MidiEvent::Kind::NoteOff && sounding[static_cast<std::size_t>(e.value)]) {
            events.push_back({e.timeMs - start, false, static_cast<std::uint8_t>(e.value)});
            sounding[static_cast<std::size_t>(e.value)] = false;
        }
    }
    return events;
}

std::string describe(const Events& events) {
    SongPerformance song;
    song.events = events;
    return sim::SimSongAudio::describe(song);
}

struct AudioSave : ::testing::Test {
    SimKeyboard kb;
    TempDir dir;
    void save(const std::string& path) {
        kb.sim.dialogs.fileAnswers.push_back(path);
        kb.click("保存");
    }
    bool saving() { return kb.app.soundSaveJob && kb.app.soundSaveJob->running; }
    // Runs what the worker posts until the save has ended.
    void finish() {
        ASSERT_TRUE(kb.sim.uiThread.runUntil([this] { return !saving(); }));
    }
    Control* progressWindow() { return kb.sim.ui.findWindow(playback::kSoundSaveWindow); }
    // The held save tells `permille` next, and the keyboard has heard it.
    void progressTo(struct HeldSave& held, int permille);
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const auto& m : kb.sim.dialogs.messages) texts.push_back(m.text);
        return texts;
    }
};

// A save that goes on until the test lets it end or the keyboard stops it, telling its
// progress in steps the test sets.
struct HeldSave {
    std::atomic<int> permille{0};
    std::atomic<bool> release{false}, stopped{false}, entered{false};
    files::WriteResult result{true, {}};
    sim::SimSongAudio::Answer answer() {
        return [this](const SongPerformance&, SoundFileKind, const std::string& path,
                      const std::function<bool(double)>& progress) -> files::WriteResult {
            entered = true;
            files::AtomicFile file(path);  // an unfinished file lies beside the old one meanwhile
            file.write("half a file");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < deadline) {
                if (!progress(permille / 1000.0)) {
                    stopped = true;
                    return {false, {}};
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!result.ok) return result;
            file.write(" and the rest");
            return file.commit();
        };
    }
};

void AudioSave::progressTo(HeldSave& held, int permille) {
    held.permille = permille;
    while (kb.app.soundSaveJob->permille.load() != permille) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(AudioExport, SoundFileNamesByTheirExtension) {
    struct Case {
        const char* path;
        std::optional<SoundFileKind> kind;
    };
    for (const Case& c : {Case{"song.wav", SoundFileKind::Wav}, Case{"SONG.WAV", SoundFileKind::Wav},
                          Case{"a.b/song.Flac", SoundFileKind::Flac}, Case{"song.ogg", SoundFileKind::OggVorbis},
                          Case{"song.oga", SoundFileKind::OggVorbis}, Case{"song.wav.txt", std::nullopt},
                          Case{"song.wave", std::nullopt}, Case{"song.mid", std::nullopt}, Case{"wav", std::nullopt},
                          Case{"/music.wav/song", std::nullopt}})
        EXPECT_EQ(playback::soundFileKind(c.path), c.kind) << c.path;
}

// The one source of truth: what the file is made from is what 播放 sends, note for note and
// millisecond for millisecond, for every kind of token the clock meets.
TEST(AudioExport, TheSongIsPerformedAsPlayPlaysIt) {
    // clang-format off
    const char* songs[] = {
        "60@4 62@8 ",                          // as recorded: one space at the end
        "60@4. 62@2 | 64@1 || 65@8. ",         // dots and bar lines (a bar spends the last interval)
        "60@4 60@4 60@8 ",                     // the same note again: off and on at one tick
        "1. 60@4 2. 62@16 ",                   // bare durations, the first before any note
        "60@ 62@4 ",                           // a note still open when saved: no length, passed over
        "200@4 60@4 300@4 72@32 ",             // above 127 silent; 300 sounds its low byte, 44
        "p@4 60@16 p@4. 62@32 p@ ",            // rests, a dotted one, one without a length
        "60@4 62@8@x  64@4 ",                  // three pieces, an empty token
        "60@0 62@4 0@4 ",                      // a length of 0; note 0
        "|| ",                                 // nothing that sounds
    };
    // clang-format on
    for (const char* text : songs) {
        SCOPED_TRACE(text);
        std::int64_t endMs = 0;
        const Events played = playedOnTheClock(text, endMs);

        SimKeyboard kb;
        TempDir dir;
        kb.g.songText = text;
        kb.sim.dialogs.fileAnswers.push_back(dir / "song.wav");
        kb.click("保存");
        ASSERT_TRUE(kb.sim.uiThread.runUntil([&] { return kb.app.soundSaveJob && !kb.app.soundSaveJob->running; }));
        const auto requests = kb.sim.songAudio.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(describe(requests[0].song.events), describe(played));
        EXPECT_EQ(requests[0].song.endMs, endMs);
    }
}

TEST_F(AudioSave, EachSoundKindWithTheCurrentInstrument) {
    kb.g.songText = "60@4 62@8 ";
    kb.click("效果8");  // Church Organ, program 19
    const std::pair<const char*, SoundFileKind> names[] = {
        {"song.wav", SoundFileKind::Wav}, {"song.FLAC", SoundFileKind::Flac}, {"song.ogg", SoundFileKind::OggVorbis}};
    for (const auto& [name, kind] : names) {
        save(dir / name);
        finish();
        EXPECT_EQ(kb.sim.songAudio.requests().back().kind, kind);
        EXPECT_EQ(kb.sim.songAudio.requests().back().path, dir / name);
        EXPECT_EQ(kb.sim.songAudio.requests().back().song.program, 19);
        EXPECT_EQ(messages().back(), songs::kSavedMessage);
        EXPECT_EQ(kb.sim.dialogs.messages.back().icon, MessageIcon::Information);
        EXPECT_TRUE(std::filesystem::exists(dir / name));
    }
    // The song and MIDI kinds are as they were, and the recording is untouched.
    save(dir / "song.txt");
    save(dir / "song.mid");
    EXPECT_EQ(kb.sim.songAudio.requests().size(), 3u);
    EXPECT_EQ(files::readWholeFile(dir / "song.txt", 100).value_or(""), "emid\r\n19\r\n60@4 62@8");
    EXPECT_EQ(kb.g.songText, "60@4 62@8 ");
    EXPECT_EQ(progressWindow(), nullptr);  // quick saves never showed it
}

// A song played through an external port is still rendered by the built-in synthesizer
// with the chosen instrument: nothing of the save reaches the port.
TEST(AudioExport, WithAPortChosenTheSongIsRenderedByTheBuiltInSynthesizer) {
    SimKeyboard kb({"Built-in", "External"});
    TempDir dir;
    kb.ctl("设备名组合框").setSelection(1);
    keyboard::openChosenDevice(kb.app);
    ASSERT_EQ(kb.sim.midiDevices.openDevice(), 1);
    kb.click("效果8");
    kb.g.songText = "60@4 62@8 ";
    kb.sim.midiDevices.clearEvents();
    kb.sim.dialogs.fileAnswers.push_back(dir / "song.flac");
    kb.click("保存");
    ASSERT_TRUE(kb.sim.uiThread.runUntil([&] { return kb.app.soundSaveJob && !kb.app.soundSaveJob->running; }));
    ASSERT_EQ(kb.sim.songAudio.requests().size(), 1u);
    EXPECT_EQ(kb.sim.songAudio.requests()[0].song.program, 19);
    EXPECT_EQ(kb.sim.songAudio.requests()[0].song.events.size(), 4u);
    EXPECT_TRUE(kb.sim.midiDevices.events().empty()) << "the port hears nothing of it";
    EXPECT_EQ(kb.sim.midiDevices.openDevice(), 1);
}

TEST_F(AudioSave, AFailureIsToldInChineseAndTheOldFileStays) {
    kb.g.songText = "60@4 ";
    ASSERT_TRUE(files::writeFileAtomic(dir / "song.wav", "the old song").ok);
    kb.sim.songAudio.answer = [](const SongPerformance&, SoundFileKind, const std::string&,
                                 const std::function<bool(double)>&) -> files::WriteResult {
        return {false, files::writeProblem(ENOSPC)};
    };
    save(dir / "song.wav");
    finish();
    ASSERT_EQ(kb.sim.dialogs.messages.size(), 1u);
    EXPECT_EQ(kb.sim.dialogs.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages()[0], "无法保存文件“" + (dir / "song.wav") + "”：磁盘已满\n原来的文件没有改变。");
    EXPECT_EQ(files::readWholeFile(dir / "song.wav", 100).value_or(""), "the old song");
}

TEST_F(AudioSave, ALongSaveShowsItsProgressAndTheKeysStillPlay) {
    kb.g.songText = "60@4 ";
    HeldSave held;
    kb.sim.songAudio.answer = held.answer();
    save(dir / "song.flac");
    ASSERT_TRUE(saving());
    Control* w = progressWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->visible());
    EXPECT_EQ(w->title(), "保存声音文件");
    kb.advance(playback::kProgressDelayMs - 1);
    EXPECT_FALSE(w->visible());
    progressTo(held, 370);
    kb.advance(1);
    EXPECT_TRUE(w->visible());
    EXPECT_EQ(kb.sim.ui.get(w->id(), "标签1").caption(), "正在保存“song.flac”：37%");
    EXPECT_EQ(kb.sim.ui.get(w->id(), "标签3").geometry().width, 268 * 370 / 1000);
    progressTo(held, 800);
    kb.advance(playback::kProgressIntervalMs);
    EXPECT_EQ(kb.sim.ui.get(w->id(), "标签1").caption(), "正在保存“song.flac”：80%");

    // Meanwhile the keyboard plays, from the progress window too when it is the active one.
    kb.sim.ui.keyDown(w->id(), 'Q');
    kb.advance(100);
    kb.sim.ui.keyUp(w->id(), 'Q');
    kb.mouseDown(61);
    kb.mouseUp(61);
    EXPECT_EQ(kb.notes(), (std::vector<std::string>{"on 60 @400", "off 60 @500", "on 61 @500", "off 61 @500"}));
    // Space there is the pedal too, and leaving that window lets it up as leaving the keyboard does.
    kb.sim.ui.keyDown(w->id(), ' ');
    EXPECT_TRUE(kb.g.sustainPedalDown);
    kb.sim.ui.deactivate(w->id());
    EXPECT_FALSE(kb.g.sustainPedalDown);

    // Another sound file waits its turn; a song file does not have to.
    save(dir / "other.wav");
    EXPECT_EQ(messages().back(), "正在保存“" + (dir / "song.flac") + "”，请等它保存完再保存声音文件。");
    save(dir / "song.txt");
    EXPECT_EQ(messages().back(), songs::kSavedMessage);

    held.release = true;
    finish();
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_EQ(messages().back(), songs::kSavedMessage);
    EXPECT_EQ(files::readWholeFile(dir / "song.flac", 100).value_or(""), "half a file and the rest");
    EXPECT_EQ(kb.sim.songAudio.requests().size(), 1u);
}

TEST_F(AudioSave, CancelOrClosingTheWindowStopsItAndKeepsTheOldFile) {
    kb.g.songText = "60@4 ";
    for (const char* how : {"取消", "close"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(files::writeFileAtomic(dir / "song.ogg", "the old song").ok);
        const std::size_t told = kb.sim.dialogs.messages.size();
        HeldSave held;
        kb.sim.songAudio.answer = held.answer();
        save(dir / "song.ogg");
        kb.advance(playback::kProgressDelayMs);
        Control* w = progressWindow();
        ASSERT_TRUE(w && w->visible());
        if (std::string(how) == "取消")
            kb.sim.ui.click(kb.sim.ui.get(w->id(), "按钮1").id());
        else
            kb.sim.ui.close(w->id());
        finish();
        EXPECT_TRUE(held.stopped);
        EXPECT_EQ(progressWindow(), nullptr);
        EXPECT_EQ(kb.sim.dialogs.messages.size(), told);  // the user stopped it: nothing to tell
        EXPECT_EQ(files::readWholeFile(dir / "song.ogg", 100).value_or(""), "the old song");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no half file left
    }
}

TEST(AudioExport, ASaveStillRunningWhenTheProgramEndsIsStoppedAndLeavesNoFile) {
    TempDir dir;
    HeldSave held;
    {
        SimKeyboard kb;
        kb.g.songText = "60@4 ";
        kb.sim.songAudio.answer = held.answer();
        kb.sim.dialogs.fileAnswers.push_back(dir / "song.wav");
        kb.click("保存");
        while (!held.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(held.stopped);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
}  // namespace varnel
