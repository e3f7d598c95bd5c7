#!/usr/bin/env bash
# Regenerates the README's screenshots: walks the demo with ./run --auto (as
# root), then keeps a few of its steps, scaled down, in docs/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/run" --auto
mkdir -p "$root/docs/screenshots"
for step in 03-code-typed 04-account 07-connected 09-link; do
  convert "$root/build/run/screenshots/$step.png" -resize 70% -colors 64 "PNG8:$root/docs/screenshots/$step.png"
done
ls -l "$root/docs/screenshots"
