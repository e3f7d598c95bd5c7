#!/usr/bin/env bash
# Runs a command on an X display of its own: a fresh Xvfb on a free display
# number, reached through its socket file only, ended with the command.
#   scripts/with-xvfb.sh COMMAND [ARGS...]
# TUNNELRY_XVFB_SCREEN sets the screen's size (default 640x720x24).
set -euo pipefail
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${TUNNELRY_XVFB_SCREEN:-640x720x24}" 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb=$!
command=
stop() {
  [ -z "$command" ] || kill -TERM "$command" 2>/dev/null || true
  # Ended by a signal it handles, Xvfb takes its lock file and socket along.
  kill -TERM "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
read -r -t 30 number <"$fifo_dir/display" || { echo "Xvfb did not start:" >&2; cat "$fifo_dir/xvfb.log" >&2; exit 1; }
# In the background, so that a signal reaches this script at once.
DISPLAY=:$number "$@" &
command=$!
status=0
wait "$command" || status=$?
command=
exit "$status"
