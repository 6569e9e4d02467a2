#include "sound/devices/jack_midi_input.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "sound/devices/jack_presence.h"
#include "sound/midi_byte_parser.h"

namespace varnel::sound {

namespace {

constexpr const char* kPortName = "in";
constexpr std::uint8_t kSysEx = 0xF0, kEndOfSysEx = 0xF7, kFirstRealTime = 0xF8;
// Written into the ring where a cycle was missed. Real-time bytes never reach the ring
// otherwise (they are dropped on the way in, all but FF), so this one is free.
constexpr std::uint8_t kMissedMark = 0xFD;

void ignoreJackMessage(const char*) {}

bool ownPort(const std::string& name) { return name.rfind(kJackMidiClientName, 0) == 0; }

std::vector<std::string> portList(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p)
        if (!ownPort(*p)) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

}  // namespace

void silenceJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(ignoreJackMessage);
        jack_set_info_function(ignoreJackMessage);
    });
}

JackMidiInput::JackMidiInput(std::function<void(const MidiInputEvent&)> push, std::function<void()> wake,
                             std::uint8_t source)
    : push_(std::move(push)), wake_(std::move(wake)), source_(source) {
    silenceJackMessages();
    sem_init(&relayWake_, 0, 0);
    relay_ = std::thread([this] { relay(); });
}

JackMidiInput::~JackMidiInput() {
    close();
    stopping_ = true;
    sem_post(&relayWake_);
    relay_.join();
    sem_destroy(&relayWake_);
    if (jack_ringbuffer_t* ring = ring_.load()) jack_ringbuffer_free(ring);
}

// libjack's open on a thread of its own: what the watcher waits for, or gives up.
struct JackMidiInput::PendingOpen {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    jack_client_t* client = nullptr;
};

bool JackMidiInput::openStuck() {
    if (!stuck_) return false;
    {
        std::lock_guard lock(stuck_->mutex);
        if (!stuck_->finished) return true;
    }
    stuck_.reset();
    return false;
}

bool JackMidiInput::open(int timeoutMs, const std::atomic<bool>& stop) {
    if (client_) return true;
    if (openStuck()) return false;
    if (!ring_.load()) {
        jack_ringbuffer_t* ring = jack_ringbuffer_create(kRingBytes);
        if (!ring) return false;
        jack_ringbuffer_mlock(ring);
        ring_.store(ring, std::memory_order_release);
    }
    auto pending = std::make_shared<PendingOpen>();
    std::thread([pending] {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(kJackMidiClientName, JackNoStartServer, &status);
        bool unwanted = false;
        {
            std::lock_guard lock(pending->mutex);
            pending->finished = true;
            unwanted = pending->abandoned;
            if (!unwanted) pending->client = client;
        }
        pending->done.notify_all();
        // Came back after all, too late: nobody takes this client.
        if (unwanted && client) jack_client_close(client);
    }).detach();
    jack_client_t* client = nullptr;
    {
        std::unique_lock lock(pending->mutex);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pending->finished && !stop.load() && std::chrono::steady_clock::now() < end)
            pending->done.wait_for(lock, std::chrono::milliseconds(20));
        if (!pending->finished) {
            pending->abandoned = true;
            stuck_ = pending;
            return false;
        }
        client = pending->client;
    }
    if (!client) return false;
    serverGone_ = false;
    overflow_ = false;
    inSysEx_ = false;
    haveLastCycle_ = false;
    jack_port_t* port = jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port) {
        jack_client_close(client);
        return false;
    }
    client_ = client;
    port_ = port;
    jack_set_process_callback(client_, &JackMidiInput::process, this);
    jack_on_shutdown(client_, &JackMidiInput::shutdown, this);
    jack_set_port_connect_callback(client_, &JackMidiInput::portConnected, this);
    jack_set_port_registration_callback(client_, &JackMidiInput::portRegistered, this);
    jack_set_client_registration_callback(client_, &JackMidiInput::clientRegistered, this);
    if (jack_activate(client_) != 0) {
        close();
        return false;
    }
    return true;
}

void JackMidiInput::close() {
    if (!client_) return;
    // With the server gone, libjack's close now and then never returns (its threads wait
    // on each other), and closing on another thread races the next client's opening: the
    // dead server's client is let be. That costs a little memory each time a server dies.
    if (!serverGone()) jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
    requestLost();
}

int JackMidiInput::cycleUs() const {
    if (!client_) return 0;
    const jack_nframes_t rate = jack_get_sample_rate(client_);
    return rate > 0 ? static_cast<int>(std::int64_t{jack_get_buffer_size(client_)} * 1'000'000 / rate) : 0;
}

std::string JackMidiInput::portName() const {
    if (!client_) return {};
    return std::string(jack_get_client_name(client_)) + ":" + kPortName;
}

std::vector<MidiInputSource> JackMidiInput::sources() {
    std::vector<MidiInputSource> list;
    if (!client_ || serverGone()) return list;
    for (const std::string& name : portList(client_, JackPortIsOutput)) {
        jack_port_t* p = jack_port_by_name(client_, name.c_str());
        if (!p) continue;
        MidiInputSource s;
        s.id = "jack:" + name;
        s.name = name + " (JACK)";
        s.hardware = (jack_port_flags(p) & JackPortIsPhysical) != 0;
        s.connected = jack_port_connected_to(port_, name.c_str()) != 0;
        list.push_back(std::move(s));
    }
    return list;
}

std::vector<std::string> JackMidiInput::allPorts() {
    if (!client_ || serverGone()) return {};
    std::vector<std::string> all = portList(client_, JackPortIsOutput);
    for (std::string& name : portList(client_, JackPortIsInput)) all.push_back("> " + name);
    return all;
}

bool JackMidiInput::connect(const std::string& id) {
    if (!client_ || id.rfind("jack:", 0) != 0) return false;
    const int r = jack_connect(client_, id.substr(5).c_str(), portName().c_str());
    return r == 0 || r == EEXIST;
}

bool JackMidiInput::disconnect(const std::string& id) {
    if (!client_ || id.rfind("jack:", 0) != 0) return false;
    return jack_disconnect(client_, id.substr(5).c_str(), portName().c_str()) == 0;
}

void JackMidiInput::requestLost() {
    lostRequested_ = true;
    sem_post(&relayWake_);
}

int JackMidiInput::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackMidiInput*>(arg);
    if (self->cycles_) self->cycles_->fetch_add(1, std::memory_order_release);
    // A cycle this client missed (it ran late on a busy machine) took its events with it,
    // a release perhaps among them: as good as an overflow.
    const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
    const bool missed =
        self->haveLastCycle_ && cycleStart - self->lastCycle_ != frames && jack_port_connected(self->port_) > 0;
    self->lastCycle_ = cycleStart;
    self->haveLastCycle_ = true;
    // The relay has not yet handed on what came before an overflow: nothing may follow it.
    if (self->overflow_.load(std::memory_order_acquire)) return 0;
    if (missed) {
        // The mark keeps the loss in its place among the bytes: what came before it is let
        // go, and what comes in this cycle plays on. A graph change (a client joining, a
        // connection made) can cost a cycle, and the note that follows must not go too.
        jack_ringbuffer_t* ring = self->ring_.load(std::memory_order_relaxed);
        if (jack_ringbuffer_write_space(ring) < 1) {
            self->overflow_.store(true, std::memory_order_release);
            sem_post(&self->relayWake_);
            return 0;
        }
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&kMissedMark), 1);
        self->inSysEx_ = false;
        sem_post(&self->relayWake_);
    }
    void* buffer = jack_port_get_buffer(self->port_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    bool wrote = false;
    std::uint8_t kept[256];
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        // The stream as the parser would read it, less the inside of SysEx messages.
        for (std::size_t at = 0; at < event.size;) {
            std::size_t n = 0;
            for (; at < event.size && n < sizeof kept; ++at) {
                const std::uint8_t b = event.buffer[at];
                if (b >= kFirstRealTime) {
                    if (b == 0xFF) kept[n++] = b;
                    continue;
                }
                if (b & 0x80) self->inSysEx_ = b == kSysEx;
                if (self->inSysEx_ && b != kSysEx) continue;
                if (b == kEndOfSysEx) continue;
                kept[n++] = b;
            }
            if (n == 0) continue;
            if (jack_ringbuffer_write_space(self->ring_.load(std::memory_order_relaxed)) < n) {
                self->overflow_.store(true, std::memory_order_release);
                sem_post(&self->relayWake_);
                return 0;
            }
            jack_ringbuffer_write(self->ring_.load(std::memory_order_relaxed), reinterpret_cast<const char*>(kept), n);
            wrote = true;
        }
    }
    if (wrote) sem_post(&self->relayWake_);
    return 0;
}

void JackMidiInput::relay() {
    MidiByteParser parser(source_);
    const auto emit = [this](const MidiInputEvent& e) { push_(e); };
    char chunk[4096];
    while (!stopping_.load()) {
        // Whatever gives it work posts: bytes or a loss written, a loss asked for, the end.
        // No timeout: on an idle keyboard, five wakes a second to find nothing were most of
        // its processor time.
        sem_wait(&relayWake_);
        // Everything written before a loss was flagged is in the ring already.
        const bool overflowed = overflow_.load(std::memory_order_acquire);
        const bool lost = lostRequested_.exchange(false);
        jack_ringbuffer_t* ring = ring_.load(std::memory_order_acquire);
        std::size_t n;
        while (ring && (n = jack_ringbuffer_read(ring, chunk, sizeof chunk)) > 0) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk);
            std::size_t from = 0;
            for (std::size_t at = 0; at < n; ++at) {
                if (bytes[at] != kMissedMark) continue;
                parser.feed(bytes + from, at - from, emit);
                parser.reset();
                push_({MidiInputEvent::Kind::SourceLost, source_});
                from = at + 1;
            }
            parser.feed(bytes + from, n - from, emit);
        }
        if (overflowed || lost) {
            parser.reset();
            push_({MidiInputEvent::Kind::SourceLost, source_});
            if (overflowed) overflow_.store(false, std::memory_order_release);
        }
    }
}

void JackMidiInput::shutdown(void* arg) {
    auto* self = static_cast<JackMidiInput*>(arg);
    self->serverGone_.store(true, std::memory_order_release);
    self->wake_();
}

void JackMidiInput::portConnected(jack_port_id_t, jack_port_id_t, int, void* arg) {
    auto* self = static_cast<JackMidiInput*>(arg);
    self->graphChanged_ = true;
    self->wake_();
}

void JackMidiInput::portRegistered(jack_port_id_t, int, void* arg) { portConnected(0, 0, 0, arg); }

void JackMidiInput::clientRegistered(const char*, int, void* arg) { portConnected(0, 0, 0, arg); }

}  // namespace varnel::sound
