#!/usr/bin/env bash
# One demo run, as ./run starts it: the demo provider in the background, then
# Tunnelry against it; the provider stops when Tunnelry ends.
#   scripts/demo-session.sh BUILD PORT [tunnelry arguments...]
# As root it runs as the first process of the namespace that ./run made.
set -euo pipefail
build=$1 port=$2
shift 2
demo_folder=$build/demo-provider
dns_name=()

if [ "$(id -u)" -eq 0 ]; then
  # Only ever as the first process of the run's own namespaces: never on
  # the machine's loopback or /etc/hosts.
  if [ "$$" -ne 1 ]; then
    echo "As root, start the demo through ./run, which gives it namespaces of its own." >&2
    exit 2
  fi
  ip link set lo up
  # This mount namespace is the run's own: the demo's names resolve here only.
  "$(dirname "$0")/demo-hosts.sh" "$demo_folder"
  # So is the resolver file that Tunnelry's up/down script rewrites while the
  # tunnel is up, and the folder where it keeps the file it replaced: the
  # machine's own are never touched. Before the tunnel no name server answers.
  printf '# The demo run'"'"'s own resolver file\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n' \
    >"$demo_folder/resolv.conf"
  mount --bind "$demo_folder/resolv.conf" /etc/resolv.conf
  mount -t tmpfs tunnelry-demo-state /var/lib
  dns_name=(--dns-name welcome.demo.localhost)
fi

"$build/bin/tunnelry-demo" --port "$port" --folder "$demo_folder" --resources "$build/resources" "${dns_name[@]}" &
demo=$!
stop_demo() {
  kill -TERM "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
}
trap stop_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  if ! kill -0 "$demo" 2>/dev/null; then
    echo "The demo provider did not start (is port $port in use?)" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$build/bin/tunnelry" "$@" || status=$?
exit "$status"
