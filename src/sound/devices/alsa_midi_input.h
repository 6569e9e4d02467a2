// The keyboard's input on the ALSA sequencer, where a USB keyboard appears on a desktop
// (PipeWire's included): RtMidi's input with a port of our own, "Varnel keyboard:in", to
// which the sources are subscribed the way aconnect does it, by a second sequencer client
// of ours without ports that also lists the sources and who is subscribed. A machine
// without the sequencer device has no ALSA input; it is looked for again later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi_input.h"
#include "sound/midi_byte_parser.h"

class RtMidiIn;
typedef struct _snd_seq snd_seq_t;

namespace varnel::sound {

class AlsaMidiInput {
public:
    // `push` gets the events, on RtMidi's input thread; they carry `source`.
    AlsaMidiInput(std::function<void(const MidiInputEvent&)> push, std::uint8_t source);
    ~AlsaMidiInput();
    AlsaMidiInput(const AlsaMidiInput&) = delete;
    AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;

    // The rest is for one thread (the watcher).
    bool isOpen() const { return seq_ != nullptr; }
    // False when there is no sequencer (no /dev/snd/seq) or it refused us.
    bool open();
    void close();

    std::string portName() const;  // "Varnel keyboard:in"; empty when closed
    // The ports that can play into the keyboard (ours excluded), with whether they do.
    // Hardware: a port of a sound card's kernel client (not Midi Through, not a program).
    std::vector<MidiInputSource> sources();
    // Every port of the sequencer (ours excluded), both directions, for noticing changes.
    std::vector<std::string> allPorts();
    bool connect(const std::string& id);
    bool disconnect(const std::string& id);
    // Whatever the port holds is to be let go.
    void requestLost();

private:
    static void received(double, std::vector<unsigned char>* message, void* self);
    struct Address {
        int client = -1, port = -1;
    };
    // The address of the source of `id` now, if it is there.
    bool find(const std::string& id, Address& at);
    // Subscribes our port to the source of `id` (`on`) or unsubscribes it: the sequencer's
    // answer (negative: an error), or nothing where the source is not there.
    std::optional<int> subscribe(const std::string& id, bool on);

    const std::function<void(const MidiInputEvent&)> push_;
    const std::uint8_t source_;
    std::unique_ptr<RtMidiIn> in_;
    snd_seq_t* seq_ = nullptr;
    Address own_;
    std::mutex parserMutex_;  // RtMidi's thread and a loss
    MidiByteParser parser_;
};

}  // namespace varnel::sound
