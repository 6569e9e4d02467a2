#!/usr/bin/env bash
# Writes the MIDI files that the import is tried with, each by a program that is not ours:
# Debian's abc2midi (package abcmidi) and mido (package python3-mido, with Debian's own
# /usr/bin/python3). Run by hand when a fixture is to change; the files are committed.
set -euo pipefail
cd "$(dirname "$0")"

# A C-major scale, C D E F G A B C in quarter notes: format 0, 480 ticks per quarter,
# tempo, time and key signatures and text events, note-offs as 0x80.
abc2midi scale.abc -o abc2midi-scale.mid >/dev/null

/usr/bin/python3 - <<'PY'
import mido

def notes(track, ticks):
    # Note-on with velocity 64, released by a note-on of velocity 0 after `ticks`: the same
    # events our export writes, in mido's own encoding.
    for n in (60, 62, 64):
        track.append(mido.Message('note_on', note=n, velocity=64, time=0))
        track.append(mido.Message('note_on', note=n, velocity=0, time=ticks))

# Format 1 with one track is our export's layout to the byte (mido writes running status
# too); format 0 is not: its header differs.
for kind, name in ((0, 'mido-format0.mid'), (1, 'mido-format1.mid')):
    f = mido.MidiFile(type=kind, ticks_per_beat=48)
    t = mido.MidiTrack()
    f.tracks.append(t)
    notes(t, 24)
    f.save(name)

# One track with a program change and note-offs (0x80), as most programs write.
f = mido.MidiFile(type=1, ticks_per_beat=48)
t = mido.MidiTrack()
f.tracks.append(t)
t.append(mido.Message('program_change', program=4, time=0))
for n in (60, 62, 64):
    t.append(mido.Message('note_on', note=n, velocity=64, time=0))
    t.append(mido.Message('note_off', note=n, velocity=0, time=24))
f.save('mido-note-offs.mid')
PY
