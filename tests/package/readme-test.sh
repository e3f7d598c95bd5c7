#!/usr/bin/env bash
# README.md stays true: every code block of commands is marked
# "<!-- block: NAME -->" and run as it stands by a test or by the
# fresh-machine check (through scripts/readme-block.sh NAME), its commands
# parse and a continued command holds no comment; every log line under
# "<!-- log -->" is one the program writes (the texts between <placeholders>
# are made of its source's string literals: log-lines.pl).
#   readme-test.sh SOURCE
set -euo pipefail
source_dir=$(realpath "$1")
readme=$source_dir/README.md
here=$(cd "$(dirname "$0")" && pwd)
source "$source_dir/scripts/checks.sh"

# One line per fenced block: its first line number, its info string and its
# mark ("block NAME", "log" or "-").
blocks=$(awk '
  /^<!-- block: [a-z0-9-]+ -->$/ { mark = "block " $3; next }
  /^<!-- log -->$/ { mark = "log"; next }
  /^```/ {
    if (inside) { inside = 0; next }
    inside = 1; info = substr($0, 4); if (info == "") info = "-"
    print NR, info, (mark == "" ? "-" : mark); mark = ""; next
  }
  !inside && NF { mark = "" }
' "$readme")

while read -r line info mark name; do
  case $mark in
  block)
    commands=$("$source_dir/scripts/readme-block.sh" "$name" "$readme")
    [ "$info" = sh ] || fail "README line $line: block $name is not marked as sh"
    bash -n <(printf '%s\n' "$commands") || fail "README line $line: block $name does not parse"
    if printf '%s\n' "$commands" | grep -nE '#.*\\$'; then
      fail "README line $line: block $name has a comment inside a continued command"
    fi
    grep -rqE "(readme-block\.sh\"?|block) $name([^a-z0-9-]|\$)" "$source_dir/scripts/readme-commands.sh" "$source_dir/tests" ||
      fail "README line $line: nothing runs block $name; run it from a test or scripts/readme-commands.sh with scripts/readme-block.sh $name"
    ;;
  log)
    [ "$info" = text ] || fail "README line $line: a log block is marked as text"
    awk -v start="$line" 'NR > start && /^```/ { exit } NR > start { print }' "$readme" >"$work/log-lines"
    if ! "$here/log-lines.pl" "$source_dir/src" <"$work/log-lines" >"$work/not-written"; then
      while IFS= read -r logline; do
        fail "README line $line: the program does not write \"$logline\""
      done <"$work/not-written"
    fi
    ;;
  -)
    [ "$info" = text ] ||
      fail "README line $line: a code block of commands must be marked <!-- block: NAME --> and run by a test (or be a text block)"
    ;;
  esac
done <<<"$blocks"

[ -n "$blocks" ] || fail "README has no code blocks"
end_checks "README check(s)"
echo "README: every command block is run, every log line is the program's"
