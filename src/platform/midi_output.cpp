/*
 * Wraps a MidiBackend so that the keyboard sends only well-formed messages on channel kChannel.
 * Each send method drops its message while no device is open or when a value is outside the MIDI
 * range. The shared state is open_, device_, openId_, program_ and sustained_. Opening a device
 * always closes the previous one first, which lets a held sustain pedal up. The remembered program
 * is then sent to the newly opened device. Program names come from the General MIDI table below,
 * which is indexed from 0.
 */
#include "platform/midi_output.h"

namespace varnel {

namespace {
// clang-format off
constexpr const char* kGeneralMidi[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};
// clang-format on
}  // namespace

// Any number outside 0 to 127 gives an empty string, so a bad program never reads past the table.
const char* generalMidiName(int program) { return (program >= 0 && program < 128) ? kGeneralMidi[program] : ""; }

int MidiOutput::midiDeviceCount() { return backend_.deviceCount(); }

std::string MidiOutput::midiDeviceName(int index) { return backend_.deviceName(index); }

std::string MidiOutput::midiDeviceId(int index) { return backend_.deviceId(index); }

bool MidiOutput::midiOpenId(const std::string& id) {
    // Closing before the search means that an id that is no longer listed leaves the output
    // closed, not still on the old device.
    if (open_) midiClose();
    // Listed afresh: the index of a device changes when another is plugged in or out.
    const int count = backend_.deviceCount();
    for (int i = 0; i < count; ++i)
        if (backend_.deviceId(i) == id) {
            midiOpen(i);
            // midiOpen can fail inside backend_.open, so open_ is returned rather than true.
            return open_;
        }
    return false;
}

void MidiOutput::midiOpen(int index) {
    if (open_) midiClose();
    // A bad index or a refusing backend returns here with the output closed, because any previous
    // device was already closed above.
    if (index < 0 || index >= backend_.deviceCount() || !backend_.open(index)) return;
    open_ = true;
    device_ = index;
    // The id is taken now, so openDeviceId still names this device after other devices are plugged
    // in and the indices shift.
    openId_ = backend_.deviceId(index);
    // A freshly opened device starts with the instrument last selected.
    if (program_ >= 0 && program_ <= 127) backend_.programChange(kChannel, static_cast<std::uint8_t>(program_));
}

void MidiOutput::midiClose() {
    if (!open_) return;
    if (sustained_) backend_.controlChange(kChannel, kSustainPedal, 0);
    // Reset even when nothing was sent, so the next device starts with the pedal counted as up.
    sustained_ = false;
    backend_.close();
    open_ = false;
    device_ = -1;
    openId_.clear();
}

void MidiOutput::midiSetInstrument(int program) {
    // Stored even while closed, so that the next midiOpen sends it.
    program_ = program;
    // A number outside 0 to 127 (a song file can carry one) is remembered but not sent:
    // the device keeps the instrument it had.
    if (open_ && program >= 0 && program <= 127) backend_.programChange(kChannel, static_cast<std::uint8_t>(program));
}

// For example, k = 1 gives program 0, "Acoustic Grand Piano", and k = 128 gives program 127; k = 0
// gives "".
std::string MidiOutput::midiInstrumentName(int k) const { return generalMidiName(k - 1); }

void MidiOutput::midiNoteOn(std::uint8_t note, std::uint8_t velocity) {
    // A velocity of 0 is refused because on the wire a note-on with velocity 0 would act as a
    // note-off.
    if (!open_ || note > 127 || velocity == 0 || velocity > 127) return;
    backend_.noteOn(kChannel, note, velocity);
}

void MidiOutput::midiNoteOff(std::uint8_t note) {
    if (!open_ || note > 127) return;
    backend_.noteOff(kChannel, note);
}

void MidiOutput::midiControl(std::uint8_t controller, std::uint8_t value) {
    if (!open_ || controller > 127 || value > 127) return;
    // sustained_ changes only when the message was actually sent. For example, a value of 63
    // clears it and 64 sets it, so midiClose knows whether to send the pedal up.
    backend_.controlChange(kChannel, controller, value);
    // A pedal is down from 64 up, as General MIDI reads it.
    if (controller == kSustainPedal) sustained_ = value >= 64;
}


void MidiOutput::midiPitchBend(std::uint16_t value) {
    // 16383 is the largest value that fits in two 7-bit data bytes.
    if (!open_ || value > 16383) return;
    backend_.pitchBend(kChannel, value);
}

void MidiOutput::midiChannelPressure(std::uint8_t value) {
    if (!open_ || value > 127) return;
    backend_.channelPressure(kChannel, value);
}

void MidiOutput::midiKeyPressure(std::uint8_t note, std::uint8_t value) {
    if (!open_ || note > 127 || value > 127) return;
    backend_.keyPressure(kChannel, note, value);
}

}  // namespace varnel
