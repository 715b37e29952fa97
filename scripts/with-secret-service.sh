#!/usr/bin/env bash
# Runs a command with a private D-Bus session and an unlocked Secret Service (gnome-keyring), so
# the keychain tests talk to a real one. The keyring lives in a throw-away folder that is removed
# afterwards. When a service was started, ONDREL_REQUIRE_SECRET_SERVICE=1 is exported so that the
# tests fail instead of skipping should they not reach it. Without dbus-run-session or
# gnome-keyring-daemon the command runs as it is and those tests skip.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
if [ -n "${ONDREL_SECRET_SERVICE_READY:-}" ] || ! command -v dbus-run-session >/dev/null \
   || ! command -v gnome-keyring-daemon >/dev/null; then
  exec "$@"
fi
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-keyring.XXXXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
status=0
# No exec: the trap must still run to remove the keyring folder.
dbus-run-session -- bash -c '
  set -u
  export HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
  export XDG_RUNTIME_DIR="$1/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # No display: nothing may try to show a prompt.
  unset DISPLAY WAYLAND_DISPLAY
  # An empty password (a bare line feed: with no line at all the daemon creates no keyring) on
  # standard input creates and unlocks the login keyring of this home, which becomes the default
  # collection; the daemon runs in the background until the session bus goes away.
  printf "\\n" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1 \
    || true
  for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
         org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null \
         | grep -q "/collection/"; then
      export ONDREL_SECRET_SERVICE_READY=1 ONDREL_REQUIRE_SECRET_SERVICE=1
      break
    fi
    sleep 0.1
  done
  if [ -z "${ONDREL_SECRET_SERVICE_READY:-}" ]; then
    echo "with-secret-service: no unlocked default keyring; the keychain tests will skip" >&2
  fi
  shift
  exec "$@"' _ "$keyring_home" "$@" || status=$?
exit "$status"
