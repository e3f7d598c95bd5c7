#!/usr/bin/env bash
# Runs a command on an X display of its own: a fresh Xvfb on a free display
# number, reached through its socket file only, ended with the command.
#   scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x720x24 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb=$!
stop_xvfb() {
  kill -TERM "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap stop_xvfb EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
read -r -t 30 number <"$fifo_dir/display" || { echo "Xvfb did not start:" >&2; cat "$fifo_dir/xvfb.log" >&2; exit 1; }
status=0
DISPLAY=:$number "$@" || status=$?
exit "$status"
