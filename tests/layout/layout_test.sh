#!/usr/bin/env bash
# The rules of the source tree that the compiler does not check:
# - the root of src/sound/ includes no FluidSynth, PulseAudio, ALSA, JACK, RtMidi or libsndfile header, so
#   that the virtual-time tests and the fuzzers link it without a sound library;
# - the subsystems include no Qt.
set -uo pipefail
src=${1:?usage: layout_test.sh SRC_DIR}
failed=0

hits=$(grep -nE '^\s*#\s*include\s*[<"](fluidsynth|pulse/|alsa/|jack/|RtMidi|rtmidi/|sndfile)' "$src"/sound/*.h "$src"/sound/*.cpp)
if [ -n "$hits" ]; then
  echo "The root of src/sound/ includes a sound library; such code belongs in sound/output, sound/synth" \
    "or sound/devices:"
  echo "$hits"
  failed=1
fi

hits=$(grep -rnE '^\s*#\s*include\s*<Q' "$src"/app "$src"/shell "$src"/keyboard "$src"/songs "$src"/playback \
  "$src"/volume "$src"/decorations "$src"/registry "$src"/sound)
if [ -n "$hits" ]; then
  echo "A subsystem includes Qt; only src/platform/qt and main.cpp may:"
  echo "$hits"
  failed=1
fi
exit "$failed"
