#!/usr/bin/env bash
# The flow test: ./run --auto --check in a build folder of its own, so that
# the real tunnelry binary, built for the demo exactly as ./run builds it, is
# walked through by AT-SPI against the demo's real OpenVPN servers in
# namespaces of the test's own.   scripts/flow-test.sh BUILD [--spoken]
# With --spoken the walk is the one that the real Orca listens to.
# Without root it is skipped (status 77): the tunnel and the namespaces need
# root; so is the spoken walk where Orca or speech-dispatcher cannot run.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the flow test needs root (the demo's OpenVPN servers and the tunnel run in namespaces of its own)"
  exit 77
fi
if [ "${2:-}" = --spoken ]; then
  if ! orca --version >/dev/null 2>&1 || ! command -v speech-dispatcher >/dev/null ||
     [ ! -x /usr/lib/speech-dispatcher-modules/sd_generic ]; then
    echo "skipped: the spoken walk needs Orca and speech-dispatcher with its generic output module"
    exit 77
  fi
fi
TUNNELRY_BUILD=$1 exec "$(dirname "$0")/../run" --auto --check "${@:2}"
