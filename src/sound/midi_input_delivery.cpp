/*
 * Events pushed from any thread wait in one fixed ring under a mutex, and the user-interface
 * thread takes them in batches of at most kBatch through posted drains. On its way in, push merges
 * an event into the newest queued one of the same kind, limits note-ons per source with a token
 * bucket, and keeps fewer kinds of event as the ring fills. The object and every posted drain
 * share State through a shared_ptr, so a drain that runs after destruction still finds State and
 * stops at `closed`. The flag `posted` keeps at most one drain posted at a time.
 */
#include "sound/midi_input_delivery.h"

#include <algorithm>

namespace varnel::sound {

namespace {

using Kind = MidiInputEvent::Kind;

constexpr std::uint8_t kSustain = 64, kSostenuto = 66, kHold2 = 69, kAllSoundOff = 120, kResetControllers = 121,
                       kAllNotesOff = 123;

// Events whose latest value is all that counts.
bool replaces(const MidiInputEvent& later, const MidiInputEvent& earlier) {
    if (later.kind != earlier.kind || later.source != earlier.source || later.channel != earlier.channel) return false;
    switch (later.kind) {
        case Kind::Control:
            // The pedal is a release when it goes up: each change is kept.
            return later.data1 == earlier.data1 && later.data1 != kSustain && later.data1 < kAllSoundOff;
        case Kind::KeyPressure: return later.data1 == earlier.data1;
        case Kind::PitchBend:
        case Kind::ChannelPressure: return true;
        default: return false;
    }
}

}  // namespace

struct MidiInputDelivery::State {
    State(UiThread& u, const Clock& c, std::function<void(const MidiInputEvent&)> d)
        : ui(u), clock(c), deliver(std::move(d)) {}

    UiThread& ui;
    const Clock& clock;
    const std::function<void(const MidiInputEvent&)> deliver;

    mutable std::mutex mutex;
    // A ring with room for one SourceLost per source beyond kCapacity.
    std::array<MidiInputEvent, kCapacity + MidiInputEvent::kMaxSources> ring{};
    // `head` indexes the oldest event and `size` counts the queued ones; at(0) is the oldest and
    // at(size - 1) the newest, both wrapping modulo the ring size.
    std::size_t head = 0, size = 0;
    bool posted = false;  // a drain is on its way to the user-interface thread
    bool closed = false;
    // Set while a SourceLost for that source is queued, and cleared when a drain takes it out: at
    // most one per source, so the kMaxSources spare slots always suffice.
    std::array<bool, MidiInputEvent::kMaxSources> lostQueued{};
    struct Bucket {
        // Each bucket starts full, so the first kNoteOnBurst notes from a source pass at once.
        double tokens = kNoteOnBurst;
        std::int64_t lastUs = 0;
        bool started = false;
    };
    std::array<Bucket, MidiInputEvent::kMaxSources> buckets{};

    // The user-interface thread's own.
    bool draining = false;
    std::array<MidiInputEvent, kBatch> batch{};

    MidiInputEvent& at(std::size_t i) { return ring[(head + i) % ring.size()]; }
    void append(const MidiInputEvent& e) {
        ring[(head + size) % ring.size()] = e;
        ++size;
    }
    bool mayStartNote(std::uint8_t source) {
        Bucket& b = buckets[source];
        const std::int64_t now = clock.nowUs();
        if (b.started) {
            // Tokens come back with the time since the last note-on, and a clock going backwards
            // adds none. For example, 50 ms at 1000 a second is 50000 * 1000 / 1e6 = 50 tokens,
            // capped at kNoteOnBurst. The first call only starts the clock.
            const double gained =
                static_cast<double>(std::max<std::int64_t>(now - b.lastUs, 0)) * kNoteOnsPerSecond / 1e6;
            b.tokens = std::min<double>(kNoteOnBurst, b.tokens + gained);
        }
        b.started = true;
        b.lastUs = now;
        if (b.tokens < 1.0) return false;
        b.tokens -= 1.0;
        return true;
    }
};

MidiInputDelivery::MidiInputDelivery(UiThread& ui, const Clock& clock,
                                     std::function<void(const MidiInputEvent&)> deliver)
    : state_(std::make_shared<State>(ui, clock, std::move(deliver))) {}

MidiInputDelivery::~MidiInputDelivery() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->size = 0;
}

bool MidiInputDelivery::isRelease(const MidiInputEvent& e) {
    switch (e.kind) {
        case Kind::NoteOff:
        case Kind::Reset:
        case Kind::SourceLost: return true;
        case Kind::Control:
            // A pedal let up ends the notes it held.
            return ((e.data1 == kSustain || e.data1 == kSostenuto || e.data1 == kHold2) && e.data2 < 64) ||
                   e.data1 == kAllSoundOff || e.data1 == kResetControllers ||
                   e.data1 == kAllNotesOff;
        default: return false;
    }
}

std::size_t MidiInputDelivery::queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->size;
}

void MidiInputDelivery::push(const MidiInputEvent& event) {
    State& s = *state_;
    if (event.source >= MidiInputEvent::kMaxSources) return;
    bool post = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        // Merging comes before the rate and capacity checks, so a replacing event is kept even
        // when the ring is full, since it takes no new slot.
        if (s.size > 0 && replaces(event, s.at(s.size - 1))) {
            s.at(s.size - 1) = event;
            return;
        }
        if (event.kind == Kind::NoteOn && !s.mayStartNote(event.source)) return;
        if (s.size >= kCapacity) {
            // Something was lost for good: whatever the source holds is let go once what
            // came before has been played.
            if (s.lostQueued[event.source]) return;
            s.lostQueued[event.source] = true;
            s.append({Kind::SourceLost, event.source});
        } else if (s.size >= kCapacity / 4 * 3 && !isRelease(event)) {
            return;
        } else {
            if (event.kind == Kind::SourceLost) {
                if (s.lostQueued[event.source]) return;  // one is on its way already
                s.lostQueued[event.source] = true;
            }
            s.append(event);
        }
        if (!s.posted) {
            s.posted = true;
            post = true;
        }
    }
    // The drain is posted outside the lock, and the lambda holds its own reference to State.
    if (post) s.ui.post([state = state_] { drain(state); });
}

void MidiInputDelivery::drain(const std::shared_ptr<State>& state) {
    State& s = *state;
    // Inside a handler's nested event loop: the handler's caller carries on afterwards.
    if (s.draining) return;
    std::size_t n = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        // The batch is copied out under the lock and delivered without it, so pushes, including
        // any made from `deliver`, are not held up.
        n = std::min(s.size, kBatch);
        for (std::size_t i = 0; i < n; ++i) {
            s.batch[i] = s.at(i);
            if (s.batch[i].kind == Kind::SourceLost) s.lostQueued[s.batch[i].source] = false;
        }
        s.head = (s.head + n) % s.ring.size();
        s.size -= n;
    }
    s.draining = true;
    for (std::size_t i = 0; i < n; ++i) {
        {
            std::lock_guard lock(s.mutex);
            // `closed` is checked before each event, so no event is delivered after destruction
            // begins, even in the middle of a batch.
            if (s.closed) break;
        }
        s.deliver(s.batch[i]);
    }
    s.draining = false;
    bool more = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        more = s.size > 0;
        // `posted` stays true while events remain, so pushes made now post no second drain.
        // Posting the next batch rather than looping lets the window paint in between.
        s.posted = more;
    }
    if (more) s.ui.post([state] { drain(state); });
}

}  // namespace varnel::sound
