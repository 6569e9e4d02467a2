#!/usr/bin/env bash
# Shared set-up of ./run and ./test: installs the Debian packages that are missing,
# configures the build once and builds what changed. Quick when nothing did.
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/packages.sh
source "$VARNEL_ROOT/tools/packages.sh"
VARNEL_BUILD=${VARNEL_BUILD:-$VARNEL_ROOT/build}

VARNEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libfontconfig-dev libx11-dev libxcb-xkb-dev
  # JACK 2 (the server and its library) in the same command as RtMidi's headers, which
  # would otherwise pull JACK 1's, which JACK 2 replaces, taking RtMidi's headers with it.
  libjack-jackd2-dev jackd2
  libfluidsynth-dev librtmidi-dev libasound2-dev libpulse-dev libsndfile1-dev zlib1g-dev libicu-dev libgif-dev
  timgm6mb-soundfont
  fonts-arphic-uming fonts-arphic-ukai fonts-dejavu-core python3-fonttools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils trayer
  xfce4-panel xfconf dbus
  desktop-file-utils appstream
  pulseaudio pulseaudio-utils libasound2-plugins
  python3-mido python3-numpy
)

varnel_build() {
  if [ ! -f "$VARNEL_BUILD/build.ninja" ]; then
    # VARNEL_CMAKE_ARGS (an array): more settings for another kind of build (tools/sanitize.sh).
    cmake -S "$VARNEL_ROOT" -B "$VARNEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      ${VARNEL_CMAKE_ARGS[@]+"${VARNEL_CMAKE_ARGS[@]}"}
  fi
  cmake --build "$VARNEL_BUILD" -j"$(nproc)"
}

varnel_install_missing "${VARNEL_PACKAGES[@]}"
# VARNEL_SETUP_ONLY=1: the packages only; the caller builds what it needs.
[ -n "${VARNEL_SETUP_ONLY:-}" ] || varnel_build
