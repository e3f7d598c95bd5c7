#!/usr/bin/env bash
# The demo walked through by itself, as ./run --auto starts it: the demo
# provider, an X display (the caller's, or Xvfb when there is none), a session
# bus with an unlocked keyring and the accessibility bus, a fresh home folder,
# then scripts/flow-walk.py, which drives the real window through AT-SPI.
#   scripts/auto-session.sh BUILD PORT [--check]
# As root only, as the first process of the namespaces that ./run made:
# everything started here ends with it.
set -euo pipefail
build=$1 port=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
demo_folder=$build/demo-provider
if [ "$(id -u)" -ne 0 ] || [ "$$" -ne 1 ]; then
  echo "As root, start the walk through ./run --auto, which gives it namespaces of its own." >&2
  exit 2
fi
ip link set lo up
"$root/scripts/demo-hosts.sh" "$demo_folder"
# The resolver file that the tunnel's up/down script rewrites, and the folder
# where it keeps the one it replaced, are the walk's own; before the tunnel
# no name server answers.
printf '# The demo run'"'"'s own resolver file\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n' \
  >"$demo_folder/resolv.conf"
mount --bind "$demo_folder/resolv.conf" /etc/resolv.conf
mount -t tmpfs tunnelry-demo-state /var/lib
# A check always gets a display of its own; ./run --auto shows the walk on
# the caller's display when there is one. An own display's socket lives in a
# folder of this namespace's own.
own_display=1
if [ -n "${DISPLAY:-}" ] && [[ " $* " != *" --check "* ]]; then
  own_display=0
fi
if [ "$own_display" -eq 1 ]; then
  [ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi

# A home of its own each walk, so that the walk starts as a first run; in
# the build folder, so that an interrupted walk leaves nothing elsewhere.
home=$build/auto-home
rm -rf "$home"
mkdir -p "$home/runtime" && chmod 700 "$home" "$home/runtime"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/runtime

"$build/bin/tunnelry-demo" --port "$port" --folder "$demo_folder" --resources "$build/resources" \
  --dns-name welcome.demo.localhost >"$home/demo.log" 2>&1 &
demo=$!
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'kill -TERM "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 600); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$demo" 2>/dev/null || { cat "$home/demo.log" >&2; echo "The demo provider did not start" >&2; exit 1; }
  sleep 0.1
done

screenshots=$build/screenshots
rm -rf "$screenshots"
# --spoken walks the flow with the real Orca listening (scripts/spoken-walk.py).
walker=flow-walk.py
[[ " $* " != *" --spoken "* ]] || walker=spoken-walk.py
walk=(/usr/bin/python3 "$root/scripts/$walker" "$build" --screenshots "$screenshots" "$@")
# The session bus, the keyring on it, the panel's tray side and the
# accessibility bus that the walk asks for all end with the walk.
export TUNNELRY_AUTO_PANEL=$root/scripts/tray-panel.py TUNNELRY_AUTO_PANEL_READY=$home/tray-panel.ready
in_session=(dbus-run-session -- sh -c '
  printf demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  /usr/bin/python3 "$TUNNELRY_AUTO_PANEL" "$TUNNELRY_AUTO_PANEL_READY" &
  for _ in $(seq 100); do [ -e "$TUNNELRY_AUTO_PANEL_READY" ] && break; sleep 0.1; done
  exec "$@"' sh "${walk[@]}")
# The notification daemon (dunst, started on the session bus at the first
# notification) puts its bubbles in the screen's top right corner: on a
# screen this wide they land beside the window, which stays at the left,
# so that the screenshots show the window alone.
[ "$own_display" -eq 0 ] || in_session=(env TUNNELRY_XVFB_SCREEN=1280x720x24 "$root/scripts/with-xvfb.sh" "${in_session[@]}")
# In the background, so that Ctrl-C reaches this first process at once: it
# stops the display and ends, and with it every process of the namespace.
"${in_session[@]}" &
session=$!
stop_session() {
  kill -TERM "$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
}
trap 'stop_session; exit 130' INT
trap 'stop_session; exit 143' TERM
status=0
wait "$session" || status=$?
exit "$status"
