#!/usr/bin/env bash
# Set-up if needed, build and start the ondrel executable on the simulated desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ondrel
exec build/default/src/ondrel "$@"
