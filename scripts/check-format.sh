#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says (clang-format 16).
#   scripts/check-format.sh [ROOT]     check; prints each file that differs
#   scripts/check-format.sh --fix      format the tree in place
set -euo pipefail
fix=0
if [ "${1:-}" = --fix ]; then fix=1; shift; fi
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"
formatter=clang-format-16
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is needed (package clang-format-16)"; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.h' 'src/*.cpp' \
  'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp' | grep -v '/node_modules/' || true)
if [ "$fix" = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n 20 "$formatter" -i
  exit 0
fi
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n 20 "$formatter" --dry-run 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "$unformatted"
  echo "check-format: $(echo "$unformatted" | wc -l) file(s) differ from .clang-format; run scripts/check-format.sh --fix"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
