#!/usr/bin/env bash
# Set-up if needed, configure, build and run every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan|tsan  the same under AddressSanitizer or ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
scripts/with-secret-service.sh ctest --preset "$preset" -j"$(nproc)"
