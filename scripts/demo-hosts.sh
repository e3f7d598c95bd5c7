#!/usr/bin/env bash
# Lays the demo's host names (DEMO_FOLDER/hosts) over /etc/hosts, in the mount
# namespace of the run that calls it, never the machine's own.
#   scripts/demo-hosts.sh DEMO_FOLDER
set -euo pipefail
demo_folder=$1
# Only from the first process of the run's own namespaces (demo-session.sh,
# auto-session.sh), whose mounts end with it.
if [ "$PPID" -ne 1 ]; then
  echo "demo-hosts.sh runs only from the first process of the run's own namespaces" >&2
  exit 2
fi
if [ -e /etc/hosts ]; then
  mount --bind "$demo_folder/hosts" /etc/hosts
else
  # A bare root (a container, a debootstrap root) may have no /etc/hosts to
  # lay the names over: here /etc becomes a copy in memory that has one, for
  # this namespace alone, and the machine's /etc stays as it is.
  mkdir -p "$demo_folder/etc"
  mount -t tmpfs -o mode=755 tunnelry-demo-etc "$demo_folder/etc"
  cp -a /etc/. "$demo_folder/etc/"
  cp "$demo_folder/hosts" "$demo_folder/etc/hosts"
  chmod 644 "$demo_folder/etc/hosts"
  mount --bind "$demo_folder/etc" /etc
fi
