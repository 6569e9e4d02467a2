// A JACK MIDI client for the tests and benchmarks: a program on the other end of the
// keyboard's MIDI ports. It sends what it reads on stdin from its port "out" and prints
// what arrives at its port "in".
//
//   varnel-jack-peer [--physical] [client-name]
//
// One command a line:
//   90 3c 64             hex bytes: one JACK event, sent in the next cycle
//   connect A B          jack_connect; prints "connect A B -> <result>"; with a tab
//                        before B, the names may hold spaces
//   disconnect A B
//   wait-port NAME MS    waits until a port of that name exists; prints "port NAME yes|no"
//   sleep MS
//   flood N RATE         N notes (on, then off) at RATE events a second over notes 36 to 96
//   storm SECONDS RATE SEED   RATE events a second of everything a sender may send, and
//                        junk: running status, clock inside messages, SysEx never ended
//                        and of 100 KB, seeded random bytes, system reset; every note it
//                        starts is ended before it stops
//   quit
// Prints "ready <client name>" once its ports are up, "<µs> sent" for each event queued,
// "<µs> recv <hex bytes>" for each event received (CLOCK_MONOTONIC microseconds), and
// "<µs> missed <n>" when it did not run n of the server's cycles (what they carried is lost).
// --physical registers "out" as a physical port, as a hardware keyboard's is.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

jack_port_t* outPort = nullptr;
jack_port_t* inPort = nullptr;
jack_ringbuffer_t* toSend = nullptr;    // [u32 size][bytes]
jack_ringbuffer_t* received = nullptr;  // [i64 µs][u32 size][bytes]
std::atomic<bool> quitting{false};
jack_client_t* theClient = nullptr;
jack_nframes_t lastCycle = 0;
bool haveLastCycle = false;
std::atomic<unsigned> missedCycles{0};  // cycles this client did not run (it ran late)

std::int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int process(jack_nframes_t frames, void*) {
    const jack_nframes_t cycleStart = jack_last_frame_time(theClient);
    if (haveLastCycle && cycleStart - lastCycle != frames) missedCycles.fetch_add(1);
    lastCycle = cycleStart;
    haveLastCycle = true;
    void* out = jack_port_get_buffer(outPort, frames);
    jack_midi_clear_buffer(out);
    std::uint32_t size = 0;
    while (jack_ringbuffer_read_space(toSend) >= sizeof size) {
        jack_ringbuffer_peek(toSend, reinterpret_cast<char*>(&size), sizeof size);
        if (jack_ringbuffer_read_space(toSend) < sizeof size + size) break;
        jack_midi_data_t* dst = jack_midi_event_reserve(out, 0, size);
        if (!dst) break;  // the cycle's buffer is full: the rest goes in the next cycle
        jack_ringbuffer_read_advance(toSend, sizeof size);
        jack_ringbuffer_read(toSend, reinterpret_cast<char*>(dst), size);
    }
    void* in = jack_port_get_buffer(inPort, frames);
    const std::int64_t at = nowUs();
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, in, i) != 0) continue;
        const auto n = static_cast<std::uint32_t>(ev.size);
        if (jack_ringbuffer_write_space(received) < sizeof at + sizeof n + n) break;
        jack_ringbuffer_write(received, reinterpret_cast<const char*>(&at), sizeof at);
        jack_ringbuffer_write(received, reinterpret_cast<const char*>(&n), sizeof n);
        jack_ringbuffer_write(received, reinterpret_cast<const char*>(ev.buffer), n);
    }
    return 0;
}

void printReceived() {
    std::vector<unsigned char> bytes;
    unsigned missedReported = 0;
    while (!quitting) {
        // Before what was received: what a missed cycle carried never shows up.
        const unsigned missed = missedCycles.load();
        if (missed != missedReported) {
            std::printf("%lld missed %u\n", static_cast<long long>(nowUs()), missed - missedReported);
            missedReported = missed;
        }
        std::int64_t at = 0;
        std::uint32_t n = 0;
        while (jack_ringbuffer_read_space(received) >= sizeof at + sizeof n) {
            jack_ringbuffer_read(received, reinterpret_cast<char*>(&at), sizeof at);
            jack_ringbuffer_read(received, reinterpret_cast<char*>(&n), sizeof n);
            bytes.resize(n);
            jack_ringbuffer_read(received, reinterpret_cast<char*>(bytes.data()), n);
            std::string line = std::to_string(at) + " recv";
            char hex[4];
            for (unsigned char b : bytes) {
                std::snprintf(hex, sizeof hex, " %02x", b);
                line += hex;
            }
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void send(const std::vector<unsigned char>& bytes, bool announce = true) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    while (jack_ringbuffer_write_space(toSend) < sizeof size + size)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (announce) std::printf("%lld sent\n", static_cast<long long>(nowUs()));
    jack_ringbuffer_write(toSend, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(toSend, reinterpret_cast<const char*>(bytes.data()), size);
    if (announce) std::fflush(stdout);
}

// What a broken or busy sender may put on the wire, at `rate` events a second.
void storm(double seconds, long rate, unsigned seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<bool> on(128, false);
    const auto start = std::chrono::steady_clock::now();
    const long total = static_cast<long>(seconds * rate);
    for (long i = 0; i < total; ++i) {
        std::vector<unsigned char> e;
        const auto note = static_cast<unsigned char>(36 + pick(61));
        switch (pick(12)) {
            case 0: e = {0x90, note, 100, note, 0}; break;  // running status
            case 1:
                e = {0x90, 0xF8, note, 0xFE, 90};
                on[note] = true;
                break;  // clock inside
            case 2:
                e = {0xF0, 0x01, 0x02, 0x80, note, 0};
                on[note] = false;
                break;  // SysEx never ended
            case 3: {   // 100 KB of SysEx, in pieces
                if (pick(50) != 0) break;
                send({0xF0, 0x7E}, false);
                std::vector<unsigned char> piece(1000);
                for (int k = 0; k < 100; ++k) {
                    for (auto& b : piece) b = static_cast<unsigned char>(pick(128));
                    send(piece, false);
                }
                e = {0xF7};
                break;
            }
            case 4:
                for (int k = 0; k < 6; ++k) e.push_back(static_cast<unsigned char>(pick(256)));
                break;
            case 5: e = {0xFF}; break;
            case 6: e = {0xB0, static_cast<unsigned char>(1 + pick(100)), static_cast<unsigned char>(pick(128))}; break;
            case 7: e = {0xE0, static_cast<unsigned char>(pick(128)), static_cast<unsigned char>(pick(128))}; break;
            default:
                if (on[note]) {
                    e = {0x80, note, 0};
                    on[note] = false;
                } else {
                    e = {0x90, note, static_cast<unsigned char>(1 + pick(127))};
                    on[note] = true;
                }
        }
        if (!e.empty()) send(e, false);
        std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1000000 / rate));
    }
    // Whatever the junk did, every note this sender started ends, and the pedal and the
    // controllers go back.
    for (int n = 0; n < 128; ++n) send({0x80, static_cast<unsigned char>(n), 0}, false);
    send({0xB0, 64, 0}, false);
    // The random bytes may have started notes and pedals on other channels: all notes off.
    send({0xB0, 123, 0}, false);
    std::printf("stormed %ld\n", total);
    std::fflush(stdout);
}

void quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
    bool physical = false;
    std::string name = "varnel-peer";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--physical") == 0)
            physical = true;
        else
            name = argv[i];
    }
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    theClient = client;
    if (!client) {
        std::fprintf(stderr, "varnel-jack-peer: no JACK server\n");
        return 1;
    }
    toSend = jack_ringbuffer_create(1 << 20);
    received = jack_ringbuffer_create(1 << 20);
    const unsigned long outFlags = JackPortIsOutput | (physical ? JackPortIsPhysical | JackPortIsTerminal : 0);
    outPort = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, outFlags, 0);
    inPort = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (!outPort || !inPort || jack_activate(client) != 0) {
        std::fprintf(stderr, "varnel-jack-peer: cannot set up its ports\n");
        return 1;
    }
    std::thread printer(printReceived);
    std::printf("ready %s\n", jack_get_client_name(client));
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty() || command[0] == '#') continue;
        if (command == "quit") break;
        if (command == "connect" || command == "disconnect") {
            std::string a, b;
            if (line.find('\t') != std::string::npos) {
                // Port names with spaces ("Varnel keyboard:in"): the two are separated by tabs.
                std::getline(words >> std::ws, a, '\t');
                std::getline(words, b);
            } else {
                words >> a >> b;
            }
            const int r = command == "connect" ? jack_connect(client, a.c_str(), b.c_str())
                                               : jack_disconnect(client, a.c_str(), b.c_str());
            std::printf("%s %s %s -> %d\n", command.c_str(), a.c_str(), b.c_str(), r);
        } else if (command == "wait-port") {
            std::string port;
            long ms = 0;
            words >> port >> ms;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            bool found = false;
            while (!(found = jack_port_by_name(client, port.c_str()) != nullptr) &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::printf("port %s %s\n", port.c_str(), found ? "yes" : "no");
        } else if (command == "sleep") {
            long ms = 0;
            words >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "flood") {
            long n = 0, rate = 1;
            words >> n >> rate;
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < n * 2; ++i) {
                const auto note = static_cast<unsigned char>(36 + (i / 2) % 61);
                send({static_cast<unsigned char>(i % 2 ? 0x80 : 0x90), note,
                      static_cast<unsigned char>(i % 2 ? 0 : 100)},
                     false);
                std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1000000 / rate));
            }
            std::printf("flooded %ld\n", n);
        } else if (command == "storm") {
            double seconds = 1;
            long rate = 1000;
            unsigned seed = 1;
            words >> seconds >> rate >> seed;
            storm(seconds, rate, seed);
        } else {
            std::vector<unsigned char> bytes;
            std::istringstream hex(line);
            std::string token;
            while (hex >> token) bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
            send(bytes);
        }
        std::fflush(stdout);
    }
    // What was queued goes out before the ports do.
    while (jack_ringbuffer_read_space(toSend) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    jack_client_close(client);
    quitting = true;
    printer.join();
    return 0;
}
