#!/usr/bin/env bash
# Shows ./run at work: as root, under Xvfb with a fresh home folder, it starts
# ./run, types the one-time code "demo", presses Connect and saves a
# screenshot of the window once the tunnel is up, then ends the run as Ctrl-C
# would.   scripts/demo-screenshot.sh OUT.png [SECONDS to wait for the tunnel]
# Needs xvfb, xdotool and imagemagick (import).
set -euo pipefail
out=$(realpath -m "$1") wait=${2:-12}
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run it as root: the tunnel needs root" >&2; exit 2; }
command -v xdotool >/dev/null || { echo "needs xdotool: apt-get install xdotool" >&2; exit 2; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  xvfb-run -a -s "-screen 0 600x700x24" bash -c '
    set -u
    root=$1 out=$2 wait=$3
    # A session bus on a socket file, which the run'"'"'s network namespace
    # still reaches, with an unlocked keyring on it; the keyring ends with
    # the bus.
    dbus-daemon --session --address="unix:path=$HOME/bus" --fork --print-pid >"$HOME/bus.pid"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$HOME/bus
    printf demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    setsid "$root/run" >"$HOME/run.log" 2>&1 &
    run=$!
    # ./run installs and builds first; this waits for its window.
    window=$(xdotool search --sync --name "^Tunnelry\$" | tail -1)
    sleep 3
    xdotool mousemove --window "$window" 236 52 click 1 type demo
    xdotool mousemove --window "$window" 508 52 click 1
    sleep 2
    xdotool mousemove --window "$window" 415 164 click 1
    sleep "$wait"
    import -window root "$out"
    kill -INT -- "-$run"
    wait "$run" || true
    kill "$(cat "$HOME/bus.pid")"
    tail -n 5 "$HOME/run.log"' bash "$root" "$out" "$wait"
echo "screenshot: $out"
