#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) into build/fuzz
# and runs each for the given number of seconds on its kept seed corpus,
# tests/fuzz/corpus/<target>. New inputs go to a scratch folder, so the kept
# corpus changes only by hand; a crash stops the run with the input saved in
# build/fuzz/crashes/, to be fixed and then added to the corpus.
# Usage: scripts/fuzz.sh SECONDS
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TUNNELRY_FUZZ_BUILD:-$root/build/fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNNELRY_BUILD_TESTS=OFF -DTUNNELRY_BUILD_DEMO=OFF -DTUNNELRY_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target tunnelry_fuzzers --parallel "$(nproc)"
mkdir -p "$build/crashes"
status=0
for corpus in "$root"/tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  scratch=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/tests/fuzz/$target" "$scratch" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 >"$build/$target.log" 2>&1; then
    echo "FAILED: $target (log: $build/$target.log)"; tail -40 "$build/$target.log"; status=1
  else
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/$target.log" | tr '\n' ' '; echo
  fi
  rm -rf "$scratch"
done
exit $status
