/*
 * Builds the keyboard's ALSA input from two sequencer clients of this process: RtMidi's, whose
 * virtual port "in" receives, and a duplex client opened here that finds that port, lists other
 * clients' ports and subscribes them to it. open() must succeed before sources(), allPorts(),
 * connect() and disconnect() do anything. Each of these walks the sequencer anew, so a source is
 * named by its "alsa:client:port" text and find() looks up its numeric address every time. Bytes
 * reach received() on RtMidi's thread and go through the parser under parserMutex_ to push_;
 * requestLost(), also called by close(), resets that parser under the same lock and pushes
 * SourceLost.
 */
#include "sound/devices/alsa_midi_input.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>

#include "sound/alsa_messages.h"
#include "sound/devices/jack_presence.h"

namespace varnel::sound {

namespace {

constexpr const char* kClientName = "Varnel keyboard";
constexpr const char* kPortName = "in";

void ignoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// Calls `each(client info, port info)` for every port of every client but the system's.
template <class Each>
void forEachPort(snd_seq_t* seq, Each&& each) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Starting from -1 makes the query return the first client; the port query below starts the
    // same way.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) each(client, port);
    }
}

// Matches by process id, so both RtMidi's client and the listing client opened in open() count as
// ours.
bool ours(snd_seq_client_info_t* client) { return snd_seq_client_info_get_pid(client) == ::getpid(); }

std::string idOf(snd_seq_client_info_t* client, snd_seq_port_info_t* port) {
    // Built from names only, e.g. client "Keys" and port "MIDI 1" give "alsa:Keys:MIDI 1"; two
    // ports with equal names share an id, and find() takes the first.
    return std::string("alsa:") + snd_seq_client_info_get_name(client) + ":" + snd_seq_port_info_get_name(port);
}

bool readable(snd_seq_port_info_t* port) {
    const unsigned caps = snd_seq_port_info_get_capability(port);
    constexpr unsigned kWanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    // A source must allow both reading and subscription for reading, and must not be marked
    // NO_EXPORT.
    return (caps & kWanted) == kWanted && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
}

}  // namespace

AlsaMidiInput::AlsaMidiInput(std::function<void(const MidiInputEvent&)> push, std::uint8_t source)
    : push_(std::move(push)), source_(source), parser_(source) {}

AlsaMidiInput::~AlsaMidiInput() { close(); }

bool AlsaMidiInput::open() {
    // A second open() while open is a no-op.
    if (seq_) return true;
    // Without the device alsa-lib and RtMidi print several lines before they give up.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
    silenceAlsaMessages();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq, kClientName);
    // Any throw unwinds both the RtMidi object and the listing client, leaving seq_ null so a
    // later open() can try again.
    try {
        in_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kClientName, 1024);
        in_->setErrorCallback(&ignoreRtMidiError, nullptr);
        in_->ignoreTypes(true, true, true);  // SysEx, clock, active sensing: nothing the keyboard plays
        in_->setCallback(&AlsaMidiInput::received, this);
        in_->openVirtualPort(kPortName);
    } catch (const std::exception&) {
        in_.reset();
        snd_seq_close(seq);
        return false;
    }
    // RtMidi does not say where its port is: it is the port "in" of our process's client.
    own_ = {};
    // The first write-capable port named "in" in a client of this process; the own_.client < 0
    // test keeps the first match.
    forEachPort(seq, [&](snd_seq_client_info_t* c, snd_seq_port_info_t* p) {
        if (own_.client < 0 && ours(c) && std::string(snd_seq_port_info_get_name(p)) == kPortName &&
            (snd_seq_port_info_get_capability(p) & SND_SEQ_PORT_CAP_WRITE))
            own_ = {snd_seq_client_info_get_client(c), snd_seq_port_info_get_port(p)};
    });
    // No such port counts as a failed open and is unwound the same way.
    if (own_.client < 0) {
        in_.reset();
        snd_seq_close(seq);
        return false;
    }
    // Set last, so isOpen() is true only once own_ is known.
    seq_ = seq;
    return true;
}

void AlsaMidiInput::close() {
    if (!seq_) return;
    in_.reset();  // its thread stops, the port and its subscriptions go
    snd_seq_close(seq_);
    seq_ = nullptr;
    own_ = {};
    // Called after closing so any partial message and held notes are let go.
    requestLost();
}

std::string AlsaMidiInput::portName() const { return seq_ ? std::string(kClientName) + ":" + kPortName : ""; }

std::vector<MidiInputSource> AlsaMidiInput::sources() {
    std::vector<MidiInputSource> list;
    if (!seq_) return list;
    // Who is subscribed to our port now, by address.
    std::vector<std::pair<int, int>> senders;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    // snd_seq_addr_t holds client and port as unsigned char, hence the narrowing.
    snd_seq_addr_t root{static_cast<unsigned char>(own_.client), static_cast<unsigned char>(own_.port)};
    snd_seq_query_subscribe_set_root(query, &root);
    // SND_SEQ_QUERY_SUBS_WRITE lists the ports writing into root, our port.
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    // Steps the index until the query fails past the last subscriber.
    while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
        const snd_seq_addr_t* a = snd_seq_query_subscribe_get_addr(query);
        senders.emplace_back(a->client, a->port);
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    forEachPort(seq_, [&](snd_seq_client_info_t* c, snd_seq_port_info_t* p) {
        if (ours(c) || !readable(p)) return;
        MidiInputSource s;
        s.id = idOf(c, p);
        s.name = std::string(snd_seq_port_info_get_name(p)) + " (ALSA)";
        // A kernel client with a card; a kernel client whose card is below zero is not hardware.
        s.hardware = snd_seq_client_info_get_type(c) == SND_SEQ_KERNEL_CLIENT && snd_seq_client_info_get_card(c) >= 0;
        const std::pair<int, int> address{snd_seq_client_info_get_client(c), snd_seq_port_info_get_port(p)};
        // Connected means its address is among the subscribers gathered above.
        s.connected = std::find(senders.begin(), senders.end(), address) != senders.end();
        list.push_back(std::move(s));
    });
    return list;
}

std::vector<std::string> AlsaMidiInput::allPorts() {
    std::vector<std::string> all;
    if (!seq_) return all;
    forEachPort(seq_, [&](snd_seq_client_info_t* c, snd_seq_port_info_t* p) {
        if (ours(c)) return;
        // Id, numeric address and capability bits, so a change in any of them changes the list.
        all.push_back(idOf(c, p) + " " + std::to_string(snd_seq_client_info_get_client(c)) + ":" +
                      std::to_string(snd_seq_port_info_get_port(p)) + " " +
                      std::to_string(snd_seq_port_info_get_capability(p)));
    });
    return all;
}

bool AlsaMidiInput::find(const std::string& id, Address& at) {
    bool found = false;
    forEachPort(seq_, [&](snd_seq_client_info_t* c, snd_seq_port_info_t* p) {
        // Uses the same filter as sources(), so only a listed source can be found.
        if (found || ours(c) || !readable(p) || idOf(c, p) != id) return;
        at = {snd_seq_client_info_get_client(c), snd_seq_port_info_get_port(p)};
        found = true;
    });
    return found;
}

std::optional<int> AlsaMidiInput::subscribe(const std::string& id, bool on) {
    Address from;
    // seq_ is checked first because find() walks seq_ without checking it.
    if (!seq_ || !find(id, from)) return std::nullopt;
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t sender{static_cast<unsigned char>(from.client), static_cast<unsigned char>(from.port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(own_.client), static_cast<unsigned char>(own_.port)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    // The sequencer's return code; connect() and disconnect() turn it into a boolean.
    return on ? snd_seq_subscribe_port(seq_, sub) : snd_seq_unsubscribe_port(seq_, sub);
}

bool AlsaMidiInput::connect(const std::string& id) {
    const std::optional<int> r = subscribe(id, true);
    return r && (*r >= 0 || *r == -EBUSY);  // -EBUSY: it was already
}

bool AlsaMidiInput::disconnect(const std::string& id) {
    const std::optional<int> r = subscribe(id, false);
    // Unsubscribing a source that was not subscribed gives a negative code, so false.
    return r && *r >= 0;
}

void AlsaMidiInput::requestLost() {
    std::lock_guard lock(parserMutex_);
    parser_.reset();
    // Pushed with the lock held, so no event from received() can come between the reset and
    // SourceLost.
    push_({MidiInputEvent::Kind::SourceLost, source_});
}

void AlsaMidiInput::received(double, std::vector<unsigned char>* message, void* arg) {
    auto* self = static_cast<AlsaMidiInput*>(arg);
    // A null or empty message is skipped without taking the lock.
    if (!message || message->empty()) return;
    std::lock_guard lock(self->parserMutex_);
    // push_ runs on RtMidi's thread while parserMutex_ is held.
    self->parser_.feed(message->data(), message->size(), [self](const MidiInputEvent& e) { self->push_(e); });
}

}  // namespace varnel::sound
