// The keyboard's synthesizer as the audio thread sees it: a FluidSynth instance fed with
// note events through a lock-free queue and rendered piece by piece, so a key press never
// waits for a render and a render never waits for the window. An event may carry a due
// time, played a fixed lead (kLeadUs) after it on the stream's clock, so a song keeps its
// spacing however late its thread wakes. The key synths, a small pool of FluidSynth
// instances, write a key's note (and its release) over sound the output has already queued,
// so a key does not wait for the buffer. docs/sound.md tells the whole story.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <semaphore.h>

#include "sound/output/audio_output.h"

typedef struct _fluid_synth_t fluid_synth_t;

namespace varnel::sound {

struct SynthEvent {
    // Control: key = controller, velocity = value. PitchBend: key = low 7 bits, velocity =
    // high 7 bits. ChannelPressure: key = value. KeyPressure: key = note, velocity = value.
    enum class Kind : std::uint8_t {
        NoteOn,
        NoteOff,
        Program,
        AllNotesOff,
        AllSoundsOff,
        Control,
        PitchBend,
        ChannelPressure,
        KeyPressure
    };
    static constexpr std::int64_t kNow = -1;

    Kind kind;
    std::uint8_t channel = 0;
    std::uint8_t key = 0;       // the note, the program or the controller
    std::uint8_t velocity = 0;  // or the controller's value
    std::int64_t dueUs = kNow;  // steady clock, microseconds
};

class SynthEngine final : public AudioSource {
public:
    // How far behind its due time a timed event sounds: more than the sending thread's
    // usual lateness plus the time between two requests of the stream.
    static constexpr std::int64_t kLeadUs = 20'000;
    static constexpr int kQueueSize = 1024;

    // At most this many key synths, each a bit of the mask in a pending event.
    static constexpr int kMaxKeySynths = 32;
    // The most frames addLate() reaches back.
    static constexpr int kMaxLateFrames = 8192;
    // A key's release is written over the queue when its note began at most this many
    // times the queued frames ago: rendering it again (about 40 ns a frame) then takes at
    // most some 8 % of the time the queue lasts, and with a small queue there is little to
    // gain. With 25 ms queued, a note held up to a second.
    static constexpr int kRerenderPerLateFrame = 40;
    static constexpr std::uint8_t kSustainPedal = 64;  // the controller

    // Makes one more key synth (owned by the caller, as the first ones); null when it cannot.
    using KeySynthMaker = std::function<fluid_synth_t*()>;

    // `keySynths` (at most kMaxKeySynths, owned by the caller) play the keys' notes that
    // start inside sound already written; each must share the main synthesizer's SoundFont
    // and settings. None: every note plays on `synth`.
    //
    // With `more`, the pool grows to `poolSize` once it is needed: when all but one of the
    // key synths sound at once, or before the first controller reaches them. The rest are
    // made on a thread of the engine's own and join the pool between two pieces, each given
    // the channels' programs; a key synth made after a controller would lack it, so the
    // first controller (and all that was sent after it) waits until the pool is whole. A
    // keyboard that plays one tune a note at a time never pays for the synths it does not
    // use (each holds some 400 kB).
    SynthEngine(fluid_synth_t* synth, int sampleRate, std::vector<fluid_synth_t*> keySynths = {},
                KeySynthMaker more = {}, int poolSize = 0);
    ~SynthEngine() override;
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // The last places in the queue are kept for what ends sound (note-offs, all notes or
    // sounds off, a pedal let up, the controllers reset): while the audio thread stands still on a busy machine, a flood of notes
    // may fill the queue, and a release refused then would leave its note sounding for good
    // once the thread goes on.
    static constexpr int kKeptForReleases = 256;

    // Any thread. False when the queue is full (the audio thread has stopped asking), or
    // only the places kept for releases are left and the event ends no sound. What ends
    // sound and finds even those taken becomes an all-notes-off after what is queued.
    bool post(const SynthEvent& event);

    // The audio thread.
    void addTo(float* left, float* right, int frames, std::int64_t nowUs) override;
    bool addLate(float* left, float* right, int frames, std::int64_t nowUs) override;
    void bufferGrew(int frames) override;
    void soundWasLost() override { lost_ = true; }
    // Events waiting (a song's next notes), a voice still sounding, or a song under way (a
    // timed event in the last kSongGapUs).
    bool busy() const override;
    bool hasLateSound() const override {
        return notesWaiting_.load(std::memory_order_relaxed) > 0 ||
               releasesWaiting_.load(std::memory_order_relaxed) > 0;
    }

    // Key synths sounding now, and in the pool; for the tests, on the audio thread or once
    // it stopped.
    int keySynthsInUse() const;
    int keySynthCount() const { return static_cast<int>(keySynths_.size()); }

    // Any thread. Program events applied so far: with as many posted, no channel of any
    // of the synthesizers selects a preset until the next one is posted.
    std::uint64_t programsApplied() const { return programsApplied_.load(std::memory_order_acquire); }
    // Any thread. The voices that sounded at the end of the last piece rendered, on the
    // main synthesizer and the key synths together.
    int voicesSounding() const { return voicesSounding_.load(std::memory_order_acquire); }

private:
    struct Pending {
        SynthEvent event;
        std::int64_t frame;
        std::uint32_t keySynths = 0;  // the key synths it goes to
        bool toMain = true;           // and whether the main synthesizer takes it too
    };
    struct KeySynth {
        fluid_synth_t* synth = nullptr;
        bool busy = false;   // rendering in step with the main synthesizer
        bool held = false;   // its note has not been released (nor is a release on its way)
        bool timed = false;  // a song's note that came late, rather than a key's
        bool muted = false;  // its note moved to another key synth: rendered unheard until quiet
        std::uint8_t channel = 0, key = 0, velocity = 0;
        int program = -1;             // of its channel when its note began
        std::int64_t startFrame = 0;  // where its note began, in frames rendered
        int phase = 0;                // frames it rendered, modulo FluidSynth's block
    };
    static bool isNoteOn(const SynthEvent& event) {
        return event.kind == SynthEvent::Kind::NoteOn && event.velocity > 0;
    }
    static bool isController(const SynthEvent& event) {
        return event.kind == SynthEvent::Kind::Control || event.kind == SynthEvent::Kind::PitchBend ||
               event.kind == SynthEvent::Kind::ChannelPressure || event.kind == SynthEvent::Kind::KeyPressure;
    }
    // A pedal let up (sustain, sostenuto, hold 2) or the controllers reset: the notes the
    // pedals hold end with it, and an all-notes-off alone leaves them sounding.
    static bool releasesPedals(const SynthEvent& event) {
        constexpr std::uint8_t kSostenuto = 66, kHold2 = 69, kResetAll = 121;
        if (event.kind != SynthEvent::Kind::Control) return false;
        if (event.key == kResetAll) return true;
        return (event.key == kSustainPedal || event.key == kSostenuto || event.key == kHold2) && event.velocity < 64;
    }
    static bool endsSound(const SynthEvent& event) {
        constexpr std::uint8_t kAllSoundOff = 120, kAllNotesOff = 123;
        return event.kind == SynthEvent::Kind::NoteOff || event.kind == SynthEvent::Kind::AllNotesOff ||
               event.kind == SynthEvent::Kind::AllSoundsOff ||
               (event.kind == SynthEvent::Kind::NoteOn && event.velocity == 0) ||
               (event.kind == SynthEvent::Kind::Control && (event.key == kAllSoundOff || event.key == kAllNotesOff)) ||
               releasesPedals(event);
    }
    static bool isKeyRelease(const SynthEvent& event) {
        return event.kind == SynthEvent::Kind::NoteOff && event.dueUs == SynthEvent::kNow;
    }
    double dueFrame(std::int64_t dueUs) const;
    void updateClock(std::int64_t nowUs);
    // Places every pending event again on the clock map as it is now.
    void placeAgain();
    void drain(float* left, float* right, int lateFrames, bool late, bool& started);
    // False (nothing done) when there is no room for it yet (makeRoom).
    bool take(const SynthEvent& event);
    void apply(const Pending& pending);
    static void applyController(fluid_synth_t* synth, const SynthEvent& event);
    bool startKeySynth(const SynthEvent& event, float* left, float* right, int frames, int at);
    // Whether a key synth still holds the event's note (it has not been let go).
    bool heldOnKeySynth(const SynthEvent& event) const;
    bool releaseOverQueue(const SynthEvent& event, float* left, float* right, int frames);
    int freeKeySynth() const;
    std::uint32_t claimedKeySynths() const;
    // Starts a note on key synth `i` at frame `at` (rendered frames), on a block edge of its own.
    void beginKeyNote(std::size_t i, const SynthEvent& event, std::int64_t at);
    // Renders `frames` of key synth `i` (at most the scratch size) into the scratch buffers;
    // returns the loudest sample.
    float renderScratch(std::size_t i, int frames);
    // Renders `frames` of key synth `i` from frame `from`, adds them to `left` and `right`
    // and keeps them as that synth's own (unless it is muted); returns the loudest sample.
    float addKeySynth(std::size_t i, std::int64_t from, float* left, float* right, int frames);
    // Where frame `frame` is kept in a key synth's history (frames before the first are
    // negative: a stream may offer its whole queue before it rendered that much).
    static std::size_t historySlot(std::int64_t frame) {
        return static_cast<std::size_t>((frame % kMaxLateFrames + kMaxLateFrames) % kMaxLateFrames);
    }
    float* keyHistory(std::size_t i, int channel) {
        return keyHistory_.get() + (2 * i + static_cast<std::size_t>(channel)) * kMaxLateFrames;
    }
    void renderKeySynths(float* left, float* right, int frames, std::int64_t from);
    void retireQuietKeySynths();
    // The growing pool (see the constructor). The audio thread asks for the rest once,
    // takes in what the grower has made, and knows when no more will come.
    void askForMoreKeySynths();
    void adoptKeySynths();
    bool poolComplete() const;
    void grow();
    // A controller reaches every key synth at once, idle ones too: a note a key synth starts
    // later must sound as the main synthesizer's would, under the same pedal.
    void controlKeySynths(const SynthEvent& event);
    static bool mustFollow(const SynthEvent& later, const SynthEvent& earlier);

    // FluidSynth hands what a call changes in its voices over to them at the start of its
    // next block, through a queue of 64 places a voice of its polyphony; what finds no
    // place is lost, and a release lost so leaves its note sounding for good (a flood of
    // controllers while many notes sound takes thousands). So no synthesizer is given more
    // between two of its blocks than half its queue, by a cautious count of the places each
    // event takes (placesFor); what does not fit waits for the next block, in its order.
    static int placesFor(fluid_synth_t* synth, const SynthEvent& event);
    // Whether the event fits into what is left of each synthesizer's share until its next
    // block (one event always fits into an empty share), and the share taken.
    bool fits(const Pending& pending) const;
    bool fitsKeySynths(const SynthEvent& control) const;
    void spend(const Pending& pending);
    // Room for one more pending event, made with what is due already, in order and as far
    // as the shares allow. False: the queue's next events wait for the next block.
    bool makeRoom();
    // A render of `frames` from `phase` (frames into FluidSynth's block) starts a block.
    static bool startsBlock(int phase, int frames) { return phase == 0 || phase + frames > kBlockFrames; }
    static constexpr int kBlockFrames = 64;
    int mainShare_ = 0;  // places a render hands over
    int keyShare_ = 0;
    int mainSpent_ = 0;  // places taken since the main synthesizer's last block began
    std::vector<int> keySpent_;

    fluid_synth_t* const synth_;
    const int rate_;

    // Single-consumer ring; producers take turns through producerMutex_, which the audio
    // thread never touches.
    std::array<SynthEvent, kQueueSize> ring_{};
    std::atomic<std::uint32_t> head_{0}, tail_{0};
    std::mutex producerMutex_;
    std::atomic<int> notesWaiting_{0};        // note-ons posted and not yet taken
    std::atomic<int> releasesWaiting_{0};     // note-offs without a due time, likewise
    std::atomic<bool> allOffWaiting_{false};  // a release that found the queue full
    std::atomic<std::uint32_t> pedalsUpWaiting_{0};  // likewise a pedal's release, a bit a channel

    // The audio thread's own.
    static constexpr int kMaxPending = 256;
    std::array<Pending, kMaxPending> pending_{};
    int pendingCount_ = 0;
    std::int64_t rendered_ = 0;
    double clockOffset_ = 0;  // frames minus steady-clock time in frames, at its largest since it was learnt
    bool haveClock_ = false;
    std::int64_t lastNowUs_ = 0;
    // An ask later than the map by more than this cannot have been covered by any buffer
    // (they are at most 50 ms): the output ran dry, whether it says so or not.
    static constexpr std::int64_t kLostUs = 100'000;
    bool lost_ = false;  // the output said it ran dry
    // A grown output buffer moves the map by the growth; timed notes are moved back by as
    // much, up to three quarters of the lead, until the song ends (no timed event for
    // kSongGapUs).
    static constexpr std::int64_t kSongGapUs = 2'000'000;
    static constexpr std::int64_t kSettleUs = 500'000;
    int growth_ = 0;  // frames grown, not yet seen in the map
    std::int64_t grewUs_ = 0;
    double songShift_ = 0;  // frames
    std::int64_t lastTimedUs_ = 0;
    std::vector<KeySynth> keySynths_;  // room reserved for the whole pool: never reallocated
    KeySynthMaker makeKeySynth_;
    std::size_t poolSize_ = 0;
    std::size_t firstKeySynths_ = 0;  // given to the constructor
    bool growing_ = false;            // a grower runs
    bool moreAsked_ = false;
    std::array<std::atomic<fluid_synth_t*>, kMaxKeySynths> made_{};  // by the grower, in order
    std::atomic<std::size_t> madeCount_{0};  // made_ entries published
    std::atomic<bool> growerDone_{false};    // it will make no more
    std::atomic<bool> stopping_{false};
    sem_t growWake_{};
    std::thread grower_;
    std::vector<float> keyPeak_;  // each key synth's loudest sample in the last piece
    std::vector<float> scratchLeft_, scratchRight_;
    // What each key synth added for the last kMaxLateFrames frames, by frame modulo that:
    // 64 kB a synth, zeroed by the system as a page is first written, so that the memory
    // of a synth that has not played yet is not taken (the lowest free one plays first).
    struct FreeMemory {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float[], FreeMemory> keyHistory_;
    // Each channel's program, as posted (-1: none yet). The key synths' channels are set
    // to it as a Program event is taken, so a key's note never selects a preset itself:
    // the audio thread selects presets only for Program events (see SoundFontLibrary).
    std::array<int, 16> programs_ = [] {
        std::array<int, 16> a{};
        a.fill(-1);
        return a;
    }();
    std::atomic<std::uint64_t> programsApplied_{0};
    std::atomic<int> voicesSounding_{0};
    // Each channel's pitch bend and pressure as posted: a key synth starting a note takes
    // them, so that a note played after a bend is bent from its start.
    std::array<std::uint16_t, 16> bends_;
    std::array<std::uint8_t, 16> pressures_{};
    // The notes the main synthesizer was told to start and not yet to let go, in the order
    // they were sent.
    std::array<std::array<bool, 128>, 16> onMain_{};
    // Each channel's sustain pedal, as the key synths have it: a release under the pedal
    // is no release, so it is not written over the queue.
    std::array<bool, 16> sustained_{};
};

}  // namespace varnel::sound
