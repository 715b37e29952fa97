#!/usr/bin/env bash
# Runs a command with a private D-Bus session and an unlocked Secret Service (gnome-keyring), so
# the keychain tests talk to a real one. The keyring lives in a throw-away home that is removed
# afterwards. When the service is up, ONDREL_REQUIRE_SECRET_SERVICE=1 is exported so that the
# tests fail instead of skipping should they not reach it. Without dbus-run-session or
# gnome-keyring-daemon the command runs as it is and those tests skip.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi
if [ -n "${ONDREL_SECRET_SERVICE_READY:-}" ] || ! command -v dbus-run-session >/dev/null \
   || ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-send >/dev/null; then
  exec "$@"
fi
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/ondrel-keyring.XXXXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
# The command itself gets the caller's folders back (its caches, its home); only the bus and the
# keyring daemon live in the throw-away home.
unset_names=() saved=()
for name in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR; do
  if [ -n "${!name+set}" ]; then saved+=("$name=${!name}"); else unset_names+=("-u" "$name"); fi
done
restore=("${unset_names[@]}" "${saved[@]}")
# Set before the bus starts: a daemon that the bus activates inherits the bus's environment, and
# must find this home too, never the user's own keyrings.
export HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_CONFIG_HOME="$keyring_home/config"
export XDG_CACHE_HOME="$keyring_home/cache" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: nothing may try to show a prompt.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
status=0
# No exec: the trap must still run to remove the keyring home.
dbus-run-session -- bash -c '
  # A bare line feed as the password (from no input at all the daemon creates no keyring) creates
  # and unlocks the login keyring, which becomes the default collection. The second call asks that
  # daemon to start its Secret Service on the bus.
  printf "\n" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1 \
    || true
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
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
  exec env "${@:2:$1}" "${@:$(($1 + 2))}"' _ "${#restore[@]}" "${restore[@]}" "$@" || status=$?
exit "$status"
