#!/usr/bin/env bash
# Builds the sound and engine tests (varnel-synth-tests) with ThreadSanitizer in a folder of
# their own ($VARNEL_TSAN_BUILD, default build-tsan) and runs them. Any report fails the run:
# every report goes to a file, and the files are shown at the end. The system libraries are
# not built with it; tools/tsan.supp names the reports of theirs that are not races, each
# with its reason.
#
#   tools/sanitize-thread.sh [gtest arguments]      e.g. tools/sanitize-thread.sh --gtest_filter='SoundServer.*'
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VARNEL_BUILD=${VARNEL_TSAN_BUILD:-$VARNEL_ROOT/build-tsan}
case "$VARNEL_BUILD" in /*) ;; *) VARNEL_BUILD=$PWD/$VARNEL_BUILD ;; esac

# The packages only; this builds what it runs.
# shellcheck source=tools/setup.sh
VARNEL_SETUP_ONLY=1 source "$VARNEL_ROOT/tools/setup.sh"

flags="-fsanitize=thread -fno-omit-frame-pointer"
if [ ! -f "$VARNEL_BUILD/build.ninja" ]; then
  # Tests are listed when ctest runs, not by running the program while building.
  cmake -S "$VARNEL_ROOT" -B "$VARNEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" \
    -DVARNEL_BENCH=OFF "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
fi
cmake --build "$VARNEL_BUILD" -j"$(nproc)" --target varnel-synth-tests

reports=$VARNEL_BUILD/sanitizer-reports
mkdir -p "$reports"
rm -f "$reports"/*
export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:suppressions=$VARNEL_ROOT/tools/tsan.supp"
status=0
# Without address randomisation: ThreadSanitizer's fixed memory layout does not survive
# the wide randomisation of newer kernels.
setarch "$(uname -m)" -R "$VARNEL_BUILD/tests/varnel-synth-tests" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitize-thread.sh: ${#found[@]} ThreadSanitizer report file(s):" >&2
  for f in "${found[@]}"; do
    echo "==== $f" >&2
    cat "$f" >&2
  done
  exit 1
fi
[ "$status" -eq 0 ] && echo "sanitize-thread.sh: the sound and engine tests passed with no ThreadSanitizer report"
exit "$status"
