// The keyboard's JACK MIDI input: a client of its own ("Varnel keyboard") with one port,
// "in", that any JACK MIDI port can be connected to. A JACK server is never started: the
// client is opened only when one runs, and closed again when it goes away.
//
// The bytes of each event are copied in JACK's process thread, which neither allocates
// nor locks, into a ring read by a relay thread of our own that parses them and hands the
// events on. The inside of a system-exclusive message is left out in the process thread
// already, so a long one costs nothing. When the ring is full, or the client missed a
// cycle (on a busy machine JACK goes on without a client that runs late, and its events
// are lost), what follows is dropped and the port's notes are given up (SourceLost) once
// what came before was handed on: a lost release must not leave a note sounding.
//
// RtMidi's JACK input is not used: it drops every event after a SysEx that never ends,
// note-offs included, and allocates in the process thread.
#pragma once

#include <jack/ringbuffer.h>
#include <jack/types.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi_input.h"

namespace varnel::sound {

class JackMidiInput {
public:
    static constexpr std::size_t kRingBytes = 256 * 1024;

    // `push` gets the events, on the relay thread; `wake` is called from JACK's threads
    // when the graph changed or the server went away (it must only signal). Events carry
    // `source`.
    JackMidiInput(std::function<void(const MidiInputEvent&)> push, std::function<void()> wake, std::uint8_t source);
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;
    // Each cycle the client runs adds one to `cycles` (set before open; it must outlive us).
    void countCyclesIn(std::atomic<unsigned>* cycles) { cycles_ = cycles; }

    // The rest is for one thread (the watcher), never a JACK callback.
    bool isOpen() const { return client_ != nullptr; }
    // Opens the client when a server runs (without starting one); false otherwise. libjack's
    // open is waited for up to `timeoutMs`, or until `stop` is set: one that has not come
    // back by then is given up, on a thread of its own that is never waited for.
    bool open(int timeoutMs, const std::atomic<bool>& stop);
    // An open that was given up has still not come back: libjack holds a lock of its own
    // meanwhile, and no client can be opened or closed in this process until it does.
    bool openStuck();
    void close();
    // The server shut down or was killed: close() is due.
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }
    // The ports or connections changed since the last call.
    bool takeGraphChanged() { return graphChanged_.exchange(false); }

    // The server's cycle in microseconds; 0 when closed.
    int cycleUs() const;
    // "Varnel keyboard:in", as JACK named it; empty when closed.
    std::string portName() const;
    // The MIDI ports that can play into the keyboard (ours excluded), with whether they do.
    std::vector<MidiInputSource> sources();
    // Every MIDI port of the graph (ours excluded), both directions, for noticing changes.
    std::vector<std::string> allPorts();
    // By a source id ("jack:<port>"); false when JACK refused.
    bool connect(const std::string& id);
    bool disconnect(const std::string& id);
    // What the port holds is to be let go, after what came before it.
    void requestLost();

private:
    static int process(jack_nframes_t frames, void* self);
    static void shutdown(void* self);
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void* self);
    static void portRegistered(jack_port_id_t, int, void* self);
    static void clientRegistered(const char*, int, void* self);
    void relay();

    const std::function<void(const MidiInputEvent&)> push_;
    const std::function<void()> wake_;
    const std::uint8_t source_;

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    // Made (and locked in memory) at the first open: a desktop without JACK never pays its
    // quarter of a megabyte. The relay reads it once it is there.
    std::atomic<jack_ringbuffer_t*> ring_{nullptr};
    // The process thread's own.
    bool inSysEx_ = false;
    jack_nframes_t lastCycle_ = 0;
    bool haveLastCycle_ = false;
    std::atomic<unsigned>* cycles_ = nullptr;
    std::atomic<bool> serverGone_{false}, graphChanged_{false}, overflow_{false}, lostRequested_{false};
    std::atomic<bool> stopping_{false};
    struct PendingOpen;
    std::shared_ptr<PendingOpen> stuck_;
    sem_t relayWake_;
    std::thread relay_;
};

}  // namespace varnel::sound
