// Any bytes from two MIDI ports, with ports lost and everything let go at any point,
// through the byte reader into the bookkeeping of input notes: the output never gets two
// note-ons for a note without a note-off between, never a note-off for a note it is not
// sounding, a key is lit exactly while the output sounds it for an input, and once
// everything is let go nothing sounds and no key is lit.
#include <array>
#include <cstdint>

#include "fuzz_check.h"
#include "keyboard/input_notes.h"
#include "sound/midi_byte_parser.h"

using namespace varnel;

namespace {

class Checker final : public keyboard::InputNoteSink {
public:
    bool othersSound(std::uint8_t) override { return false; }
    void noteOn(std::uint8_t note, std::uint8_t velocity) override {
        FUZZ_CHECK(note < 128 && velocity > 0 && velocity < 128);
        FUZZ_CHECK(!sounding[note]);
        sounding[note] = true;
    }
    void noteOff(std::uint8_t note) override {
        FUZZ_CHECK(note < 128);
        FUZZ_CHECK(sounding[note]);
        sounding[note] = false;
    }
    void keyChanged(std::uint8_t note) override { FUZZ_CHECK(note < 128); }
    void keyDown(std::uint8_t note) override { ++downs; }
    void keyUp(std::uint8_t note) override {
        ++ups;
        FUZZ_CHECK(ups <= downs);
    }
    void control(std::uint8_t controller, std::uint8_t value) override {
        FUZZ_CHECK(controller < 128 && value < 128 && controller != 64);
    }
    void pitchBend(std::uint16_t value) override { FUZZ_CHECK(value < 16384); }
    void channelPressure(std::uint8_t value) override { FUZZ_CHECK(value < 128); }
    void keyPressure(std::uint8_t note, std::uint8_t value) override { FUZZ_CHECK(note < 128 && value < 128); }

    std::array<bool, 128> sounding{};
    long downs = 0, ups = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    keyboard::InputNotes notes;
    keyboard::Sustain sustain;
    Checker out;
    sound::MidiByteParser parsers[2] = {sound::MidiByteParser(0), sound::MidiByteParser(1)};
    const auto handle = [&](const MidiInputEvent& e) { notes.handle(e, sustain, out); };
    // Each chunk: a control byte (port, length, and now and then a loss or a let-go of
    // everything), then that many bytes for the port.
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t control = data[at++];
        const std::uint8_t port = control & 1;
        const std::size_t length = std::min<std::size_t>((control >> 1) & 0x1F, size - at);
        parsers[port].feed(data + at, length, handle);
        at += length;
        if ((control & 0xC0) == 0xC0) {
            parsers[port].reset();
            handle({MidiInputEvent::Kind::SourceLost, port});
        }
        if (control == 0x80) notes.releaseAll(sustain, out);
        for (unsigned n = 0; n < 128; ++n) {
            const auto note = static_cast<std::uint8_t>(n);
            FUZZ_CHECK(notes.sounds(note) == out.sounding[n]);
            if (notes.lit(note)) FUZZ_CHECK(notes.sounds(note));
        }
    }
    notes.releaseAll(sustain, out);
    for (unsigned n = 0; n < 128; ++n) {
        FUZZ_CHECK(!out.sounding[n]);
        FUZZ_CHECK(!notes.lit(static_cast<std::uint8_t>(n)));
    }
    FUZZ_CHECK(!notes.any());
    FUZZ_CHECK(out.downs == out.ups);
    FUZZ_CHECK(sustain.heldBackCount() == 0);
    return 0;
}
