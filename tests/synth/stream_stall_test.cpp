// The song's clock map across a stall of the whole process and across
// an underrun, on a made-up clock, with a sound server modelled frame by frame: it plays
// what was written at the sample rate, asks for more once a quarter of the buffer has
// played, and when it runs dry waits until a whole buffer was written again.
#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "sound/output/audio_output.h"
#include "sound/synth/fluid_messages.h"
#include "sound/synth/synth_engine.h"
#include "synth/test_sound_font.h"

namespace varnel::sound {
namespace {

constexpr int kRate = 48000;
constexpr int kBuffer = 2400;          // 50 ms, where the output starts
constexpr int kRequest = kBuffer / 4;  // the server asks when this much has played
constexpr std::int64_t kStepUs = 1000;

struct Heard {
    std::vector<float> sound;       // every frame written
    std::vector<std::int64_t> atUs; // when the server played it (-1: not yet)
};

// Runs `seconds` of a stream on the made-up clock from 1 s. `send(nowUs)` posts events each
// millisecond; the process is stopped (neither the window's thread nor the stream's runs)
// from `stallAtUs` for `stallUs`; the server tells of each time it ran dry through
// `lost()` right after the stream's next request, as the sound server's messages arrive.
// Without `wholeProcess` only the stream's thread stops; the window's goes on sending.
Heard run(double seconds, const std::function<void(SynthEngine&, std::int64_t)>& send, std::int64_t stallAtUs,
          std::int64_t stallUs, const std::function<void(SynthEngine&)>& lost, bool wholeProcess = true) {
    silenceFluidMessages();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_NE(fluid_synth_sfload(synth, varnel::testing::kTestSoundFont, 1), FLUID_FAILED);
    SynthEngine engine(synth, kRate);
    engine.post({SynthEvent::Kind::Program, 0, 115});  // a woodblock: short, with a clear attack

    Heard h;
    const auto total = static_cast<std::size_t>(seconds * kRate) + 4 * kBuffer;
    h.sound.assign(total, 0.0f);
    h.atUs.assign(total, -1);
    std::vector<float> right(total, 0.0f);
    std::int64_t written = 0, played = 0;
    bool dry = false, told = true;
    RequestClock clock;
    for (std::int64_t now = 1'000'000; now < 1'000'000 + static_cast<std::int64_t>(seconds * 1e6); now += kStepUs) {
        // The server plays a millisecond, or waits for a whole buffer after running dry.
        if (dry && written - played >= kBuffer) dry = false;
        for (int f = 0; f < kRate / 1000 && !dry; ++f) {
            if (played == written) {
                dry = true;
                told = false;
                break;
            }
            h.atUs[static_cast<std::size_t>(played)] = now + f * 1'000'000LL / kRate;
            ++played;
        }
        const bool stalled = now >= stallAtUs && now < stallAtUs + stallUs;
        if (stalled && wholeProcess) continue;
        send(engine, now);
        if (stalled) continue;
        if (written - played <= kBuffer - kRequest) {
            clock.start(now);
            for (int left = static_cast<int>(kBuffer - (written - played)); left > 0;) {
                const int n = std::min(left, kMaxRenderFrames);
                const auto at = static_cast<std::size_t>(written);
                engine.addTo(h.sound.data() + at, right.data() + at, n, clock.piece(now, n, kRate));
                written += n;
                left -= n;
            }
            if (!told) {
                lost(engine);
                told = true;
            }
        }
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return h;
}

// When each note was heard: its first frame above 0.002 after 40 ms below that.
std::vector<std::int64_t> onsets(const Heard& h) {
    std::vector<std::int64_t> at;
    std::int64_t lastLoud = -kRate;
    for (std::size_t i = 0; i < h.sound.size() && h.atUs[i] >= 0; ++i) {
        const float a = std::abs(h.sound[i]);
        if (a >= 0.002f && static_cast<std::int64_t>(i) - lastLoud > kRate / 25) at.push_back(h.atUs[i]);
        if (a >= 0.002f) lastLoud = static_cast<std::int64_t>(i);
    }
    return at;
}

// Notes 200 ms apart from `firstUs`, each let go after 30 ms, sent on time with due times.
std::function<void(SynthEngine&, std::int64_t)> song(std::int64_t firstUs, int notes) {
    return [firstUs, notes, next = 0, off = 0](SynthEngine& e, std::int64_t now) mutable {
        for (; next < notes && now >= firstUs + next * 200'000; ++next)
            e.post({SynthEvent::Kind::NoteOn, 0, 72, 110, firstUs + next * 200'000});
        for (; off < next && now >= firstUs + off * 200'000 + 30'000; ++off)
            e.post({SynthEvent::Kind::NoteOff, 0, 72, 0, firstUs + off * 200'000 + 30'000});
    };
}

const auto kNothingToTell = [](SynthEngine&) {};

TEST(StreamStall, ASongAfterAStallOfTheWholeProcessStartsWhereItWouldHaveWithoutIt) {
    // The song starts 1.5 s after a 0.5 s stop; each note is heard the same time after its
    // due time as with no stall at all.
    const auto plain = onsets(run(4.0, song(3'000'000, 5), 0, 0, kNothingToTell));
    const auto stalled = onsets(run(4.0, song(3'000'000, 5), 1'000'000 + 500'000, 500'000, kNothingToTell));
    ASSERT_EQ(plain.size(), 5u);
    ASSERT_EQ(stalled.size(), 5u);
    for (std::size_t k = 0; k < plain.size(); ++k)
        EXPECT_NEAR(stalled[k], plain[k], 10'000) << "note " << k;
}

TEST(StreamStall, AStallInMidSongCostsNoMoreThanTheStall) {
    // Notes due every 200 ms from 2.0 s; the process stops from 2.25 s for 0.5 s. The notes
    // missed meanwhile are sent at once when it goes on, together; the five due from 3.0 s
    // on are sent on time and sound as they would have without the stall.
    const auto plain = onsets(run(5.0, song(2'000'000, 10), 0, 0, kNothingToTell));
    const auto stalled = onsets(run(5.0, song(2'000'000, 10), 2'250'000, 500'000, kNothingToTell));
    ASSERT_EQ(plain.size(), 10u);
    ASSERT_GE(stalled.size(), 5u);
    for (std::size_t k = 1; k <= 5; ++k)
        EXPECT_NEAR(stalled[stalled.size() - k], plain[plain.size() - k], 5'000) << "note " << 10 - k;
}

TEST(StreamStall, AnUnderrunDoesNotMoveTheNotesAfterIt) {
    // The stream's thread alone is held up for 70 ms (the sound server runs dry for some
    // 30 ms); the output tells the engine, and the notes after it stay on their line.
    const auto plain = onsets(run(5.0, song(2'000'000, 12), 0, 0, kNothingToTell));
    const auto lostOne = onsets(run(5.0, song(2'000'000, 12), 2'300'000, 70'000,
                                    [](SynthEngine& e) { e.soundWasLost(); }, false));
    ASSERT_EQ(plain.size(), 12u);
    ASSERT_EQ(lostOne.size(), 12u);
    for (std::size_t k = 3; k < plain.size(); ++k) EXPECT_NEAR(lostOne[k], plain[k], 2'000) << "note " << k;
}

}  // namespace
}  // namespace varnel::sound
