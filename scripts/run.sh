#!/usr/bin/env bash
# Set-up if needed, build and start ondrel on the simulated desktop, with the simulated Notes and
# the screen server; ondrel prints the address of the page that shows the screen:
#   Open http://127.0.0.1:PORT/?token=…
# Arguments go to ondrel:
#   --screen-port PORT   the page's port on 127.0.0.1 (default 0: any free port)
#   --notes-store PATH   let the simulated Notes open this NoteStore.sqlite (read-only unless
#                        Notes made it) instead of its own library (the demo one on first start)
#   --no-screen          no screen server
# Nothing needs a display: open the address in any browser on this machine (or through an SSH
# tunnel to 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ondrel
exec build/default/src/ondrel "$@"
