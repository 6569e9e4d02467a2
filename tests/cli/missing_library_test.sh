#!/usr/bin/env bash
# The synthesizer library, the sound server's client and the sound-file library are opened
# after the window is built. When one cannot be (not installed, or a broken file), the
# keyboard still starts: it says in one line on stderr what is missing (when it needed it
# to start), shows its usual warning when the sound could not be opened, and once that is
# answered the window is up; nothing crashes.
#
#   missing_library_test.sh <program> <library file> [<message on stderr>] [<synth_ready=…>]
set -euo pipefail
program=${1:?program}
library=${2:?library file}
message=${3:-}
ready=${4:-}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy, so that its settings are written here and not beside the build.
mkdir -p "$work/bin" "$work/libs" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$program" "$work/bin/varnel-keyboard"
# Found before the real one: a file that is no library at all.
echo "not a library" >"$work/libs/$library"

cat >"$work/session.sh" <<SESSION
set -u
env -u QT_QPA_PLATFORM LD_LIBRARY_PATH="$work/libs" HOME="$work/home" XDG_CONFIG_HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/run" VARNEL_ASSETS_DIR="$(dirname "$program")/assets" VARNEL_STARTUP_REPORT=exit \
    timeout 60 "$work/bin/varnel-keyboard" >"$work/out" 2>"$work/err" &
pid=\$!
# The warning comes before the window: answer it with Return until the window is up.
for _ in \$(seq 200); do
    grep -q shown_us "$work/err" 2>/dev/null && break
    kill -0 \$pid 2>/dev/null || break
    for window in \$(xdotool search --onlyvisible --class varnel-keyboard 2>/dev/null); do
        xdotool windowfocus --sync "\$window" key Return 2>/dev/null
    done
    sleep 0.3
done
wait \$pid
echo \$? >"$work/code"
SESSION
# A display of its own, its number chosen by the server itself: several of these tests and
# other display tests start at the same moment.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$work/xvfb.err" &
xvfb=$!
exec 3>&-
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: no virtual display: $(cat "$work/xvfb.err")" >&2; exit 1; }
DISPLAY=":$(head -1 "$work/display")" bash "$work/session.sh"
code=$(cat "$work/code")
err=$(cat "$work/err")
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
[ "$code" -eq 0 ] || fail "exit code $code (a crash, or the window never came up): $err"
grep -q 'varnel-startup shown_us=' <<<"$err" || fail "the window was not shown: $err"
[ -z "$ready" ] || grep -q "$ready" <<<"$err" || fail "no $ready in the report: $err"
[ -z "$message" ] || grep -qF "$message" <<<"$err" || fail "no message naming the missing library: $err"

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
