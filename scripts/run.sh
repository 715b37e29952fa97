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
# Keys: the session's Secret Service when there is one; else ondrel starts its own keyring under
# the Ondrel home and asks here, on the terminal, for its passphrase (or reads the file named by
# ONDREL_KEYRING_PASSPHRASE_FILE). ondrel runs in the foreground so that it can ask.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target ondrel
exec build/default/src/ondrel "$@"
