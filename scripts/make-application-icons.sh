#!/usr/bin/env bash
# Rebuilds the application icons of the simulated desktop (resources/ApplicationIcons/*.icns) from
# their drawings in scripts/application-icons/, one icon family per bundle identifier. Run it after
# changing a drawing and commit the result.
set -euo pipefail
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root_dir"
cmake --preset default >/dev/null
cmake --build --preset default -j3 --target ondrel_make_icns
mkdir -p resources/ApplicationIcons
for drawing in scripts/application-icons/*.svg; do
  identifier="$(basename "$drawing" .svg)"
  build/default/src/platform/ondrel_make_icns "$drawing" "resources/ApplicationIcons/$identifier.icns"
done
