#!/usr/bin/env bash
# Starts the executable in a throw-away home, waits for its "Ondrel started" line (by then the
# termination signals are taken by its signal thread), sends the signals given and checks that
# the process ends the way it should.
#   stops_on_signal_test.sh <ondrel> clean TERM        one signal: normal termination, exit 0
#   stops_on_signal_test.sh <ondrel> any TERM INT      a second signal during shutdown ends it too
#   stops_on_signal_test.sh <ondrel> stuck TERM INT    shutdown is held up by a Notes store that
#       never answers (a named pipe that nobody writes); the second signal, sent once termination
#       has begun, ends the process at once with the status of that signal
set -u
executable=$1 expect=$2
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

ready="Ondrel started"
options=()
if [[ $expect == stuck ]]; then
  # The pipe stands in the granted Notes folder; the simulated Notes keeps its library elsewhere
  # (an empty store it opens read-only), and no screen is needed.
  store="$home/Library/Group Containers/group.com.apple.notes"
  mkdir -p "$store" && mkfifo "$store/NoteStore.sqlite" && : > "$home/simulated-notes.sqlite" ||
    exit 1
  options=(--no-screen --notes-store "$home/simulated-notes.sqlite")
  # A later launch: the first-run setup was finished before, so the services start at once, and
  # the Notes folder granted then is the one holding the pipe, so the application's own store
  # reads block in it (shutdown then waits for them as long as it allows).
  grant=$(printf 'ondrel.folder-grant.v1\n%s' "$store" | base64 -w0)
  mkdir -p "$home/Library/Preferences" &&
    printf '{"permissionsSetupCompleted":{"type":"bool","value":true},%s}\n' \
      "\"notesDatabaseAccessBookmark\":{\"type\":\"data\",\"value\":\"$grant\"}" \
      > "$home/Library/Preferences/com.ondrel.Ondrel.json" || exit 1
  # The start-up check of the store is on its way once the services have started.
  ready="Services started"
fi

# Reads the output up to a line containing $1; false when the output ends first.
read_until() {
  local line
  while IFS= read -r line <&3; do
    printf '%s\n' "$line"
    [[ $line == *"$1"* ]] && return 0
  done
  return 1
}

exec 3< <(ONDREL_HOME="$home" exec "$executable" "${options[@]}" 2>&1)
pid=$!
read_until "$ready" || { echo "no line: $ready"; exit 1; }
if [[ $expect == stuck ]]; then
  kill -"$1" "$pid"
  shift
  read_until "Terminating" || { echo "no termination line"; exit 1; }
fi
for signal in "$@"; do kill -"$signal" "$pid"; done
# The rest of the output, until the process closes it by ending.
while IFS= read -r line <&3; do printf '%s\n' "$line"; done
wait "$pid"
status=$?
echo "exit status $status"
case $expect in
  clean) [[ $status == 0 ]] && echo exited-cleanly ;;
  # Either shutdown finished first, or the second signal ended it.
  any) [[ $status == 0 || $status == 130 || $status == 143 ]] && echo exited-cleanly ;;
  stuck) [[ $status == $((128 + $(kill -l "$1"))) ]] && echo ended-by-the-second-signal ;;
esac
