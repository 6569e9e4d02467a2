// A private JACK server for a test (tools/private-jack.sh, the dummy driver: no sound card
// needed) and a JACK MIDI client in the test's own process to play into the keyboard and
// hear what it sends.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace varnel::testing {

using Bytes = std::vector<std::uint8_t>;

inline bool haveJackd() { return std::system("command -v jackd >/dev/null 2>&1") == 0; }

// Polls `done` every 5 ms until it holds or `ms` have passed.
inline bool eventually(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PrivateJackServer {
public:
    // Every client of this process goes to the server of this name, which is not started
    // yet; nothing ever starts one by itself.
    PrivateJackServer() {
        std::random_device rd;
        name_ = "varnel-t" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000);
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~PrivateJackServer() { stop(); }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    bool start() {
        const std::string command = "VARNEL_JACK_NAME=" + name_ + " " + script() + " >/dev/null";
        running_ = std::system(command.c_str()) == 0;
        return running_;
    }
    void stop() {
        if (!running_) return;
        std::system((script() + " stop " + name_).c_str());
        running_ = false;
    }
    // Ends the server the hard way (SIGKILL) or the polite one (SIGTERM), as a user or a
    // crash would, without the script's cleaning up.
    void signal(int sig) {
        std::ifstream pidFile(stateDir() + "/varnel-jack-" + name_ + ".pid");
        long pid = 0;
        if (!(pidFile >> pid) || pid <= 0) return;
        ::kill(static_cast<pid_t>(pid), sig);
        // Gone, or a zombie: its clients have lost it either way.
        eventually(
            [&] {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string skip, state;
                return !(stat >> skip >> skip >> state) || state == "Z";
            },
            5000);
    }
    const std::string& name() const { return name_; }
    // What the server said, for a failure's message.
    std::string log() const {
        std::ifstream in(stateDir() + "/varnel-jack-" + name_ + ".log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::string script() { return std::string(VARNEL_SOURCE_DIR) + "/tools/private-jack.sh"; }
    static std::string stateDir() {
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }
    std::string name_;
    bool running_ = false;
};

// A JACK MIDI client with a port "out" that sends what the test gives it and a port "in"
// that keeps what arrives.
class JackPeer {
public:
    // `activateNow` false: the ports are registered (and listed) but the client is not
    // active until activate(), as a client is between those two calls.
    explicit JackPeer(const std::string& name = "varnel-peer", bool physical = false, bool activateNow = true) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_) return;
        toSend_ = jack_ringbuffer_create(1 << 20);
        const unsigned long outFlags = JackPortIsOutput | (physical ? JackPortIsPhysical | JackPortIsTerminal : 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, outFlags, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackPeer::process, this);
        if (!out_ || !in_ || (activateNow && !activate())) close();
    }
    bool activate() { return client_ && jack_activate(client_) == 0; }
    ~JackPeer() {
        close();
        if (toSend_) jack_ringbuffer_free(toSend_);
    }
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    bool ok() const { return client_ != nullptr; }
    std::string outName() const { return ok() ? std::string(jack_get_client_name(client_)) + ":out" : ""; }
    std::string inName() const { return ok() ? std::string(jack_get_client_name(client_)) + ":in" : ""; }
    bool connect(const std::string& from, const std::string& to) {
        return ok() && jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    bool hasPort(const std::string& name) { return ok() && jack_port_by_name(client_, name.c_str()) != nullptr; }
    // One JACK event, sent in the next cycle. Waits while the queue is full.
    void send(const Bytes& event) {
        const auto size = static_cast<std::uint32_t>(event.size());
        while (jack_ringbuffer_write_space(toSend_) < sizeof size + size)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(event.data()), size);
    }
    bool sent() const { return jack_ringbuffer_read_space(toSend_) == 0; }
    void clear() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }
    // What arrived at "in" so far, event by event.
    std::vector<Bytes> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackPeer*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        std::uint32_t size = 0;
        while (jack_ringbuffer_read_space(self->toSend_) >= sizeof size) {
            jack_ringbuffer_peek(self->toSend_, reinterpret_cast<char*>(&size), sizeof size);
            // The sender writes the size before the bytes: take an event only once it is whole.
            if (jack_ringbuffer_read_space(self->toSend_) < sizeof size + size) break;
            jack_midi_data_t* dst = jack_midi_event_reserve(out, 0, size);
            if (!dst) break;
            jack_ringbuffer_read_advance(self->toSend_, sizeof size);
            jack_ringbuffer_read(self->toSend_, reinterpret_cast<char*>(dst), size);
        }
        void* in = jack_port_get_buffer(self->in_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(in);
        // A test's peer may lock: it is not playing anything in time.
        std::lock_guard lock(self->mutex_);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) self->received_.emplace_back(e.buffer, e.buffer + e.size);
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_ringbuffer_t* toSend_ = nullptr;
    std::mutex mutex_;
    std::vector<Bytes> received_;
};

}  // namespace varnel::testing
