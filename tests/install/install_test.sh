#!/usr/bin/env bash
# `cmake --install` into a scratch folder: the installed tree has everything a desktop needs,
# its menu entry and AppStream data validate, and the installed program, moved elsewhere and
# started through a link from yet another folder, finds its own pictures, never the build's.
#
#   install_test.sh <build folder> <project version>
set -euo pipefail

build=${1:?build folder}
version=${2:?version}
work=$(mktemp -d)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export VARNEL_PULSE_DIR="$work/pulse"
trap '"$repo/tools/private-pulseaudio.sh" stop >/dev/null 2>&1; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in desktop-file-validate appstreamcli readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup.sh installs it)"
done

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$work/stage" cmake --install "$build" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
root="$work/stage$prefix"
[ -x "$root/bin/varnel-keyboard" ] || fail "no bin/varnel-keyboard under $prefix"

# Nothing lands outside the prefix.
outside=$(find "$work/stage" -not -type d -not -path "$root/*")
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# The pictures and the captions font: exactly the ones the build made, and nothing else.
diff <(cd "$build/assets" && find . -type f \( -name '*.png' -o -name '*.gif' -o -name '*.ttf' \) | sort) \
    <(cd "$root/share/varnel-keyboard" && find . -type f | sort) >"$work/pictures.diff" ||
    fail "installed pictures differ from the build's (< build, > installed): $(cat "$work/pictures.diff")"

# hicolor icons at each size, really that size.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
for size in 32 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/varnel-keyboard.png"
    [ -f "$icon" ] || fail "no ${size}px icon"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "the ${size}px icon is $(png_size "$icon")"
done

# The menu entry: valid, starts the installed program, shows the installed icon, and claims
# the window class the program's windows carry.
desktop="$root/share/applications/varnel-keyboard.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = varnel-keyboard ] || fail "Exec=$(entry Exec)"
[ "$(entry Icon)" = varnel-keyboard ] || fail "Icon=$(entry Icon)"
[ "$(entry StartupWMClass)" = varnel-keyboard ] || fail "StartupWMClass=$(entry StartupWMClass)"
[ "$(entry Categories)" = "AudioVideo;Audio;Music;" ] || fail "Categories=$(entry Categories)"
[ -n "$(entry 'Name\[zh_CN\]')" ] || fail "no Chinese name"

metainfo="$root/share/metainfo/org.example.varnel.keyboard.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$work/appstream.log")"
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the newest release in the metainfo is $newest, the program is $version"
grep -q '<launchable type="desktop-id">varnel-keyboard.desktop</launchable>' "$metainfo" ||
    fail "the metainfo launches another entry"

# The package: Qt's translations among what it needs; no tray host recommended (apt would
# install one on desktops where nothing starts it).
cpack_value() { sed -n "s/^set(CPACK_DEBIAN_PACKAGE_$1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"; }
grep -q 'qt6-translations-l10n' <<<"$(cpack_value DEPENDS)" ||
    fail "the package does not depend on Qt's translations: $(cpack_value DEPENDS)"
recommends=$(cpack_value RECOMMENDS)
[ -n "$recommends" ] || fail "no recommends found in $build/CPackConfig.cmake"
! grep -qE 'trayer|panel|plasma|cinnamon|appindicator' <<<"$recommends" || fail "the package recommends a tray host: $recommends"

[ -f "$root/share/man/man1/varnel-keyboard.1.gz" ] || fail "no manual page"
[ -f "$root/share/doc/varnel-keyboard/copyright" ] || fail "no copyright file"

# The program carries no search path into the build.
if readelf -d "$root/bin/varnel-keyboard" | grep -E 'RPATH|RUNPATH' | grep -q -F "$build"; then
    fail "the installed program searches the build folder for libraries"
fi

# Moved elsewhere (a relocated prefix) and started through a link from an unrelated folder.
mv "$root" "$work/moved"
mkdir "$work/elsewhere" "$work/home"
ln -s "$work/moved/bin/varnel-keyboard" "$work/elsewhere/keyboard-link"
# A sound server of its own, playing into nothing: on a machine with no sound at all the
# master volume knob warns at start-up, and its message box would wait for a click.
pulse=$("$repo/tools/private-pulseaudio.sh" 2>/dev/null) || fail "the private sound server did not start"
run() {
    (cd "$work/elsewhere" && env -u VARNEL_ASSETS_DIR -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY \
        PULSE_SERVER="$pulse" HOME="$work/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/home" \
        VARNEL_AUDIO_DRIVER=file VARNEL_AUDIO_DEVICE=/dev/null VARNEL_STARTUP_REPORT=exit \
        timeout 60 ./keyboard-link) >"$work/run.out" 2>"$work/run.err"
}
run || fail "the installed program failed (exit $?): $(cat "$work/run.err")"
grep -q '^varnel-startup shown_us=' "$work/run.err" ||
    fail "the installed program never showed its window: $(cat "$work/run.err")"
if grep -q 'picture' "$work/run.err"; then fail "the installed program misses pictures: $(cat "$work/run.err")"; fi
[ -z "$(ls -A "$work/elsewhere" | grep -v -x keyboard-link)" ] ||
    fail "the program wrote into the current folder: $(ls -A "$work/elsewhere")"

# Take one installed picture away: the program must miss it there, so it never fell back on
# the build's pictures.
rm "$work/moved/share/varnel-keyboard/trayIcon.png"
run || true
grep -q "trayIcon\" is missing or unreadable in $work/moved/share/varnel-keyboard" "$work/run.err" ||
    fail "with an installed picture gone, the program did not say so: $(cat "$work/run.err")"
echo "installed tree complete; the moved program found its pictures"
