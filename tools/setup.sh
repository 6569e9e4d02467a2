#!/usr/bin/env bash
# Shared set-up of ./run and ./test: installs the Debian packages that are missing,
# configures the build once and builds what changed. Quick when nothing did.
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VARNEL_BUILD=${VARNEL_BUILD:-$VARNEL_ROOT/build}

VARNEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins
  libfluidsynth-dev librtmidi-dev libasound2-dev zlib1g-dev libicu-dev
  timgm6mb-soundfont
  fonts-arphic-uming fonts-arphic-ukai fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool
  pulseaudio pulseaudio-utils libasound2-plugins
  python3-mido
)

varnel_missing_packages() {
  local p missing=()
  for p in "${VARNEL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

varnel_install_packages() {
  local missing
  missing=$(varnel_missing_packages)
  [ -z "$missing" ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! "${sudo[@]}" apt-get install -y --no-install-recommends $missing; then
    "${sudo[@]}" apt-get update
    # shellcheck disable=SC2086
    "${sudo[@]}" apt-get install -y --no-install-recommends $missing
  fi
}

varnel_build() {
  if [ ! -f "$VARNEL_BUILD/build.ninja" ]; then
    cmake -S "$VARNEL_ROOT" -B "$VARNEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$VARNEL_BUILD" -j"$(nproc)"
}

varnel_install_packages
varnel_build
