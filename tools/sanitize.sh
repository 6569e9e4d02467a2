#!/usr/bin/env bash
# Builds everything with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer in
# its own folder ($VARNEL_SANITIZE_BUILD, default build-sanitize) and runs the whole test
# suite there. Any report fails the run, also one from a program a test starts and whose
# exit status it does not look at: every report goes to a file, and the files are shown
# at the end.
#
#   tools/sanitize.sh [ctest arguments]      e.g. tools/sanitize.sh -R Greeting
set -euo pipefail

VARNEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VARNEL_BUILD=${VARNEL_SANITIZE_BUILD:-$VARNEL_ROOT/build-sanitize}
case "$VARNEL_BUILD" in /*) ;; *) VARNEL_BUILD=$PWD/$VARNEL_BUILD ;; esac

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
VARNEL_CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DVARNEL_BENCH=OFF
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags")

reports=$VARNEL_BUILD/sanitizer-reports
mkdir -p "$reports"
rm -f "$reports"/*
# Reports from the build's own programs (the picture generator, test discovery) count too.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1"\
":strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$VARNEL_ROOT/tools/sanitize.supp:print_suppressions=0"

# shellcheck source=tools/setup.sh
source "$VARNEL_ROOT/tools/setup.sh"
status=0
ctest --test-dir "$VARNEL_BUILD" --output-on-failure -j"$(nproc)" "$@" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitize.sh: ${#found[@]} sanitizer report(s):" >&2
  for f in "${found[@]}"; do
    echo "==== $f" >&2
    cat "$f" >&2
  done
  exit 1
fi
[ "$status" -eq 0 ] && echo "sanitize.sh: the whole suite passed with no sanitizer report"
exit "$status"
