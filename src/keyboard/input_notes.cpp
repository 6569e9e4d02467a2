/*
 * Tracks, for each (source, channel, note), whether an input key is up, held down, or held back by
 * a sustain pedal, and turns MIDI input events into calls on an InputNoteSink. handle checks and
 * dispatches each event; press and letGo move one entry between states, while holders_ and down_
 * count per note the entries that sound or are down, so a note goes on once and off only with its
 * last holder. Pedal lifts come back from Sustain as holds that endHeldBack decodes into entries.
 * controllersTouched_ lets resetControllers send defaults only after something was passed on.
 */
#include "keyboard/input_notes.h"

#include <algorithm>

namespace varnel::keyboard {

namespace {

using Kind = MidiInputEvent::Kind;

constexpr std::uint8_t kSustainPedal = 64, kAllSoundOff = 120, kResetControllers = 121, kAllNotesOff = 123;
constexpr std::uint8_t kVolume = 7, kPan = 10, kSostenuto = 66, kHold2 = 69;
constexpr std::uint16_t kBendCentre = 8192;

// Controllers that would change the instrument, the tuning or the mode of the channel
// the PC keys play on too.
bool dropped(std::uint8_t controller) {
    switch (controller) {
        case 0:   // bank select
        case 32:  // bank select, fine
        case 6:   // data entry
        case 38:  // data entry, fine
        case 96:  // data increment
        case 97:  // data decrement
        case 98:  // non-registered parameter
        case 99:
        case 100:  // registered parameter (pitch-bend range, tuning)
        case 101:
        case 122:  // local control
        case 124:  // omni off
        case 125:  // omni on
        case 126:  // mono
        case 127:  // poly
            return true;
        // Numbers above 127 are not valid controllers and are dropped too.
        default: return controller > 127;
    }
}

}  // namespace

bool InputNotes::any() const {
    return std::any_of(holders_.begin(), holders_.end(), [](std::uint16_t h) { return h > 0; });
}

void InputNotes::handle(const MidiInputEvent& e, Sustain& sustain, InputNoteSink& out) {
    // A source or channel beyond the table's size is ignored, since entry() indexes without
    // checks.
    if (e.source >= kSources || e.channel >= kChannels) return;
    switch (e.kind) {
        case Kind::NoteOn:
            if (e.data1 < 128 && e.data2 < 128) {
                // MIDI reads a note-on with velocity 0 as a note-off.
                if (e.data2 == 0)
                    letGo(e.source, e.channel, e.data1, sustain, out);
                else
                    press(e.source, e.channel, e.data1, e.data2, sustain, out);
            }
            return;
        case Kind::NoteOff:
            if (e.data1 < 128) letGo(e.source, e.channel, e.data1, sustain, out);
            return;
        case Kind::Control: {
            const std::uint8_t cc = e.data1;
            if (e.data2 > 127) return;
            if (cc == kSustainPedal) {
                // Values 64 to 127 mean the pedal is down, 0 to 63 up; lifting ends the notes it
                // held back.
                if (e.data2 >= 64)
                    sustain.press(pedalOf(e.source, e.channel));
                else
                    liftPedal(pedalOf(e.source, e.channel), sustain, out);
                return;
            }
            if (cc == kAllSoundOff || cc == kAllNotesOff) {
                releaseSource(e.source, sustain, out);
                resetControllers(out);
                return;
            }
            if (dropped(cc)) return;
            // Reset controllers is still passed on below, after this input's pedals on every
            // channel are lifted so the notes they held back end.
            if (cc == kResetControllers)
                for (std::uint8_t ch = 0; ch < kChannels; ++ch) liftPedal(pedalOf(e.source, ch), sustain, out);
            out.control(cc, e.data2);
            controllersTouched_ = true;
            return;
        }
        case Kind::PitchBend:
            if (e.data1 > 127 || e.data2 > 127) return;
            // Two 7-bit bytes, least significant first: data1 0 and data2 64 give 64 << 7 = 8192,
            // the centre.
            out.pitchBend(static_cast<std::uint16_t>(e.data1 | (e.data2 << 7)));
            controllersTouched_ = true;
            return;
        case Kind::ChannelPressure:
            if (e.data1 > 127) return;
            out.channelPressure(e.data1);
            controllersTouched_ = true;
            return;
        case Kind::KeyPressure:
            if (e.data1 > 127 || e.data2 > 127) return;
            out.keyPressure(e.data1, e.data2);
            controllersTouched_ = true;
            return;
        case Kind::Reset:
        case Kind::SourceLost:
            releaseSource(e.source, sustain, out);
            resetControllers(out);
            return;
    }
}

void InputNotes::press(std::uint8_t source, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                       Sustain& sustain, InputNoteSink& out) {
    // The output holds one note-on per note: a note sounding already is struck again.
    if (holders_[note] > 0 || out.othersSound(note)) out.noteOff(note);
    out.noteOn(note, velocity);
    State& s = entry(source, channel, note);
    switch (s) {
        case State::Up:
            ++holders_[note];
            ++down_[note];
            break;
        case State::Sustained:
            // Struck again while a pedal holds it: its hold is forgotten so a later lift does not
            // end it; it already counts as a holder.
            sustain.forget(holdOf(source, channel, note));
            ++down_[note];
            break;
        case State::Held:
            // Struck again without a release between: as a key let go and pressed again.
            out.keyUp(note);
            break;
    }
    s = State::Held;
    out.keyChanged(note);
    out.keyDown(note);
}

void InputNotes::letGo(std::uint8_t source, std::uint8_t channel, std::uint8_t note, Sustain& sustain,
                       InputNoteSink& out) {
    State& s = entry(source, channel, note);
    // A release of a key that is not down (its note-on was dropped, or came before a reset)
    // changes nothing.
    if (s != State::Held) return;
    --down_[note];
    out.keyChanged(note);
    out.keyUp(note);
    // A pedal keeps it: the entry stays a holder and the note sounds on until endHeldBack.
    if (sustain.holdBack(holdOf(source, channel, note))) {
        s = State::Sustained;
        return;
    }
    s = State::Up;
    dropHolder(note, out);
}

void InputNotes::dropHolder(std::uint8_t note, InputNoteSink& out) {
    if (holders_[note] == 0) return;
    --holders_[note];
    // The note-off goes out only when no input and nothing else sounds the note.
    if (holders_[note] == 0 && !out.othersSound(note)) out.noteOff(note);
}

void InputNotes::endHeldBack(const std::vector<Sustain::Hold>& holds, InputNoteSink& out) {
    for (const Sustain::Hold h : holds) {
        // Only holds whose bits from 24 up equal kInputHolds are decoded; the rest unpack as
        // holdOf packed them: note in bits 0 to 6, channel 7 to 10, source 11 to 18.
        if ((h & ~((1u << 24) - 1)) != Sustain::kInputHolds) continue;
        const auto note = static_cast<std::uint8_t>(h & 0x7F);
        const auto channel = static_cast<std::uint8_t>((h >> 7) & 0x0F);
        const auto source = static_cast<std::uint8_t>((h >> 11) & 0xFF);
        if (source >= kSources) continue;
        State& s = entry(source, channel, note);
        // Entries struck again or released since are no longer Sustained and are skipped.
        if (s != State::Sustained) continue;
        s = State::Up;
        dropHolder(note, out);
    }
}

void InputNotes::liftPedal(Sustain::Pedal pedal, Sustain& sustain, InputNoteSink& out) {
    endHeldBack(sustain.lift(pedal), out);
}

void InputNotes::releaseSource(std::uint8_t source, Sustain& sustain, InputNoteSink& out) {
    // Pedals go up first, so entries they held back return to Up through endHeldBack before the
    // sweep.
    for (std::uint8_t ch = 0; ch < kChannels; ++ch) liftPedal(pedalOf(source, ch), sustain, out);
    for (std::uint8_t ch = 0; ch < kChannels; ++ch)
        for (unsigned n = 0; n < 128; ++n) {
            const auto note = static_cast<std::uint8_t>(n);
            State& s = entry(source, ch, note);
            if (s == State::Up) continue;
            if (s == State::Held) {
                --down_[note];
                out.keyChanged(note);
                out.keyUp(note);
            } else {
                // A Sustained entry left after the lifts has its hold dropped from Sustain.
                sustain.forget(holdOf(source, ch, note));
            }
            s = State::Up;
            dropHolder(note, out);
        }
}

void InputNotes::releaseAll(Sustain& sustain, InputNoteSink& out) {
    for (std::uint8_t source = 0; source < kSources; ++source) releaseSource(source, sustain, out);
}

void InputNotes::resetControllers(InputNoteSink& out) {
    // With no controller change passed on since the last reset, nothing is sent, so repeated
    // releases stay silent.
    if (!controllersTouched_) return;
    controllersTouched_ = false;
    // The pedals an input passed on (sostenuto, hold 2) go up first: a reset of the
    // controllers alone leaves the notes they hold sounding.
    out.control(kSostenuto, 0);
    out.control(kHold2, 0);
    out.control(kResetControllers, 0);
    out.control(kVolume, 100);
    out.control(kPan, 64);
    out.pitchBend(kBendCentre);
}

}  // namespace varnel::keyboard
