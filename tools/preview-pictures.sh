#!/bin/sh
# Draws the design pictures and shows how they come together.
#
#   tools/preview-pictures.sh <build-dir> [<out-dir>]
#
# Builds varnel-picgen in <build-dir> (an already configured build tree), draws every
# picture into <out-dir>/assets and writes:
#   <out-dir>/window.png          the whole window at 100 %, shaped by the outline
#   <out-dir>/window-pressed.png  every button pressed, a few keys down, the grilles lit,
#                                 the knobs at both ends of their travel
#   <out-dir>/sheet.png           every small picture at 400 %, named (needs ImageMagick)
# <out-dir> defaults to <build-dir>/preview. Set VARNEL_BUILD_LOCK to a lock file to have
# the build wait for other builds on a shared machine.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [<out-dir>]" >&2
    exit 2
fi
build=$1
out=${2:-$build/preview}

if [ -n "${VARNEL_BUILD_LOCK:-}" ]; then
    flock "$VARNEL_BUILD_LOCK" cmake --build "$build" --target varnel-picgen
else
    cmake --build "$build" --target varnel-picgen
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
QT_QPA_PLATFORM=offscreen "$build/varnel-picgen" "$out/assets" --preview "$out/window.png"

if command -v montage >/dev/null 2>&1; then
    # Nearest-neighbour scaling, so single pixels of the small pictures stay visible.
    cd "$out/assets"
    small=$(ls *.png *.gif | grep -v -e '^background\.png$' -e '^outline\.png$')
    # shellcheck disable=SC2086 # picture names have no spaces
    montage -label '%t' $small -filter point -resize 400% -tile 8x -geometry +8+8 \
        -background '#c8ccd4' -font DejaVu-Sans -pointsize 11 "$out/sheet.png"
    cd - >/dev/null
fi

echo "window:  $out/window.png"
echo "pressed: $out/window-pressed.png"
[ -f "$out/sheet.png" ] && echo "sheet:   $out/sheet.png"
exit 0
