#!/usr/bin/env bash
# Every user-defaults key and notification name of the settings model is spelled in exactly one
# non-test source file under src/ (its declaration); everything else reads it through the constant.
# Usage: scripts/check-settings-keys.sh [source root]   (exit 1 and a list of offenders otherwise)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

declarations=(src/preferences/AppSettings.h src/platform/desktop/SoftwareUpdater.h)
# `constexpr const char* kName = "value";`, the value possibly on the next line.
mapfile -t keys < <(
  for file in "${declarations[@]}"; do
    tr '\n' ' ' <"$file" | grep -oE 'constexpr const char\* k[A-Za-z0-9]+ *= *"[^"]+"' |
      sed -E 's/.*"([^"]+)"/\1/'
  done | sort -u)

if ((${#keys[@]} < 50)); then
  echo "found only ${#keys[@]} keys in ${declarations[*]}: the declaration pattern changed?" >&2
  exit 1
fi

status=0
for key in "${keys[@]}"; do
  files=$(grep -rlF --include='*.h' --include='*.cpp' --exclude='*_test.cpp' -- "\"$key\"" src | sort)
  count=$(printf '%s' "$files" | grep -c . || true)
  if [[ "$count" != 1 ]]; then
    echo "\"$key\" is spelled in $count non-test files:" ${files:-none} >&2
    status=1
  fi
done
((status == 0)) && echo "${#keys[@]} keys, each spelled in one non-test source file"
exit $status
