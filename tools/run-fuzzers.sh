#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them in turn for a while.
#
#   tools/run-fuzzers.sh [seconds-per-target]      (default 60)
#
# VARNEL_FUZZ_TARGETS="ini_fuzzer ..." runs only those targets.
#
# Installs clang and its sanitizer runtimes when they are missing. The build goes to
# $VARNEL_FUZZ_BUILD (default build-fuzz at the top of the repository). Each target works on a copy of its seeds in the build directory, so the
# inputs it finds stay there and the committed seeds stay small; the reproducers under
# fuzz/regressions/<target>/ are replayed with them every time. One fuzzer runs at a time,
# on one core. Exits non-zero when a target crashed or failed a check; the input that did
# it is saved in the build directory's artifacts/<target>/.
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_PER_TARGET=${1:-60}
BUILD=${VARNEL_FUZZ_BUILD:-$VARNEL_ROOT/build-fuzz}
case "$BUILD" in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
ALL_TARGETS="song_text_fuzzer midi_export_fuzzer midi_import_fuzzer ini_fuzzer gzip_fuzzer smf_reader_fuzzer"
ALL_TARGETS+=" midi_byte_parser_fuzzer input_notes_fuzzer"
read -r -a TARGETS <<<"${VARNEL_FUZZ_TARGETS:-$ALL_TARGETS}"

if ! [[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi
# shellcheck source=tools/packages.sh
source "$VARNEL_ROOT/tools/packages.sh"
varnel_install_missing clang libclang-rt-14-dev cmake ninja-build

# Other builds share the machine: one at a time.
flock /tmp/varnel-build.lock bash -c '
  set -e
  if [ ! -f "$2/build.ninja" ]; then
    cmake -S "$1/fuzz" -B "$2" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$2"
' _ "$VARNEL_ROOT" "$BUILD"

failed=0
for target in "${TARGETS[@]}"; do
  corpus=$BUILD/corpus/$target
  artifacts=$BUILD/artifacts/$target
  log=$BUILD/logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp -n "$VARNEL_ROOT/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  extra=()
  regressions=$VARNEL_ROOT/fuzz/regressions/$target
  [ -d "$regressions" ] && extra+=("$regressions")
  dict=$VARNEL_ROOT/fuzz/$target.dict
  dictArg=()
  [ -f "$dict" ] && dictArg=(-dict="$dict")

  before=$(find "$artifacts" -type f | wc -l)
  start=$(date +%s)
  rc=0
  # The first directory receives the new inputs; the regressions are only read.
  "$BUILD/$target" "${dictArg[@]}" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${extra[@]}" >"$log" 2>&1 || rc=$?
  elapsed=$(( $(date +%s) - start ))
  found=$(( $(find "$artifacts" -type f | wc -l) - before ))

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  crashes=$found
  [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  printf '%-20s %s runs in %ss (%s/s), %s, crashes: %d\n' \
    "$target" "${runs:-?}" "$elapsed" "${speed:-?}" "${cov:-cov: ?}" "$crashes"
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "  exit status $rc; log: $log" >&2
    grep -m 5 -E 'ERROR: |check failed|runtime error|Test unit written' "$log" | sed 's/^/  /' >&2 || true
  fi
done
exit "$failed"
