#!/usr/bin/env bash
# Set-up if needed, configure, build and run every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan|tsan  the same under AddressSanitizer or ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh
# ONDREL_CONFIGURE_ARGS: more cache settings for the configure step (.ci/run gives some).
cmake --preset "$preset" ${ONDREL_CONFIGURE_ARGS:-} >/dev/null
cmake --build --preset "$preset"
if [ "$preset" = asan ]; then
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp ${LSAN_OPTIONS:-}"
fi
if [ "$preset" = tsan ]; then
  export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 ${TSAN_OPTIONS:-}"
fi
# Readable sanitizer reports when the matching symbolizer is installed (package llvm-16).
if [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
  export TSAN_OPTIONS="external_symbolizer_path=/usr/lib/llvm-16/bin/llvm-symbolizer ${TSAN_OPTIONS:-}"
fi
# Tests that wait on their peers (a browser for the page, a server for its answer, a deadline of
# real time) leave a core idle that another test then uses: three tests to a core in the default
# build (at most six more than there are cores), one more than there are cores under the
# sanitizers, whose processes are heavier. On 2 cores (a fresh clone, CI's machine) the default
# suite took 264 s six at a time and 293 s three at a time; even at six its cores were busy only
# 59 % of the time.
cores="$(nproc)"
jobs=$(( cores + 1 ))
if [ "$preset" = default ]; then
  jobs=$(( cores * 3 ))
  if [ "$jobs" -gt $(( cores + 6 )) ]; then jobs=$(( cores + 6 )); fi
fi
scripts/with-secret-service.sh ctest --preset "$preset" -j"$jobs"
