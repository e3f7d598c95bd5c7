# Sourced by the shell checks (the package tests and the README checks): a
# scratch folder removed at exit, fail, which counts a failed check and goes
# on, and end_checks, which exits non-zero when any check failed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
end_checks() {  # WHAT
  [ "$failures" -eq 0 ] || { echo "$failures $1 failed" >&2; exit 1; }
}
