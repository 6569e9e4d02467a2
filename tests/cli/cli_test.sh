#!/usr/bin/env bash
# The command line as a user meets it, with no display: --version and --help answer and
# end, anything else is refused by name, and without a display the program says so in
# words that hold for an installed program too.
#
#   cli_test.sh <program> <version>
set -euo pipefail
program=${1:?program}
version=${2:?version}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# Runs the program without any display; sets code, out and err.
run() {
    code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err" || code=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

run --version
[ "$code" -eq 0 ] || fail "--version: exit code $code"
[ "$out" = "varnel-keyboard $version" ] || fail "--version printed '$out'"

for option in --help -h; do
    run "$option"
    [ "$code" -eq 0 ] || fail "$option: exit code $code"
    grep -q '^Usage: varnel-keyboard' <<<"$out" || fail "$option: no usage line in '$out'"
    grep -q 'VARNEL_SOUNDFONT' <<<"$out" || fail "$option: the environment is not described"
    [ -z "$err" ] || fail "$option wrote to stderr: $err"
done

for option in --bogus -platform x; do
    run "$option"
    [ "$code" -eq 2 ] || fail "$option: exit code $code, expected 2"
    grep -q "unknown option '$option'" <<<"$err" || fail "$option: stderr '$err' does not name it"
    [ -z "$out" ] || fail "$option wrote to stdout: $out"
done

run
[ "$code" -eq 1 ] || fail "without a display: exit code $code, expected 1"
grep -q 'no display' <<<"$err" || fail "without a display: '$err'"
! grep -q '\./run\|xvfb' <<<"$err" || fail "without a display the program gives the source tree's advice: '$err'"

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
