#!/usr/bin/env bash
# Prints the commands of one code block of README.md, the one under the line
# "<!-- block: NAME -->", so that tests and the fresh-machine check run the
# README's own commands and the README cannot drift from what works.
#   scripts/readme-block.sh NAME [README]
set -euo pipefail
name=$1 readme=${2:-$(dirname "$0")/../README.md}
awk -v name="$name" '
  $0 == "<!-- block: " name " -->" { marked = 1; next }
  marked && /^```/ { if (inside) exit; inside = 1; found = 1; next }
  inside { print; next }
  marked && NF { marked = 0 }
  END { if (!found) { print "README has no block " name > "/dev/stderr"; exit 1 } }
' "$readme"
