#!/usr/bin/env bash
# Starts the executable in a throw-away home, waits for its "Ondrel started" line (by then the
# termination signals are taken by its signal thread), sends the signals given and checks that
# the process ends the way it should.
#   stops_on_signal_test.sh <ondrel> clean TERM        one signal: normal termination, exit 0
#   stops_on_signal_test.sh <ondrel> any TERM INT      a second signal during shutdown ends it too
set -u
executable=$1 expect=$2
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

exec 3< <(ONDREL_HOME="$home" exec "$executable" 2>&1)
pid=$!
started=no
while IFS= read -r line <&3; do
  printf '%s\n' "$line"
  if [[ $line == *"Ondrel started"* ]]; then started=yes; break; fi
done
[[ $started == yes ]] || { echo "no start line"; exit 1; }
for signal in "$@"; do kill -"$signal" "$pid"; done
# The rest of the output, until the process closes it by ending.
while IFS= read -r line <&3; do printf '%s\n' "$line"; done
wait "$pid"
status=$?
echo "exit status $status"
if [[ $expect == clean ]]; then
  [[ $status == 0 ]] && echo exited-cleanly
else
  # Either shutdown finished first, or the second signal ended it.
  [[ $status == 0 || $status == 130 || $status == 143 ]] && echo exited-cleanly
fi
