#!/usr/bin/env bash
# Builds the libFuzzer targets and runs one for a while:
#   scripts/fuzz.sh <target> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$1"
mkdir -p "build/fuzz/corpus/$1"
"build/fuzz/fuzz/$1" -max_total_time="${2:-60}" -rss_limit_mb=2048 "build/fuzz/corpus/$1"
