#!/usr/bin/env bash
# Runs a command while the system's default SoundFont (/usr/share/sounds/sf2/default-GM.sf2)
# is another file, or is missing, in a mount namespace of its own: nothing changes for the
# rest of the machine. Needs the right to make one (root); without it, exits 77 (skipped).
#
#   tools/with-default-soundfont.sh FONT|none COMMAND [ARGS...]
#
# e.g. with FluidR3 as the default:
#   tools/with-default-soundfont.sh /usr/share/sounds/sf2/FluidR3_GM.sf2 build/tests/varnel-synth-tests
set -euo pipefail

font=${1:?FONT or none}
shift
[ $# -gt 0 ] || { echo "usage: $0 FONT|none COMMAND [ARGS...]" >&2; exit 2; }
folder=/usr/share/sounds/sf2
[ "$font" = none ] || font=$(readlink -f "$font")

[ -d "$folder" ] || { echo "with-default-soundfont.sh: $folder is missing" >&2; exit 1; }

# The real folder is mounted at `real`; a folder of links into it, default-GM.sf2 left out
# or pointing at FONT, then takes the real one's place.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/real" "$scratch/view"
# Tried once on its own first (in a namespace that ends with it), so that a machine or a
# container where it is not allowed skips rather than fails.
if ! unshare -m --propagation private mount --bind "$folder" "$scratch/real" 2>/dev/null; then
    echo "with-default-soundfont.sh: no private mount may be made here (needs root): skipped" >&2
    exit 77
fi
unshare -m --propagation private bash -c '
    set -e
    folder=$1 font=$2 real=$3 view=$4
    shift 4
    mount --bind "$folder" "$real"
    for f in "$real"/*; do
        name=$(basename "$f")
        [ "$name" = default-GM.sf2 ] || ln -s "$real/$name" "$view/$name"
    done
    case "$font" in
    none) ;;
    "$folder"/*) ln -s "$real/${font#"$folder"/}" "$view/default-GM.sf2" ;;
    *) ln -s "$font" "$view/default-GM.sf2" ;;
    esac
    mount --bind "$view" "$folder"
    exec "$@"' _ "$folder" "$font" "$scratch/real" "$scratch/view" "$@"
