#!/usr/bin/env bash
# Starts a built Tunnelry under Xvfb with a fresh home folder and saves a
# screenshot of the screen: scripts/screenshot.sh BINARY OUT.png [SECONDS] [ini lines...]
set -euo pipefail
binary=$1 out=$2 wait=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/Tunnelry"
if [ $# -gt 0 ]; then printf '[General]\n' > "$home/.config/Tunnelry/Tunnelry.ini"; printf '%s\n' "$@" >> "$home/.config/Tunnelry/Tunnelry.ini"; fi
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  xvfb-run -a -s "-screen 0 600x700x24" sh -c '"$1" >/dev/null 2>&1 & pid=$!; sleep "$2"; import -window root "$3"; kill $pid 2>/dev/null || true' \
  sh "$binary" "$wait" "$out"
