// The audio thread's side of the built-in synthesizer, driven by a stream on a made-up
// clock: timed notes against late senders, and the order of timed and immediate notes.
#include "sound/synth/synth_engine.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/output/audio_output.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_settings.h"
#include "sound/sound_settings.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

constexpr int kRate = 48000;
constexpr int kPiece = 128;  // what the stream asks for each time
constexpr std::int64_t kPieceUs = 1'000'000LL * kPiece / kRate;

struct Synth {
    // `dry`: without reverb, whose slowly wandering delays make two synthesizers' tails
    // differ a little however alike their notes are.
    // `polyphony`: as FluidSynth has it unless given.
    explicit Synth(bool dry = false, int polyphony = 0) {
        silenceFluidMessages();
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        if (polyphony > 0) fluid_settings_setint(settings, "synth.polyphony", polyphony);
        if (dry) fluid_settings_setint(settings, "synth.reverb.active", 0);
        synth = new_fluid_synth(settings);
        loaded = fluid_synth_sfload(synth, varnel::testing::kTestSoundFont, 1) != FLUID_FAILED;
    }
    ~Synth() {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    fluid_settings_t* settings;
    fluid_synth_t* synth;
    bool loaded;
};

// Runs a stream for `pieces` pieces starting at 1 s on the steady clock; before each piece,
// `send(nowUs)` may post events. With `queued`, the stream can overwrite the last `queued`
// frames it wrote (none of them heard yet) and offers them to addLate() after each send.
// Returns the left channel as heard.
std::vector<float> run(SynthEngine& engine, int pieces, const std::function<void(std::int64_t)>& send,
                       int queued = 0) {
    std::vector<float> left(static_cast<std::size_t>(pieces) * kPiece), right(left.size());
    for (int i = 0; i < pieces; ++i) {
        const std::int64_t now = 1'000'000 + i * kPieceUs;
        send(now);
        if (const int back = std::min(queued, i * kPiece); queued > 0)
            engine.addLate(left.data() + i * kPiece - back, right.data() + i * kPiece - back, back, now);
        engine.addTo(left.data() + i * kPiece, right.data() + i * kPiece, kPiece, now);
    }
    return left;
}

// Synthesizers sharing the main one's SoundFont, for a key's notes.
struct KeySynths {
    KeySynths(Synth& main, int count) : main(main) {
        for (int i = 0; i < count; ++i) {
            synths.push_back(new_fluid_synth(main.settings));
            fluid_synth_add_sfont(synths.back(), fluid_synth_get_sfont(main.synth, 0));
        }
    }
    ~KeySynths() {
        for (fluid_synth_t* k : synths) {
            fluid_synth_remove_sfont(k, fluid_synth_get_sfont(main.synth, 0));
            delete_fluid_synth(k);
        }
    }
    Synth& main;
    std::vector<fluid_synth_t*> synths;
};

// A song of eight notes 120 ms apart, each sent `lateness(k)` after its due time; with
// `queued`, through a stream that can overwrite that much of what it wrote; with
// `releases`, each note is let go as the next begins.
std::vector<float> playSong(const std::function<std::int64_t(int)>& lateness, bool timed, int queued = 0,
                            bool releases = true) {
    Synth s(true);
    EXPECT_TRUE(s.loaded);
    KeySynths keys(s, queued > 0 ? 8 : 0);  // one for every note, which may all still ring
    SynthEngine engine(s.synth, kRate, keys.synths);
    const std::int64_t firstDue = 1'200'000;
    int next = 0;
    return run(engine, 500, [&](std::int64_t now) {
        while (next < 8 && now >= firstDue + next * 120'000 + lateness(next)) {
            const std::int64_t due = timed ? firstDue + next * 120'000 : SynthEvent::kNow;
            const auto note = static_cast<std::uint8_t>(60 + next);
            if (next > 0 && releases)
                engine.post({SynthEvent::Kind::NoteOff, 0, static_cast<std::uint8_t>(note - 1), 0, due});
            engine.post({SynthEvent::Kind::NoteOn, 0, note, 100, due});
            ++next;
        }
    }, queued);
}

TEST(SynthEngine, TimedNotesSoundTheSameHoweverLateTheyAreSent) {
    const auto punctual = [](int) -> std::int64_t { return 0; };
    // Up to 15 ms late, well inside the lead: a woken-late user-interface thread.
    const auto late = [](int k) -> std::int64_t { return (k * 7919 % 16) * 1000; };
    const std::vector<float> reference = playSong(punctual, true);
    const std::vector<float> sent = playSong(late, true);
    ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 0.01f);
    EXPECT_EQ(sent, reference) << "every note on the same sample, as if sent on time";

    // The same lateness without due times moves the notes: the comparison can tell.
    EXPECT_NE(playSong(late, false), playSong(punctual, false));
}

TEST(SynthEngine, SongNotesLaterThanTheLeadStillSoundOnTheirSampleWhereTheQueueCanBeOverwritten) {
    const auto punctual = [](int) -> std::int64_t { return 0; };
    // 25 to 40 ms late: past the 20 ms lead, inside the 50 ms queue.
    const auto veryLate = [](int k) -> std::int64_t { return 25'000 + (k * 7919 % 16) * 1000; };
    // (A late release still comes at once: the note has been rendered past it. The notes
    // here are left to ring.)
    const std::vector<float> reference = playSong(punctual, true, 0, false);
    const std::vector<float> sent = playSong(veryLate, true, 2400, false);
    ASSERT_EQ(sent.size(), reference.size());
    float worst = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) worst = std::max(worst, std::abs(sent[i] - reference[i]));
    // Several synthesizers sum their notes in another order: equal within rounding, where a
    // note one sample off would differ by some 1e-3.
    EXPECT_LT(worst, 1e-4f);
    EXPECT_NE(playSong(veryLate, true, 0, false), reference)
        << "without the queue they sound late: the comparison can tell";
}

// Posts, on time, the notes due by `now` of a song of eight notes 120 ms apart from 1.2 s,
// each let go as the next begins; `next` is the first not posted yet.
void postSongNotesDueBy(SynthEngine& engine, std::int64_t now, int& next) {
    for (; next < 8 && now >= 1'200'000 + next * 120'000; ++next) {
        const std::int64_t due = 1'200'000 + next * 120'000;
        const auto note = static_cast<std::uint8_t>(60 + next);
        if (next > 0) engine.post({SynthEvent::Kind::NoteOff, 0, static_cast<std::uint8_t>(note - 1), 0, due});
        engine.post({SynthEvent::Kind::NoteOn, 0, note, 100, due});
    }
}

// Eight notes 120 ms apart, sent on time, through a stream whose buffer grows by `grow`
// frames between the third and the fourth note: it asks for that much more at once. With
// `told`, the engine hears of the growth first, as the output tells its sources.
std::vector<float> playSongWhileTheBufferGrows(int grow, bool told) {
    Synth s(true);
    SynthEngine engine(s.synth, kRate);
    constexpr int kPieces = 500, kGrowAt = 187;  // 1.5 s
    std::vector<float> left(kPieces * kPiece + grow, 0.0f), right(left.size(), 0.0f);
    int next = 0;
    std::size_t at = 0;
    for (int i = 0; i < kPieces; ++i) {
        const std::int64_t now = 1'000'000 + i * kPieceUs;
        postSongNotesDueBy(engine, now, next);
        int frames = kPiece;
        if (i == kGrowAt) {
            frames += grow;
            if (told) engine.bufferGrew(grow);
        }
        engine.addTo(left.data() + at, right.data() + at, frames, now);
        at += static_cast<std::size_t>(frames);
    }
    left.resize(kPieces * kPiece);
    return left;
}

TEST(SynthEngine, ASongKeepsItsTimeInWhatIsHeardWhenTheBufferGrows) {
    // The frames of a stream are heard one after another at the sample rate, however far
    // ahead of that it writes: the notes must stay on the same frames.
    const std::vector<float> steady = playSongWhileTheBufferGrows(0, true);
    const std::vector<float> grown = playSongWhileTheBufferGrows(480, true);  // 10 ms
    float worst = 0;
    for (std::size_t i = 0; i < steady.size(); ++i) worst = std::max(worst, std::abs(steady[i] - grown[i]));
    EXPECT_LT(worst, 1e-4f);
    EXPECT_NE(playSongWhileTheBufferGrows(480, false), steady) << "untold, the later notes move by the growth";
}

// Eight notes 120 ms apart, sent on time, through a stream that asks for 128 frames each
// time, except that with `stall` it asks once a piece's time late, for twice as much, and
// takes that in two pieces of 224 and 32 frames. With `stamped`, each piece is timed by
// the request's clock, as the output does; otherwise by when it is rendered.
std::vector<float> playSongThroughALateRequest(bool stall, bool stamped) {
    Synth s(true);
    SynthEngine engine(s.synth, kRate);
    constexpr int kPieces = 500, kLateAt = 187;  // 1.5 s, 60 ms before the fourth note is due
    std::vector<float> left(kPieces * kPiece, 0.0f), right(left.size(), 0.0f);
    RequestClock clock;
    int next = 0;
    std::size_t at = 0;
    const auto piece = [&](std::int64_t now, int frames) {
        engine.addTo(left.data() + at, right.data() + at, frames, stamped ? clock.piece(now, frames, kRate) : now);
        at += static_cast<std::size_t>(frames);
    };
    for (int i = 0; i < kPieces; ++i) {
        const std::int64_t now = 1'000'000 + i * kPieceUs;
        postSongNotesDueBy(engine, now, next);
        if (stall && i == kLateAt) continue;
        clock.start(now);
        if (stall && i == kLateAt + 1) {
            piece(now, 224);
            piece(now, 32);
        } else {
            piece(now, kPiece);
        }
    }
    return left;
}

TEST(SynthEngine, ARequestLateAndLargeTakenInPiecesLeavesTheSongsTimeAlone) {
    const std::vector<float> steady = playSongThroughALateRequest(false, true);
    const std::vector<float> late = playSongThroughALateRequest(true, true);
    float worst = 0;
    for (std::size_t i = 0; i < steady.size(); ++i) worst = std::max(worst, std::abs(steady[i] - late[i]));
    EXPECT_LT(worst, 1e-4f);
    // Timed as rendered, the second piece looks 2 ms early, and the later notes move.
    EXPECT_NE(playSongThroughALateRequest(true, false), steady);
}

TEST(SynthEngine, ANoteSentTooLateSoundsAtOnceRatherThanNever) {
    Synth s;
    SynthEngine engine(s.synth, kRate);
    bool sent = false;
    const std::vector<float> sound = run(engine, 200, [&](std::int64_t now) {
        if (!sent && now >= 1'200'000) {
            sent = true;
            engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100, now - 500'000});  // half a second late
        }
    });
    const auto loud = std::find_if(sound.begin(), sound.end(), [](float x) { return std::abs(x) > 0.01f; });
    ASSERT_NE(loud, sound.end());
    // At the first piece after it came, give or take the attack of the note.
    EXPECT_LT(loud - sound.begin(), 200 * kRate / 1000 + kPiece + kRate / 200);
}

TEST(SynthEngine, AKeyReleasedJustAfterAScheduledNoteLeavesNothingHanging) {
    Synth s;
    SynthEngine engine(s.synth, kRate);
    engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ never fades by itself
    bool sent = false;
    run(engine, 2000, [&](std::int64_t now) {
        if (sent || now < 1'200'000) return;
        sent = true;
        // The song's note is due now and sounds a lead later; the key-up that stops it
        // comes at once and must not overtake it. Another note of the key goes ahead.
        engine.post({SynthEvent::Kind::NoteOn, 0, 67, 100, now});
        engine.post({SynthEvent::Kind::NoteOff, 0, 67, 0, SynthEvent::kNow});
        engine.post({SynthEvent::Kind::NoteOn, 0, 72, 100, SynthEvent::kNow});
        engine.post({SynthEvent::Kind::NoteOff, 0, 72, 0, SynthEvent::kNow});
    });
    EXPECT_EQ(fluid_synth_get_active_voice_count(s.synth), 0);
}

// A stream has written kQueued frames ahead when a key goes down: the key's note is added
// to those frames and goes on in the pieces after them.
constexpr int kQueued = 2400;  // 50 ms

TEST(SynthEngine, AKeysNoteStartsInsideTheQueuedSoundAndGoesOnWithoutASeam) {
    Synth s;
    KeySynths keys(s, 2);
    SynthEngine engine(s.synth, kRate, keys.synths);
    run(engine, 100, [](std::int64_t) {});  // what was played and queued before the key

    std::vector<float> left(kQueued + 200 * kPiece, 0.0f), right(left.size(), 0.0f);
    engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
    EXPECT_TRUE(engine.hasLateSound());
    ASSERT_TRUE(engine.addLate(left.data(), right.data(), kQueued, 2'000'000));
    EXPECT_FALSE(engine.hasLateSound());
    for (int i = 0; i < 200; ++i)
        engine.addTo(left.data() + kQueued + i * kPiece, right.data() + kQueued + i * kPiece, kPiece, 2'000'000);
    EXPECT_EQ(engine.keySynthsInUse(), 1);

    // The same note on a synthesizer of its own from the first queued frame.
    fluid_synth_t* reference = new_fluid_synth(s.settings);
    fluid_synth_add_sfont(reference, fluid_synth_get_sfont(s.synth, 0));
    std::vector<float> refLeft(left.size(), 0.0f), refRight(left.size(), 0.0f);
    fluid_synth_noteon(reference, 0, 60, 100);
    float* out[2] = {refLeft.data(), refRight.data()};
    float* fx[4] = {out[0], out[1], out[0], out[1]};
    fluid_synth_process(reference, static_cast<int>(left.size()), 4, fx, 2, out);
    fluid_synth_remove_sfont(reference, fluid_synth_get_sfont(s.synth, 0));
    delete_fluid_synth(reference);

    ASSERT_GT(*std::max_element(refLeft.begin(), refLeft.end()), 0.01f);
    // Equal but for the main synthesizer's idle reverb (about 1e-8); a sample dropped or
    // played twice would differ by a thousand times more.
    std::size_t differ = 0;
    while (differ < left.size() && std::abs(left[differ] - refLeft[differ]) < 1e-6f) ++differ;
    EXPECT_EQ(differ, left.size()) << "the note from its first sample, with nothing dropped or repeated; first "
                                   << "difference at " << differ << ": " << left[std::min(differ, left.size() - 1)]
                                   << " against " << refLeft[std::min(differ, left.size() - 1)];
}

// Middle C on a synthesizer of its own from its frame 0, let go at `releaseAt`; left channel.
std::vector<float> middleCAlone(Synth& s, int releaseAt, std::size_t length) {
    fluid_synth_t* alone = new_fluid_synth(s.settings);
    fluid_synth_add_sfont(alone, fluid_synth_get_sfont(s.synth, 0));
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    const auto render = [&](std::size_t from, std::size_t to) {
        float* out[2] = {left.data() + from, right.data() + from};
        float* fx[4] = {out[0], out[1], out[0], out[1]};
        fluid_synth_process(alone, static_cast<int>(to - from), 4, fx, 2, out);
    };
    fluid_synth_noteon(alone, 0, 60, 100);
    render(0, static_cast<std::size_t>(releaseAt));
    fluid_synth_noteoff(alone, 0, 60);
    render(static_cast<std::size_t>(releaseAt), length);
    fluid_synth_remove_sfont(alone, fluid_synth_get_sfont(s.synth, 0));
    delete_fluid_synth(alone);
    return left;
}

// A key held for `heldPieces` through a stream that keeps kQueued frames ahead: a short
// note's release is written over the queue too, from its first queued frame; a note held
// so long that rendering it again would take too long is let go a buffer later, as before.
TEST(SynthEngine, AKeysReleaseIsWrittenOverTheQueueWhenItsNoteCanBeRenderedAgainAtOnce) {
    struct Case {
        int heldPieces;
        bool overQueue;
    };
    for (const Case c : {Case{75, true}, Case{800, false}}) {
        SCOPED_TRACE(c.heldPieces);
        Synth s(true);
        KeySynths keys(s, 3);
        SynthEngine engine(s.synth, kRate, keys.synths);
        constexpr int kPressAt = 100;
        const int releaseAt = kPressAt + c.heldPieces;
        const std::vector<float> heard = run(engine, releaseAt + 800, [&](std::int64_t now) {
            const std::int64_t piece = (now - 1'000'000) / kPieceUs;
            if (piece == kPressAt) engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
            if (piece == releaseAt) engine.post({SynthEvent::Kind::NoteOff, 0, 60, 0});
        }, kQueued);
        EXPECT_EQ(engine.keySynthsInUse(), 0) << "every synth back in the pool once silent";

        // The note began at the first queued frame; it is let go at the first queued frame
        // of its release, or where the release would have been rendered anyway.
        const std::size_t start = kPressAt * kPiece - kQueued;
        const int overQueue = c.heldPieces * kPiece;
        const int bufferLater = overQueue + kQueued;
        const std::size_t length = heard.size() - start;
        const std::vector<float> expected = middleCAlone(s, c.overQueue ? overQueue : bufferLater, length);
        const std::vector<float> other = middleCAlone(s, c.overQueue ? bufferLater : overQueue, length);
        ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);
        float worst = 0, apart = 0;
        for (std::size_t i = 0; i < length; ++i) {
            worst = std::max(worst, std::abs(heard[start + i] - expected[i]));
            apart = std::max(apart, std::abs(other[i] - expected[i]));
        }
        EXPECT_LT(worst, 1e-6f);
        EXPECT_GT(apart, 1e-4f) << "the two release times sound apart: the comparison can tell";
    }
}

TEST(SynthEngine, KeysPlayedOnKeySynthsLeaveNothingHanging) {
    Synth s;
    KeySynths keys(s, 2);
    SynthEngine engine(s.synth, kRate, keys.synths);
    std::vector<float> late(kQueued, 0.0f), lateRight(kQueued, 0.0f);
    const auto press = [&](std::uint8_t key) {
        engine.post({SynthEvent::Kind::NoteOn, 0, key, 100});
        return engine.addLate(late.data(), lateRight.data(), kQueued, 0);
    };
    const auto release = [&](std::uint8_t key) { engine.post({SynthEvent::Kind::NoteOff, 0, key, 0}); };
    const auto loudness = [&](int pieces) {
        const std::vector<float> sound = run(engine, pieces, [](std::int64_t) {});
        return *std::max_element(sound.end() - 4 * kPiece, sound.end());
    };
    engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ never fades by itself
    run(engine, 10, [](std::int64_t) {});

    // A key pressed again right after its release keeps sounding while it is held.
    ASSERT_TRUE(press(60));
    release(60);
    ASSERT_TRUE(press(60));
    EXPECT_GT(loudness(400), 0.01f);
    EXPECT_EQ(fluid_synth_get_active_voice_count(s.synth), 0) << "organ notes on the key synths only";
    release(60);
    EXPECT_LT(loudness(400), 1e-4f);
    EXPECT_EQ(engine.keySynthsInUse(), 0) << "both back in the pool once their sound died away";

    // With every key synth busy, a third key plays on the main synthesizer.
    ASSERT_TRUE(press(60));
    ASSERT_TRUE(press(64));
    EXPECT_FALSE(press(67));
    EXPECT_GT(loudness(10), 0.01f);
    EXPECT_GT(fluid_synth_get_active_voice_count(s.synth), 0);
    // An all-notes-off sent before a key leaves that key alone, and one sent after it
    // reaches every synthesizer.
    engine.post({SynthEvent::Kind::AllNotesOff});
    release(60);
    release(64);
    release(67);
    run(engine, 400, [](std::int64_t) {});
    ASSERT_TRUE(press(72));
    EXPECT_GT(loudness(200), 0.01f);
    engine.post({SynthEvent::Kind::AllNotesOff});
    EXPECT_LT(loudness(400), 1e-4f);
    EXPECT_EQ(fluid_synth_get_active_voice_count(s.synth), 0);
    EXPECT_EQ(engine.keySynthsInUse(), 0);
}

// The sustain pedal holds what is let go, on the key synths as on the main synthesizer, and
// its own release ends it; a pedal sent with the note and its release, all before one
// request, holds it too.
TEST(SynthEngine, TheSustainPedalHoldsReleasedNotesOnEverySynthesizerUntilItGoesUp) {
    struct Case {
        const char* how;
        int keySynths;
        bool oneRequest;  // pedal, key down and key up all before the stream asks
    };
    for (const Case c : {Case{"on a key synth", 2, false}, Case{"on the main synthesizer", 0, false},
                         Case{"pedal, press and release at once", 2, true}}) {
        SCOPED_TRACE(c.how);
        Synth s;
        KeySynths keys(s, c.keySynths);
        SynthEngine engine(s.synth, kRate, keys.synths);
        std::vector<float> late(kQueued, 0.0f), lateRight(kQueued, 0.0f);
        const auto post = [&](SynthEvent::Kind kind, std::uint8_t key, std::uint8_t value) {
            engine.post({kind, 0, key, value});
            if (!c.oneRequest) engine.addLate(late.data(), lateRight.data(), kQueued, 0);
        };
        const auto loudness = [&](int pieces) {
            const std::vector<float> sound = run(engine, pieces, [](std::int64_t) {});
            return *std::max_element(sound.end() - 4 * kPiece, sound.end());
        };
        engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ never fades by itself
        run(engine, 10, [](std::int64_t) {});

        post(SynthEvent::Kind::Control, 64, 127);
        post(SynthEvent::Kind::NoteOn, 60, 100);
        post(SynthEvent::Kind::NoteOff, 60, 0);
        if (c.oneRequest) engine.addLate(late.data(), lateRight.data(), kQueued, 0);
        EXPECT_GT(loudness(400), 0.01f) << "held by the pedal";
        post(SynthEvent::Kind::Control, 64, 0);
        EXPECT_LT(loudness(400), 1e-4f) << "let go with the pedal";
        EXPECT_EQ(engine.keySynthsInUse(), 0);

        // Without the pedal the same release ends the note: the comparison can tell.
        post(SynthEvent::Kind::NoteOn, 60, 100);
        post(SynthEvent::Kind::NoteOff, 60, 0);
        EXPECT_LT(loudness(400), 1e-4f);
    }
}

// A note struck twice with no release between (two hands on one key, two inputs on one
// note) sounds on two key synths; one release written over the queue ends both.
TEST(SynthEngine, OneReleaseWrittenOverTheQueueEndsEveryKeySynthHoldingTheNote) {
    Synth s;
    KeySynths keys(s, 3);
    SynthEngine engine(s.synth, kRate, keys.synths);
    std::vector<float> late(kQueued, 0.0f), lateRight(kQueued, 0.0f);
    const auto loudness = [&](int pieces) {
        const std::vector<float> sound = run(engine, pieces, [](std::int64_t) {});
        return *std::max_element(sound.end() - 4 * kPiece, sound.end());
    };
    engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ never fades by itself
    run(engine, 10, [](std::int64_t) {});
    for (int strike = 0; strike < 2; ++strike) {
        engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
        ASSERT_TRUE(engine.addLate(late.data(), lateRight.data(), kQueued, 0));
        run(engine, 20, [](std::int64_t) {});
    }
    ASSERT_EQ(engine.keySynthsInUse(), 2);
    engine.post({SynthEvent::Kind::NoteOff, 0, 60, 0});
    engine.addLate(late.data(), lateRight.data(), kQueued, 0);
    EXPECT_LT(loudness(400), 1e-4f);
    EXPECT_EQ(engine.keySynthsInUse(), 0);
}

// While the audio thread stands still, a flood of notes fills the queue; the releases that
// follow it still end every note once the thread goes on: through the places kept for
// them, or, with those taken too, as an all-notes-off after what was queued.
TEST(SynthEngine, ReleasesAfterAFloodThatFilledTheQueueAreNotLost) {
    using K = SynthEvent::Kind;
    struct Case {
        const char* what;
        int releasesBefore;  // note-offs of notes never struck, taking the kept places first
        SynthEvent lastWord;
    };
    for (const Case& c : {Case{"one note-off per note", 0, {K::NoteOff, 0, 0, 0}},
                          Case{"all notes off, the kept places taken", SynthEngine::kKeptForReleases,
                               {K::AllNotesOff, 0, 0, 0}},
                          Case{"CC 123, the kept places taken", SynthEngine::kKeptForReleases,
                               {K::Control, 0, 123, 0}}}) {
        Synth s;
        SynthEngine engine(s.synth, kRate);
        engine.post({K::Program, 0, 16});  // an organ never fades by itself
        run(engine, 10, [](std::int64_t) {});
        int refused = 0;
        for (int i = 0; i < SynthEngine::kQueueSize; ++i)
            refused += !engine.post({K::NoteOn, 0, static_cast<std::uint8_t>(36 + i % 61), 100});
        EXPECT_EQ(refused, SynthEngine::kKeptForReleases) << c.what;
        for (int i = 0; i < c.releasesBefore; ++i) engine.post({K::NoteOff, 1, static_cast<std::uint8_t>(i % 128), 0});
        if (c.lastWord.kind == K::NoteOff)
            for (std::uint8_t note = 36; note < 97; ++note) EXPECT_TRUE(engine.post({K::NoteOff, 0, note, 0})) << c.what;
        else
            EXPECT_TRUE(engine.post(c.lastWord)) << c.what;
        const std::vector<float> sound = run(engine, 400, [](std::int64_t) {});
        float loudest = 0;
        for (auto it = sound.end() - 4 * kPiece; it != sound.end(); ++it) loudest = std::max(loudest, std::abs(*it));
        EXPECT_LT(loudest, 1e-4f) << c.what;
    }
}

// Notes a pedal holds (sostenuto here: an all-notes-off leaves them sounding) end when the
// pedal is let up or the controllers are reset after a flood that filled the queue.
TEST(SynthEngine, APedalLetUpAfterAFloodThatFilledTheQueueEndsWhatItHeld) {
    using K = SynthEvent::Kind;
    struct Case {
        const char* what;
        bool keptPlacesTaken;
        SynthEvent lastWord;
    };
    for (const Case& c : {Case{"sostenuto up", false, {K::Control, 0, 66, 0}},
                          Case{"sostenuto up, the kept places taken", true, {K::Control, 0, 66, 0}},
                          Case{"controllers reset", false, {K::Control, 0, 121, 0}},
                          Case{"controllers reset, the kept places taken", true, {K::Control, 0, 121, 0}}}) {
        Synth s;
        SynthEngine engine(s.synth, kRate);
        engine.post({K::Program, 0, 16});  // an organ never fades by itself
        engine.post({K::NoteOn, 0, 48, 100});
        engine.post({K::Control, 0, 66, 127});
        engine.post({K::NoteOff, 0, 48, 0});
        run(engine, 10, [](std::int64_t) {});
        for (int i = 0; i < SynthEngine::kQueueSize; ++i)
            engine.post({K::NoteOn, 0, static_cast<std::uint8_t>(36 + i % 61), 100});
        if (c.keptPlacesTaken)
            for (int i = 0; i < SynthEngine::kKeptForReleases; ++i)
                engine.post({K::NoteOff, 1, static_cast<std::uint8_t>(i % 128), 0});
        EXPECT_TRUE(engine.post(c.lastWord)) << c.what;
        EXPECT_TRUE(engine.post({K::AllNotesOff, 0, 0, 0})) << c.what;
        const std::vector<float> sound = run(engine, 400, [](std::int64_t) {});
        float loudest = 0;
        for (auto it = sound.end() - 4 * kPiece; it != sound.end(); ++it) loudest = std::max(loudest, std::abs(*it));
        EXPECT_LT(loudest, 1e-4f) << c.what;
    }
}

// More events at once than the engine keeps waiting (a flood taken in after a stall) are
// applied in the order they came: no release before the note it ends.
TEST(SynthEngine, AFloodTakenInAtOnceKeepsItsOrder) {
    using K = SynthEvent::Kind;
    Synth s;
    SynthEngine engine(s.synth, kRate);
    engine.post({K::Program, 0, 16});  // an organ never fades by itself
    run(engine, 10, [](std::int64_t) {});
    engine.post({K::NoteOn, 0, 30, 100});
    engine.post({K::NoteOff, 0, 30, 0});
    engine.post({K::NoteOn, 0, 31, 100});  // one more, so that a note and its release fall apart
    for (int i = 0; i < 300; ++i) {
        const auto note = static_cast<std::uint8_t>(36 + i % 61);
        engine.post({K::NoteOn, 0, note, 100});
        engine.post({K::NoteOff, 0, note, 0});
    }
    engine.post({K::NoteOff, 0, 31, 0});
    const std::vector<float> sound = run(engine, 400, [](std::int64_t) {});
    float loudest = 0;
    for (auto it = sound.end() - 4 * kPiece; it != sound.end(); ++it) loudest = std::max(loudest, std::abs(*it));
    EXPECT_LT(loudest, 1e-4f);
}

// A flood of controllers while many notes sound (a hardware keyboard's junk, a wheel
// turned fast) takes thousands of places in each synthesizer's own queue of voice changes:
// none of the releases that follow is lost there, and every note ends.
TEST(SynthEngine, AFloodOfControllersWhileNotesSoundLosesNoRelease) {
    using K = SynthEvent::Kind;
    struct Case {
        const char* what;
        bool onKeySynths;  // the notes struck as keys, over the queue
        SynthEvent flood;
    };
    for (const Case& c : {Case{"modulation, main synthesizer", false, {K::Control, 0, 1, 0}},
                          Case{"bends, main synthesizer", false, {K::PitchBend, 0, 0, 0}},
                          Case{"controllers reset, main synthesizer", false, {K::Control, 0, 121, 0}},
                          Case{"modulation, key synths", true, {K::Control, 0, 1, 0}},
                          Case{"bends, key synths", true, {K::PitchBend, 0, 0, 0}}}) {
        // The polyphony the keyboard gives each, which sets the size of its queue.
        Synth s(false, c.onKeySynths ? kKeySynthPolyphony : kPolyphony);
        KeySynths keys(s, c.onKeySynths ? 16 : 0);
        SynthEngine engine(s.synth, kRate, keys.synths);
        const int queued = c.onKeySynths ? 1024 : 0;
        const int notes = c.onKeySynths ? 16 : 40;
        engine.post({K::Program, 0, 16});  // an organ never fades by itself
        run(engine, 10, [](std::int64_t) {}, queued);
        bool struck = false;
        run(engine, 10, [&](std::int64_t) {
            for (int n = 0; n < notes && !struck; ++n)
                engine.post({K::NoteOn, 0, static_cast<std::uint8_t>(40 + n), 100});
            struck = true;
        }, queued);
        EXPECT_GE(engine.voicesSounding(), notes) << c.what;
        for (int i = 0; i < 700; ++i) {
            SynthEvent e = c.flood;
            if (e.kind == K::Control && e.key != 121) e.velocity = static_cast<std::uint8_t>(i % 128);
            if (e.kind == K::PitchBend) e.velocity = static_cast<std::uint8_t>(i % 128);
            EXPECT_TRUE(engine.post(e)) << c.what;
        }
        for (int n = 0; n < notes; ++n) engine.post({K::NoteOff, 0, static_cast<std::uint8_t>(40 + n), 0});
        const std::vector<float> sound = run(engine, 400, [](std::int64_t) {}, queued);
        float loudest = 0;
        for (auto it = sound.end() - 4 * kPiece; it != sound.end(); ++it) loudest = std::max(loudest, std::abs(*it));
        EXPECT_LT(loudest, 1e-4f) << c.what;
        EXPECT_EQ(engine.voicesSounding(), 0) << c.what;
    }
}

// The period of the loudest pitch between 300 and 600 Hz, in samples (autocorrelation).
int periodOf(const std::vector<float>& sound) {
    const std::size_t n = 4096, from = sound.size() - n - kRate / 300;
    int best = 0;
    double bestSum = 0;
    for (int lag = kRate / 600; lag <= kRate / 300; ++lag) {
        double sum = 0;
        for (std::size_t i = from; i < from + n; ++i) sum += double{sound[i]} * sound[i + static_cast<std::size_t>(lag)];
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

// Pitch bend and the other controllers reach the notes the key synths hold, and a note
// started after a bend is bent from its start; a reset of the controllers ends the bend.
TEST(SynthEngine, ABendReachesKeySynthNotesHeldAndToCome) {
    Synth s(true);
    KeySynths keys(s, 2);
    SynthEngine engine(s.synth, kRate, keys.synths);
    std::vector<float> late(kQueued, 0.0f), lateRight(kQueued, 0.0f);
    const auto press = [&] {
        engine.post({SynthEvent::Kind::NoteOn, 0, 69, 100});
        return engine.addLate(late.data(), lateRight.data(), kQueued, 0);
    };
    const auto listen = [&] { return periodOf(run(engine, 60, [](std::int64_t) {})); };
    constexpr int kA4 = 109, kB4 = 97;  // 440 Hz and two semitones up, in samples at 48 kHz
    engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ: a steady pitch
    run(engine, 10, [](std::int64_t) {});

    ASSERT_TRUE(press());
    EXPECT_NEAR(listen(), kA4, 1);
    engine.post({SynthEvent::Kind::PitchBend, 0, 0x7F, 0x7F});  // all the way up: +2 semitones
    EXPECT_NEAR(listen(), kB4, 1) << "the held note is bent";
    engine.post({SynthEvent::Kind::NoteOff, 0, 69, 0});
    run(engine, 400, [](std::int64_t) {});
    ASSERT_TRUE(press());
    EXPECT_EQ(fluid_synth_get_active_voice_count(s.synth), 0) << "the note is on a key synth";
    EXPECT_NEAR(listen(), kB4, 1) << "a note after the bend is bent from its start";
    engine.post({SynthEvent::Kind::NoteOff, 0, 69, 0});
    engine.post({SynthEvent::Kind::Control, 0, 121, 0});
    run(engine, 400, [](std::int64_t) {});
    ASSERT_TRUE(press());
    EXPECT_NEAR(listen(), kA4, 1) << "after a reset of the controllers";
}

TEST(SynthEngine, AFullQueueRefusesRatherThanOverwrites) {
    Synth s;
    SynthEngine engine(s.synth, kRate);
    int accepted = 0;
    for (int i = 0; i < SynthEngine::kQueueSize; ++i)
        accepted += engine.post({SynthEvent::Kind::NoteOff, 0, 60}) ? 1 : 0;
    EXPECT_EQ(accepted, SynthEngine::kQueueSize);
    // Full: anything but a release is refused (a release becomes an all-notes-off instead).
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(engine.post({SynthEvent::Kind::PitchBend, 0, 0, 0x50}));
    run(engine, 1, [](std::int64_t) {});
    EXPECT_TRUE(engine.post({SynthEvent::Kind::PitchBend, 0, 0, 0x50})) << "drained by the next piece";
}

// Key synths made on the engine's own thread as the pool grows, as the keyboard makes them;
// `fail` after that many: FluidSynth could make no more.
struct GrowingKeySynths : KeySynths {
    GrowingKeySynths(Synth& main, int first, int fail = 1000) : KeySynths(main, first), fail(fail) {}
    SynthEngine::KeySynthMaker maker() {
        return [this]() -> fluid_synth_t* {
            std::lock_guard lock(mutex);
            if (made == fail) return nullptr;
            ++made;
            synths.push_back(new_fluid_synth(main.settings));
            fluid_synth_add_sfont(synths.back(), fluid_synth_get_sfont(main.synth, 0));
            return synths.back();
        };
    }
    std::vector<fluid_synth_t*> all() {
        std::lock_guard lock(mutex);
        return synths;
    }
    int fail;
    int made = 0;
    std::mutex mutex;
};

int controller(fluid_synth_t* synth, int number) {
    int value = -1;
    fluid_synth_get_cc(synth, 0, number, &value);
    return value;
}

int programOf(fluid_synth_t* synth) {
    int font = 0, bank = 0, program = -1;
    fluid_synth_get_program(synth, 0, &font, &bank, &program);
    return program;
}

TEST(SynthEngine, AGrowingPoolIsWholeBeforeTheFirstControllerReachesIt) {
    struct Case {
        const char* how;
        int fail;           // makes no more after this many
        std::size_t whole;  // the pool it ends with
    };
    for (const Case c : {Case{"every one made", 1000, 6}, Case{"FluidSynth makes only one more", 1, 3}}) {
        SCOPED_TRACE(c.how);
        Synth s;
        GrowingKeySynths keys(s, 2, c.fail);
        std::vector<fluid_synth_t*> first = keys.synths;
        SynthEngine engine(s.synth, kRate, first, keys.maker(), 6);
        engine.post({SynthEvent::Kind::Program, 0, 16});  // an organ never fades by itself
        run(engine, 10, [](std::int64_t) {});
        EXPECT_EQ(engine.keySynthCount(), 2) << "nothing made before it is needed";

        engine.post({SynthEvent::Kind::Control, 0, 64, 127});
        engine.post({SynthEvent::Kind::NoteOn, 0, 60, 100});
        std::vector<float> heard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            heard = run(engine, 1, [](std::int64_t) {});
            if (controller(first[0], 64) == 127) {
                ASSERT_EQ(engine.keySynthCount(), static_cast<int>(c.whole))
                    << "the pedal reached a key synth before the pool was whole";
                break;
            }
            ASSERT_LT(*std::max_element(heard.begin(), heard.end()), 1e-4f) << "the note sounded before the pedal";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(engine.keySynthCount(), static_cast<int>(c.whole));
        for (fluid_synth_t* k : keys.all()) {
            EXPECT_EQ(controller(k, 64), 127) << "every key synth holds the pedal";
            EXPECT_EQ(programOf(k), 16) << "every key synth plays the channel's program";
        }
        EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 0.001f) << "the note behind the pedal";
    }
}

TEST(SynthEngine, AGrowingPoolGrowsWhenKeysSoundTogetherAndTheNewSynthsPlay) {
    Synth s;
    GrowingKeySynths keys(s, 4);
    SynthEngine engine(s.synth, kRate, std::vector<fluid_synth_t*>(keys.synths), keys.maker(), 8);
    engine.post({SynthEvent::Kind::Program, 0, 16});
    run(engine, 10, [](std::int64_t) {});
    std::uint8_t key = 48;
    const auto press = [&](std::int64_t) {
        if (key < 55) engine.post({SynthEvent::Kind::NoteOn, 0, key++, 100});
    };
    // One key each piece, each held: two sounding together leave the pool as it is, the
    // third asks for the rest.
    run(engine, 2, press, kQueued);
    run(engine, 50, [](std::int64_t) {}, kQueued);
    EXPECT_EQ(engine.keySynthCount(), 4) << "two keys held together do not grow the pool";
    run(engine, 1, press, kQueued);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.keySynthCount() < 8 && std::chrono::steady_clock::now() < deadline) {
        run(engine, 1, [](std::int64_t) {}, kQueued);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(engine.keySynthCount(), 8);
    run(engine, 4, press, kQueued);
    EXPECT_EQ(engine.keySynthsInUse(), 7) << "seven held keys, each on a key synth of its own";
    for (fluid_synth_t* k : keys.all()) EXPECT_EQ(programOf(k), 16);
}

}  // namespace
}  // namespace varnel::sound

