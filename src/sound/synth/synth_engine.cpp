#include "sound/synth/synth_engine.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sound/synth/synth_settings.h"

namespace varnel::sound {

namespace {
// FluidSynth renders in blocks of this many frames; an event takes effect at the start of
// the block after it, so pieces are cut at block edges.
constexpr int kBlock = 64;
// The stream asks for sound a little late now and then, never early: the clock map keeps
// the earliest asks and lets go of them at this rate. That follows a stream that asks
// later for good by a few milliseconds within a second, and between two asks it is a
// small fraction of a block. After an underrun or a stall the map is learnt afresh.
constexpr double kDriftPerSecond = 0.005;
// An event due further ahead than this is not plausible: it is played at once instead.
constexpr std::int64_t kMaxAheadUs = 2'000'000;
// A key synth whose voices have ended goes back to the pool once a whole piece of its
// reverb stays below this (-100 dB).
constexpr float kQuiet = 1e-5f;
constexpr std::uint8_t kResetControllers = 121;
constexpr std::uint16_t kBendCentre = 8192;
}  // namespace

SynthEngine::SynthEngine(fluid_synth_t* synth, int sampleRate, std::vector<fluid_synth_t*> keySynths,
                         KeySynthMaker more, int poolSize)
    : synth_(synth), rate_(sampleRate) {
    static_assert(kBlockFrames == kBlock);
    mainShare_ = kPolyphony * 64 / 2;
    keyShare_ = kKeySynthPolyphony * 64 / 2;
    bends_.fill(kBendCentre);
    if (keySynths.size() > static_cast<std::size_t>(kMaxKeySynths)) keySynths.resize(kMaxKeySynths);
    poolSize_ = keySynths.size();
    if (more && !keySynths.empty() && poolSize > 0)
        poolSize_ = std::clamp<std::size_t>(static_cast<std::size_t>(poolSize), keySynths.size(), kMaxKeySynths);
    // calloc, unlike a vector's zeroing, leaves fresh pages untouched until written. With
    // no room for it, every note plays on the main synthesizer.
    if (!keySynths.empty())
        keyHistory_.reset(static_cast<float*>(std::calloc(poolSize_ * 2 * kMaxLateFrames, sizeof(float))));
    if (keyHistory_) {
        keySynths_.reserve(poolSize_);
        keyPeak_.reserve(poolSize_);
        keySpent_.reserve(poolSize_);
        for (fluid_synth_t* s : keySynths) keySynths_.push_back({s});
    }
    keyPeak_.assign(keySynths_.size(), 0.0f);
    keySpent_.assign(keySynths_.size(), 0);
    if (!keySynths_.empty()) {
        scratchLeft_.assign(kMaxLateFrames, 0.0f);
        scratchRight_.assign(kMaxLateFrames, 0.0f);
    }
    firstKeySynths_ = keySynths_.size();
    if (keyHistory_ && poolSize_ > firstKeySynths_ && ::sem_init(&growWake_, 0, 0) == 0) {
        makeKeySynth_ = std::move(more);
        growing_ = true;
        grower_ = std::thread([this] { grow(); });
    } else {
        poolSize_ = firstKeySynths_;
    }
}

SynthEngine::~SynthEngine() {
    if (!growing_) return;
    stopping_.store(true);
    ::sem_post(&growWake_);
    grower_.join();
    ::sem_destroy(&growWake_);
}

void SynthEngine::grow() {
    while (::sem_wait(&growWake_) != 0) {
    }
    for (std::size_t i = 0; firstKeySynths_ + i < poolSize_ && !stopping_.load(); ++i) {
        fluid_synth_t* made = makeKeySynth_();
        if (!made) break;
        made_[i].store(made, std::memory_order_relaxed);
        madeCount_.store(i + 1, std::memory_order_release);
    }
    growerDone_.store(true, std::memory_order_release);
}

void SynthEngine::askForMoreKeySynths() {
    if (!growing_ || moreAsked_) return;
    moreAsked_ = true;
    ::sem_post(&growWake_);  // no lock, no wait: fit for the audio thread
}

void SynthEngine::adoptKeySynths() {
    if (!moreAsked_) return;
    const std::size_t made = madeCount_.load(std::memory_order_acquire);
    while (keySynths_.size() < firstKeySynths_ + made) {
        fluid_synth_t* s = made_[keySynths_.size() - firstKeySynths_].load(std::memory_order_relaxed);
        // As the others stand: no controller has reached any key synth yet (the first one
        // waits for the whole pool), and each channel plays its program, already read.
        for (std::size_t channel = 0; channel < programs_.size(); ++channel)
            if (programs_[channel] >= 0) fluid_synth_program_change(s, static_cast<int>(channel), programs_[channel]);
        keySynths_.push_back({s});
        keyPeak_.push_back(0.0f);
        keySpent_.push_back(0);
    }
}

bool SynthEngine::poolComplete() const {
    if (keySynths_.size() >= poolSize_) return true;
    return growerDone_.load(std::memory_order_acquire) &&
           keySynths_.size() == firstKeySynths_ + madeCount_.load(std::memory_order_acquire);
}

int SynthEngine::keySynthsInUse() const {
    return static_cast<int>(
        std::count_if(keySynths_.begin(), keySynths_.end(), [](const KeySynth& k) { return k.busy; }));
}

bool SynthEngine::busy() const {
    return pendingCount_ > 0 || tail_.load(std::memory_order_acquire) != head_.load(std::memory_order_relaxed) ||
           voicesSounding_.load(std::memory_order_relaxed) > 0 || keySynthsInUse() > 0 ||
           (lastTimedUs_ > 0 && lastNowUs_ - lastTimedUs_ < kSongGapUs);
}

bool SynthEngine::post(const SynthEvent& event) {
    std::lock_guard lock(producerMutex_);
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint32_t used = tail - head_.load(std::memory_order_acquire);
    if (used >= kQueueSize) {
        if (!endsSound(event)) return false;
        if (releasesPedals(event) && event.channel < 16)
            pedalsUpWaiting_.fetch_or(1u << event.channel, std::memory_order_release);
        allOffWaiting_.store(true, std::memory_order_release);
        return true;
    }
    if (used >= kQueueSize - kKeptForReleases && !endsSound(event)) return false;
    ring_[tail % kQueueSize] = event;
    if (isNoteOn(event)) notesWaiting_.fetch_add(1, std::memory_order_relaxed);
    if (isKeyRelease(event)) releasesWaiting_.fetch_add(1, std::memory_order_relaxed);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

void SynthEngine::updateClock(std::int64_t nowUs) {
    const double offset = static_cast<double>(rendered_) - static_cast<double>(nowUs) * rate_ / 1e6;
    // Asked for sound later than any buffer could cover (the whole process was stopped),
    // or told that the output ran dry: what is rendered now is heard later than the map
    // says, and stays so. The map is learnt afresh from here, and whatever waits is placed
    // on it again, so that a stall moves nothing heard after it.
    const bool broken = haveClock_ && (lost_ || offset < clockOffset_ - static_cast<double>(kLostUs) * rate_ / 1e6);
    lost_ = false;
    if (!haveClock_ || broken) {
        clockOffset_ = offset;
        haveClock_ = true;
        if (broken) placeAgain();
    } else {
        clockOffset_ -=
            static_cast<double>(std::max<std::int64_t>(nowUs - lastNowUs_, 0)) * kDriftPerSecond * rate_ / 1e6;
        // The request that fills a grown buffer comes early by the growth. The map takes
        // it (it is where rendering now stands), and the song's notes take it back, so
        // that they keep their place in what is heard.
        if (growth_ > 0 && offset > clockOffset_ + growth_ / 2.0) {
            songShift_ = std::min(songShift_ + std::min(offset - clockOffset_, growth_ * 1.5),
                                  static_cast<double>(kLeadUs) * rate_ / 1e6 * 0.75);
            growth_ = 0;
        }
        if (nowUs - grewUs_ > kSettleUs) growth_ = 0;  // the server took the growth otherwise
        clockOffset_ = std::max(clockOffset_, offset);
    }
    // Between songs the notes may move again, to where the buffer puts them now.
    if (nowUs - lastTimedUs_ > kSongGapUs) songShift_ = 0;
    lastNowUs_ = nowUs;
}

void SynthEngine::placeAgain() {
    for (int i = 0; i < pendingCount_; ++i) {
        Pending& p = pending_[i];
        p.frame = rendered_;
        if (p.event.dueUs != SynthEvent::kNow) {
            const double due = dueFrame(p.event.dueUs);
            if (due > static_cast<double>(rendered_) &&
                due < static_cast<double>(rendered_) + static_cast<double>(kMaxAheadUs) * rate_ / 1e6)
                p.frame = static_cast<std::int64_t>(due);
        }
        if (p.toMain)
            for (int j = 0; j < i; ++j)
                if (mustFollow(p.event, pending_[j].event)) p.frame = std::max(p.frame, pending_[j].frame);
    }
}

void SynthEngine::bufferGrew(int frames) {
    if (frames <= 0) return;
    growth_ += frames;
    grewUs_ = lastNowUs_;
}

bool SynthEngine::mustFollow(const SynthEvent& later, const SynthEvent& earlier) {
    using K = SynthEvent::Kind;
    const auto isNote = [](const SynthEvent& e) { return e.kind == K::NoteOn || e.kind == K::NoteOff; };
    if (later.kind == K::AllNotesOff || later.kind == K::AllSoundsOff) return true;
    if (earlier.kind == K::AllNotesOff || earlier.kind == K::AllSoundsOff) return true;
    if (later.channel != earlier.channel) return false;
    if (!isNote(later) || !isNote(earlier)) return true;
    return later.key == earlier.key;
}

double SynthEngine::dueFrame(std::int64_t dueUs) const {
    return clockOffset_ - songShift_ + static_cast<double>(dueUs + kLeadUs) * rate_ / 1e6;
}

bool SynthEngine::take(const SynthEvent& event) {
    using K = SynthEvent::Kind;
    if (!makeRoom()) return false;
    Pending p{event, rendered_};
    if (event.kind == K::Program && event.channel < programs_.size() && programs_[event.channel] != event.key) {
        // The key synths take it at once: a key's note sent after it may start on one of
        // them before the main synthesizer reaches it.
        programs_[event.channel] = event.key;
        for (KeySynth& k : keySynths_) fluid_synth_program_change(k.synth, event.channel, event.key);
    }
    if (isController(event) && event.channel < bends_.size()) {
        // Bend and pressure kept as posted for the notes to come, and sent to every key synth
        // sounding now. A controller reaches every key synth as it is taken from the queue
        // (controlKeySynths), so they always hold the channel's values.
        const std::size_t ch = event.channel;
        if (event.kind == K::Control && event.key == kResetControllers) {
            bends_[ch] = kBendCentre;
            pressures_[ch] = 0;
        } else if (event.kind == K::PitchBend) {
            bends_[ch] = static_cast<std::uint16_t>(event.key | (event.velocity << 7));
        } else if (event.kind == K::ChannelPressure) {
            pressures_[ch] = event.key;
        }
        if (event.kind != K::Control)
            for (std::size_t i = 0; i < keySynths_.size(); ++i)
                if (keySynths_[i].busy && !keySynths_[i].muted) p.keySynths |= 1u << i;
    }
    const bool release = event.kind == K::NoteOff;
    const bool timed = event.dueUs != SynthEvent::kNow;
    const bool allOff = event.kind == K::AllNotesOff || event.kind == K::AllSoundsOff;
    // Which key synths it is for is settled now, in the order things were sent: a key
    // pressed again right after its release has a synth of its own, which this release
    // must not reach. A release lets go of the note wherever it sounds, timed or not, as
    // one synthesizer would: a song's tick ends the note a hand started on a key synth.
    for (std::size_t i = 0; i < keySynths_.size() && (release || allOff); ++i) {
        KeySynth& k = keySynths_[i];
        if (!k.busy || k.muted || (release && !(k.held && k.channel == event.channel && k.key == event.key))) continue;
        k.held = false;
        p.keySynths |= 1u << i;
    }
    // A key synth's own note: nothing on the main synthesizer waits for the release, unless
    // it sounds the same note too (a song's, played again by a hand).
    const bool known = event.channel < onMain_.size() && event.key < 128;
    if (release && p.keySynths && !(known && onMain_[event.channel][event.key])) p.toMain = false;
    if (allOff)
        for (auto& channel : onMain_) channel.fill(false);
    if (known && isNoteOn(event)) onMain_[event.channel][event.key] = true;
    if (known && release && p.toMain) onMain_[event.channel][event.key] = false;
    if (timed) lastTimedUs_ = lastNowUs_;
    if (timed && haveClock_) {
        const double due = dueFrame(event.dueUs);
        if (due > static_cast<double>(rendered_) &&
            due < static_cast<double>(rendered_) + static_cast<double>(kMaxAheadUs) * rate_ / 1e6)
            p.frame = static_cast<std::int64_t>(due);
    }
    if (p.toMain)
        for (int i = 0; i < pendingCount_; ++i)
            if (mustFollow(event, pending_[i].event)) p.frame = std::max(p.frame, pending_[i].frame);
    pending_[pendingCount_++] = p;
    return true;
}

bool SynthEngine::makeRoom() {
    if (pendingCount_ < kMaxPending) return true;
    // Never reached by hand or by a song (they keep some 20 ms waiting): a flood taken in
    // after the audio thread stood still. Room is made with what is due already, in the
    // order it came, as the next piece would apply it: a release applied before the note
    // it ends would leave that note on for good.
    int kept = 0;
    bool waiting = false;
    for (int i = 0; i < pendingCount_; ++i) {
        const bool due = pending_[i].frame <= rendered_;
        if (due && !waiting && fits(pending_[i])) {
            apply(pending_[i]);
            continue;
        }
        waiting = waiting || due;
        pending_[kept++] = pending_[i];
    }
    pendingCount_ = kept;
    return pendingCount_ < kMaxPending;
}

int SynthEngine::placesFor(fluid_synth_t* synth, const SynthEvent& e) {
    // Measured with the default SoundFont at a polyphony of 64: a note-on takes about five
    // places, a controller, a bend or a pressure one a voice sounding, the controllers'
    // reset about eleven a voice. Counted here at two to six times that. Without voices
    // a controller takes none (an idle key synth, which is not rendered, takes them all).
    using K = SynthEvent::Kind;
    const int voices = fluid_synth_get_active_voice_count(synth);
    switch (e.kind) {
        case K::NoteOn: return 32;
        case K::NoteOff: return 16;
        case K::Program: return 1;
        case K::Control: return (e.key == kResetControllers ? 12 : 2) * voices;
        default: return 2 * voices;  // all notes or sounds off, a bend, a pressure
    }
}

bool SynthEngine::fits(const Pending& p) const {
    if (p.toMain && mainSpent_ > 0 && mainSpent_ + placesFor(synth_, p.event) > mainShare_) return false;
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if ((p.keySynths & (1u << i)) && keySpent_[i] > 0 &&
            keySpent_[i] + placesFor(keySynths_[i].synth, p.event) > keyShare_)
            return false;
    return true;
}

bool SynthEngine::fitsKeySynths(const SynthEvent& control) const {
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if (keySpent_[i] > 0 && keySpent_[i] + placesFor(keySynths_[i].synth, control) > keyShare_) return false;
    return true;
}

void SynthEngine::spend(const Pending& p) {
    if (p.toMain) mainSpent_ += placesFor(synth_, p.event);
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if (p.keySynths & (1u << i)) keySpent_[i] += placesFor(keySynths_[i].synth, p.event);
}

void SynthEngine::applyController(fluid_synth_t* synth, const SynthEvent& e) {
    switch (e.kind) {
        case SynthEvent::Kind::Control: fluid_synth_cc(synth, e.channel, e.key, e.velocity); break;
        case SynthEvent::Kind::PitchBend: fluid_synth_pitch_bend(synth, e.channel, e.key | (e.velocity << 7)); break;
        case SynthEvent::Kind::ChannelPressure: fluid_synth_channel_pressure(synth, e.channel, e.key); break;
        case SynthEvent::Kind::KeyPressure: fluid_synth_key_pressure(synth, e.channel, e.key, e.velocity); break;
        default: break;
    }
}

void SynthEngine::apply(const Pending& p) {
    const SynthEvent& e = p.event;
    spend(p);
    if (p.toMain) {
        switch (e.kind) {
            case SynthEvent::Kind::NoteOn: fluid_synth_noteon(synth_, e.channel, e.key, e.velocity); break;
            case SynthEvent::Kind::NoteOff: fluid_synth_noteoff(synth_, e.channel, e.key); break;
            case SynthEvent::Kind::Program:
                fluid_synth_program_change(synth_, e.channel, e.key);
                programsApplied_.fetch_add(1, std::memory_order_release);
                break;
            case SynthEvent::Kind::AllNotesOff: fluid_synth_all_notes_off(synth_, -1); break;
            case SynthEvent::Kind::AllSoundsOff: fluid_synth_all_sounds_off(synth_, -1); break;
            default: applyController(synth_, e); break;
        }
    }
    for (std::size_t i = 0; i < keySynths_.size(); ++i) {
        if (!(p.keySynths & (1u << i))) continue;
        fluid_synth_t* k = keySynths_[i].synth;
        switch (e.kind) {
            case SynthEvent::Kind::NoteOff: fluid_synth_noteoff(k, e.channel, e.key); break;
            case SynthEvent::Kind::AllNotesOff: fluid_synth_all_notes_off(k, -1); break;
            case SynthEvent::Kind::AllSoundsOff: fluid_synth_all_sounds_off(k, -1); break;
            default: applyController(k, e); break;
        }
    }
}

void SynthEngine::drain(float* left, float* right, int lateFrames, bool late, bool& started) {
    const std::uint32_t tail = tail_.load(std::memory_order_acquire);
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    for (; head != tail; ++head) {
        const SynthEvent& event = ring_[head % kQueueSize];
        // What finds no room yet stays queued with all that follows it, until the next
        // block has handed over what the synthesizers were given.
        if (!makeRoom()) break;
        if (event.kind == SynthEvent::Kind::Control) {
            if (!poolComplete()) {
                askForMoreKeySynths();
                break;
            }
            if (!fitsKeySynths(event)) break;
            controlKeySynths(event);
        }
        if (isKeyRelease(event)) {
            releasesWaiting_.fetch_sub(1, std::memory_order_relaxed);
            if (late && releaseOverQueue(event, left, right, lateFrames)) {
                started = true;
                // A note struck twice without a release between sounds on two key synths:
                // the release reaches the other one too, a buffer later.
                if (!heldOnKeySynth(event)) continue;
                take(event);
                continue;
            }
        }
        if (isNoteOn(event)) {
            notesWaiting_.fetch_sub(1, std::memory_order_relaxed);
            if (late) {
                // A key's note starts at once; a song's note that came too late for its
                // time starts there, or as soon after as is still to be heard.
                std::int64_t at = 0;
                bool play = event.dueUs == SynthEvent::kNow;
                if (!play && haveClock_) {
                    // On the block edge where the main synthesizer would have started it.
                    const auto due = static_cast<std::int64_t>(dueFrame(event.dueUs));
                    const std::int64_t edge = (due + kBlock - 1) / kBlock * kBlock;
                    play = due >= 0 && edge < rendered_;
                    at = std::max<std::int64_t>(edge - (rendered_ - lateFrames), 0);
                }
                if (play && startKeySynth(event, left, right, lateFrames, static_cast<int>(at))) {
                    started = true;
                    continue;
                }
            }
        }
        take(event);
    }
    head_.store(head, std::memory_order_release);
    // Posted after everything that was queued then: the pedals up first, so that the
    // all-notes-off ends what they held. With room for all of them (three pedals on each
    // channel and the all-notes-off).
    if (head != tail || pendingCount_ > kMaxPending - 3 * 16 - 1) return;
    if (!poolComplete() && pedalsUpWaiting_.load(std::memory_order_acquire) != 0) {
        askForMoreKeySynths();
        return;
    }
    const std::uint32_t pedals = pedalsUpWaiting_.exchange(0, std::memory_order_acquire);
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        if (!(pedals & (1u << channel))) continue;
        for (const std::uint8_t pedal : {kSustainPedal, std::uint8_t{66}, std::uint8_t{69}}) {
            const SynthEvent up{SynthEvent::Kind::Control, channel, pedal, 0, SynthEvent::kNow};
            controlKeySynths(up);
            take(up);
        }
    }
    if (allOffWaiting_.exchange(false, std::memory_order_acquire)) {
        SynthEvent allOff{};
        allOff.kind = SynthEvent::Kind::AllNotesOff;
        take(allOff);
    }
}

std::uint32_t SynthEngine::claimedKeySynths() const {
    std::uint32_t claimed = 0;
    for (int i = 0; i < pendingCount_; ++i) claimed |= pending_[i].keySynths;
    return claimed;
}

int SynthEngine::freeKeySynth() const {
    // A synth that a pending release or all-off still points at is not free yet.
    const std::uint32_t claimed = claimedKeySynths();
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if (!keySynths_[i].busy && !(claimed & (1u << i))) return static_cast<int>(i);
    // Then one that is silenced and only lets its reverb die away unheard: what is left of
    // that (some -60 dB and falling) goes under the new note.
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if (keySynths_[i].muted && !(claimed & (1u << i))) return static_cast<int>(i);
    return -1;
}

void SynthEngine::beginKeyNote(std::size_t i, const SynthEvent& event, std::int64_t at) {
    KeySynth& k = keySynths_[i];
    // A note starts at the next block the synth renders: what is left of the block under
    // way is rendered first (an idle synth's silence), so the note begins exactly at `at`,
    // and a synth that renders it again from there does the same.
    if (k.phase != 0) renderScratch(i, kBlock - k.phase);
    if (event.channel < bends_.size()) {
        // The channel's bend and pressure as they stand, whatever an earlier note left here.
        fluid_synth_pitch_bend(k.synth, event.channel, bends_[event.channel]);
        fluid_synth_channel_pressure(k.synth, event.channel, pressures_[event.channel]);
    }
    fluid_synth_noteon(k.synth, event.channel, event.key, event.velocity);
    keySpent_[i] += placesFor(k.synth, {SynthEvent::Kind::PitchBend, event.channel}) +
                    placesFor(k.synth, {SynthEvent::Kind::ChannelPressure, event.channel}) + placesFor(k.synth, event);
    k.busy = true;
    k.held = true;
    k.muted = false;
    k.timed = event.dueUs != SynthEvent::kNow;
    k.channel = event.channel;
    k.key = event.key;
    k.velocity = event.velocity;
    k.program = programs_[event.channel];
    k.startFrame = at;
    keyPeak_[i] = 0.0f;
}

bool SynthEngine::startKeySynth(const SynthEvent& event, float* left, float* right, int frames, int at) {
    if (event.channel >= programs_.size()) return false;
    const int i = freeKeySynth();
    // One free key synth or none left once this note has one: time for the rest.
    if (keySynthsInUse() + (i < 0 ? 0 : 1) + 1 >= static_cast<int>(keySynths_.size())) askForMoreKeySynths();
    if (i < 0) return false;
    const auto k = static_cast<std::size_t>(i);
    if (keySpent_[k] > 0 && keySpent_[k] + 3 * placesFor(keySynths_[k].synth, event) > keyShare_) return false;
    beginKeyNote(k, event, rendered_ - frames + at);
    if (frames > at) keyPeak_[k] = addKeySynth(k, rendered_ - frames + at, left + at, right + at, frames - at);
    return true;
}

void SynthEngine::controlKeySynths(const SynthEvent& event) {
    if (event.channel >= sustained_.size()) return;
    for (std::size_t i = 0; i < keySynths_.size(); ++i) {
        keySpent_[i] += placesFor(keySynths_[i].synth, event);
        fluid_synth_cc(keySynths_[i].synth, event.channel, event.key, event.velocity);
    }
    if (event.key == kSustainPedal) sustained_[event.channel] = event.velocity >= 64;
}

bool SynthEngine::heldOnKeySynth(const SynthEvent& event) const {
    return std::any_of(keySynths_.begin(), keySynths_.end(), [&](const KeySynth& k) {
        return k.busy && !k.muted && k.held && k.channel == event.channel && k.key == event.key;
    });
}

bool SynthEngine::releaseOverQueue(const SynthEvent& event, float* left, float* right, int frames) {
    // Under the pedal the note rings on: its release goes the ordinary way, and the pedal's
    // own release ends it.
    if (frames <= 0 || (event.channel < sustained_.size() && sustained_[event.channel])) return false;
    const std::uint32_t claimed = claimedKeySynths();
    std::size_t a = 0;
    while (a < keySynths_.size()) {
        const KeySynth& k = keySynths_[a];
        if (k.busy && !k.muted && k.held && !k.timed && k.channel == event.channel && k.key == event.key) break;
        ++a;
    }
    if (a == keySynths_.size() || (claimed & (1u << a))) return false;
    // Rendered again, the note must have its own instrument: after a program change it is
    // let go a buffer later instead.
    if (keySynths_[a].program != programs_[event.channel]) return false;
    const SynthEvent soundsOff{SynthEvent::Kind::AllSoundsOff};
    const int offPlaces = placesFor(keySynths_[a].synth, soundsOff);
    if (keySpent_[a] > 0 && keySpent_[a] + offPlaces > keyShare_) return false;
    const std::int64_t queuedFrom = rendered_ - frames;
    const std::int64_t start = keySynths_[a].startFrame;
    if (rendered_ - start > static_cast<std::int64_t>(kRerenderPerLateFrame) * frames) return false;
    const int b = freeKeySynth();
    if (b < 0) return false;
    const auto nb = static_cast<std::size_t>(b);
    KeySynth& old = keySynths_[a];
    KeySynth& now = keySynths_[nb];

    // The note again, from its start, on the second synth; let go where the queue begins
    // (or where the note began, if that is later).
    const std::int64_t releaseAt = std::max(queuedFrom, start);
    const SynthEvent on{SynthEvent::Kind::NoteOn, old.channel, old.key, old.velocity, SynthEvent::kNow};
    beginKeyNote(nb, on, start);
    const int room = static_cast<int>(scratchLeft_.size());
    for (std::int64_t done = start; done < releaseAt;) {
        const int n = static_cast<int>(std::min<std::int64_t>(room, releaseAt - done));
        renderScratch(nb, n);
        done += n;
    }
    fluid_synth_noteoff(now.synth, old.channel, old.key);
    now.held = false;

    // What it renders from there replaces what the first synth added.
    const float* oldLeft = keyHistory(a, 0);
    const float* oldRight = keyHistory(a, 1);
    float* newLeft = keyHistory(nb, 0);
    float* newRight = keyHistory(nb, 1);
    float peak = 0.0f;
    for (std::int64_t done = releaseAt; done < rendered_;) {
        const int n = static_cast<int>(std::min<std::int64_t>(room, rendered_ - done));
        peak = std::max(peak, renderScratch(nb, n));
        for (int f = 0; f < n; ++f) {
            const auto h = historySlot(done + f);
            const auto out = static_cast<std::size_t>(done + f - queuedFrom);
            left[out] += scratchLeft_[f] - oldLeft[h];
            right[out] += scratchRight_[f] - oldRight[h];
            newLeft[h] = scratchLeft_[f];
            newRight[h] = scratchRight_[f];
        }
        done += n;
    }
    keyPeak_[nb] = peak;
    keySpent_[a] += offPlaces;
    fluid_synth_all_sounds_off(old.synth, -1);
    old.muted = true;
    old.held = false;
    return true;
}

float SynthEngine::renderScratch(std::size_t i, int frames) {
    KeySynth& k = keySynths_[i];
    std::fill_n(scratchLeft_.begin(), frames, 0.0f);
    std::fill_n(scratchRight_.begin(), frames, 0.0f);
    // In pieces no larger than the main synthesizer's: FluidSynth's buffers for a call are
    // as large as the call, and a key synth's stay in memory once touched.
    for (int at = 0; at < frames; at += kMaxRenderFrames) {
        float* out[2] = {scratchLeft_.data() + at, scratchRight_.data() + at};
        float* fx[4] = {out[0], out[1], out[0], out[1]};  // reverb and chorus into the mix
        fluid_synth_process(k.synth, std::min(kMaxRenderFrames, frames - at), 4, fx, 2, out);
    }
    if (frames > 0 && startsBlock(k.phase, frames)) keySpent_[i] = 0;
    k.phase = (k.phase + frames) % kBlock;
    float peak = 0.0f;
    for (int f = 0; f < frames; ++f)
        peak = std::max(peak, std::max(std::abs(scratchLeft_[f]), std::abs(scratchRight_[f])));
    return peak;
}

float SynthEngine::addKeySynth(std::size_t i, std::int64_t from, float* left, float* right, int frames) {
    const int room = static_cast<int>(scratchLeft_.size());
    const bool heard = !keySynths_[i].muted;
    float* ownLeft = keyHistory(i, 0);
    float* ownRight = keyHistory(i, 1);
    float peak = 0.0f;
    for (int at = 0; at < frames; at += room) {
        const int n = std::min(room, frames - at);
        peak = std::max(peak, renderScratch(i, n));
        if (!heard) continue;
        for (int f = 0; f < n; ++f) {
            const auto h = historySlot(from + at + f);
            left[at + f] += scratchLeft_[f];
            right[at + f] += scratchRight_[f];
            ownLeft[h] = scratchLeft_[f];
            ownRight[h] = scratchRight_[f];
        }
    }
    return peak;
}

void SynthEngine::renderKeySynths(float* left, float* right, int frames, std::int64_t from) {
    for (std::size_t i = 0; i < keySynths_.size(); ++i)
        if (keySynths_[i].busy) keyPeak_[i] = std::max(keyPeak_[i], addKeySynth(i, from, left, right, frames));
}

void SynthEngine::retireQuietKeySynths() {
    std::uint32_t claimed = 0;
    for (int i = 0; i < pendingCount_; ++i) claimed |= pending_[i].keySynths;
    for (std::size_t i = 0; i < keySynths_.size(); ++i) {
        KeySynth& k = keySynths_[i];
        if (k.busy && keyPeak_[i] < kQuiet && !(claimed & (1u << i)) &&
            fluid_synth_get_active_voice_count(k.synth) == 0) {
            k.busy = false;
            k.held = false;
            k.muted = false;
            keySpent_[i] = 0;  // rendered since, and it has no voice to change
        }
        keyPeak_[i] = 0.0f;
    }
}

bool SynthEngine::addLate(float* left, float* right, int frames, std::int64_t) {
    adoptKeySynths();
    bool started = false;
    drain(left, right, std::clamp(frames, 0, kMaxLateFrames), true, started);
    return started;
}

void SynthEngine::addTo(float* left, float* right, int frames, std::int64_t nowUs) {
    adoptKeySynths();
    updateClock(nowUs);
    bool started = false;
    drain(left, right, 0, false, started);

    int at = 0;
    while (at < frames) {
        // Everything due by now, in the order it was sent, as far as the synthesizers'
        // shares allow; the rest from the next block on.
        std::int64_t next = std::numeric_limits<std::int64_t>::max();
        int kept = 0;
        bool waiting = false;
        for (int i = 0; i < pendingCount_; ++i) {
            const bool due = pending_[i].frame <= rendered_ + at;
            if (due && !waiting && fits(pending_[i])) {
                apply(pending_[i]);
                continue;
            }
            waiting = waiting || due;
            next = std::min(next, due ? rendered_ + at : pending_[i].frame);
            pending_[kept++] = pending_[i];
        }
        pendingCount_ = kept;

        int end = frames;
        if (next - rendered_ < frames) {
            // Up to the block edge at or after the next event.
            const std::int64_t edge = (next + kBlock - 1) / kBlock * kBlock;
            end = static_cast<int>(std::clamp<std::int64_t>(edge - rendered_, at + 1, frames));
        }
        float* out[2] = {left + at, right + at};
        float* fx[4] = {left + at, right + at, left + at, right + at};  // reverb and chorus into the mix
        fluid_synth_process(synth_, end - at, 4, fx, 2, out);
        if (startsBlock(static_cast<int>((rendered_ + at) % kBlock), end - at)) mainSpent_ = 0;
        renderKeySynths(left + at, right + at, end - at, rendered_ + at);
        at = end;
    }
    rendered_ += frames;
    retireQuietKeySynths();
    int voices = fluid_synth_get_active_voice_count(synth_);
    for (const KeySynth& k : keySynths_)
        if (k.busy) voices += fluid_synth_get_active_voice_count(k.synth);
    voicesSounding_.store(voices, std::memory_order_release);
}

}  // namespace varnel::sound
