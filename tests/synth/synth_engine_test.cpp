// The audio thread's side of the built-in synthesizer, driven by a stream on a made-up
// clock: timed notes against late senders, and the order of timed and immediate notes.
#include "platform/fluidsynth/synth_engine.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/fluidsynth/fluid_output.h"
#include "platform/fluidsynth/sound_settings.h"

namespace varnel::sound {
namespace {

constexpr int kRate = 48000;
constexpr int kPiece = 128;  // what the stream asks for each time
constexpr std::int64_t kPieceUs = 1'000'000LL * kPiece / kRate;

struct Synth {
    Synth() {
        silenceFluidMessages();
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        synth = new_fluid_synth(settings);
        loaded = fluid_synth_sfload(synth, SoundSettings::kDefaultSoundFont, 1) != FLUID_FAILED;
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
// `send(nowUs)` may post events. Returns the left channel.
std::vector<float> run(SynthEngine& engine, int pieces, const std::function<void(std::int64_t)>& send) {
    std::vector<float> left(static_cast<std::size_t>(pieces) * kPiece), right(left.size());
    for (int i = 0; i < pieces; ++i) {
        const std::int64_t now = 1'000'000 + i * kPieceUs;
        send(now);
        engine.addTo(left.data() + i * kPiece, right.data() + i * kPiece, kPiece, now);
    }
    return left;
}

// A song of eight notes 120 ms apart, each sent `lateness(k)` after its due time.
std::vector<float> playSong(const std::function<std::int64_t(int)>& lateness, bool timed) {
    Synth s;
    EXPECT_TRUE(s.loaded);
    SynthEngine engine(s.synth, kRate);
    const std::int64_t firstDue = 1'200'000;
    int next = 0;
    return run(engine, 500, [&](std::int64_t now) {
        while (next < 8 && now >= firstDue + next * 120'000 + lateness(next)) {
            const std::int64_t due = timed ? firstDue + next * 120'000 : SynthEvent::kNow;
            const auto note = static_cast<std::uint8_t>(60 + next);
            if (next > 0) engine.post({SynthEvent::Kind::NoteOff, 0, static_cast<std::uint8_t>(note - 1), 0, due});
            engine.post({SynthEvent::Kind::NoteOn, 0, note, 100, due});
            ++next;
        }
    });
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

TEST(SynthEngine, AFullQueueRefusesRatherThanOverwrites) {
    Synth s;
    SynthEngine engine(s.synth, kRate);
    int accepted = 0;
    for (int i = 0; i < SynthEngine::kQueueSize + 10; ++i)
        accepted += engine.post({SynthEvent::Kind::NoteOff, 0, 60}) ? 1 : 0;
    EXPECT_EQ(accepted, SynthEngine::kQueueSize);
    run(engine, 1, [](std::int64_t) {});
    EXPECT_TRUE(engine.post({SynthEvent::Kind::NoteOff, 0, 60})) << "drained by the next piece";
}

}  // namespace
}  // namespace varnel::sound
