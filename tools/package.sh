#!/usr/bin/env bash
# Builds the Debian package of the keyboard and checks it:
#
#   tools/package.sh            ->  varnel-keyboard_<version>_<arch>.deb in the top folder
#   sudo apt-get install ./varnel-keyboard_*.deb
#
# A Release build with Debian's hardening flags in its own folder ($VARNEL_PACKAGE_BUILD,
# default build-package), without tests or benchmarks, so it is quick. Installs what it
# needs when missing. Then checks what it made: nothing in the package lies under a build
# or source path, the desktop entry and the AppStream data validate, and lintian finds no
# error (its warnings are printed).
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VARNEL_PACKAGE_BUILD:-$VARNEL_ROOT/build-package}
case "$BUILD" in /*) ;; *) BUILD=$PWD/$BUILD ;; esac

# shellcheck source=tools/packages.sh
source "$VARNEL_ROOT/tools/packages.sh"
varnel_install_missing \
  g++ cmake ninja-build pkg-config file \
  qt6-base-dev libjack-jackd2-dev libfluidsynth-dev librtmidi-dev libasound2-dev zlib1g-dev libicu-dev libgif-dev \
  fonts-arphic-uming fonts-arphic-ukai fonts-dejavu-core python3-fonttools \
  dpkg-dev lintian desktop-file-utils appstream

# Debian's build flags (hardening included); the prefix map keeps source paths out of the
# program.
cd "$VARNEL_ROOT"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$VARNEL_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF -DVARNEL_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
rm -f "$BUILD"/varnel-keyboard_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null) || { cat "$BUILD/_CPack_Packages/"*/DEB/*.log >&2 2>/dev/null; exit 1; }
shopt -s nullglob
debs=("$BUILD"/varnel-keyboard_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package.sh: cpack made ${#debs[@]} packages" >&2; exit 1; }
deb=$VARNEL_ROOT/$(basename "${debs[0]}")
rm -f "$VARNEL_ROOT"/varnel-keyboard_*.deb
cp "${debs[0]}" "$deb"

failed=0
problem() {
  echo "package.sh: $*" >&2
  failed=1
}

# Every file under /usr, none under (or naming) a build or source path.
listing=$(dpkg-deb -c "$deb")
if grep -v -E ' \./(usr(/.*)?)?$' <<<"$listing"; then problem "files outside /usr (above)"; fi
if grep -F -e "$BUILD" -e "$VARNEL_ROOT" <<<"$listing"; then problem "files under a build path (above)"; fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
if grep -r -l -F -e "$BUILD" -e "$VARNEL_ROOT" "$tree"; then
  problem "files that name the build or source folder (above)"
fi
desktop-file-validate "$tree/usr/share/applications/varnel-keyboard.desktop" || problem "desktop-file-validate failed"
appstreamcli validate --no-net "$tree/usr/share/metainfo/"*.metainfo.xml || problem "appstreamcli validate failed"
# The AppStream data together with the menu entry and icons it names.
appstreamcli validate-tree --no-net "$tree" || problem "appstreamcli validate-tree failed"

echo "lintian:"
lintian_out=$(lintian --allow-root --display-info --pedantic "$deb" 2>&1 || true)
echo "${lintian_out:-  (nothing)}"
if grep -q '^E: ' <<<"$lintian_out"; then problem "lintian found errors"; fi

echo "Depends:    $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$failed" -eq 0 ] || exit 1
echo "Package: $deb"
echo "Install it with: sudo apt-get install $deb"
