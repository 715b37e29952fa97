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
# One test more than there are cores: tests that wait on their peers (a browser for the page, a
# server for its answer) leave a core idle that the next test then uses (on 2 cores the suite
# took 256 s instead of 336 s, the cores busy 97 % of the time instead of 83 %).
scripts/with-secret-service.sh ctest --preset "$preset" -j"$(( $(nproc) + 1 ))"
