#!/usr/bin/env bash
# ./test --bench: builds the benchmarks (Release, build/bench) and the long
# runs (AddressSanitizer, LeakSanitizer and UBSan, build/bench-asan), and
# runs both in a D-Bus session with its own keyring and a home folder made
# for the run. As root each program runs in a network, PID and mount
# namespace of its own (the OpenVPN server and client, killall and the
# stand-in interfaces live there). Results: bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/bench
asan=$root/build/bench-asan
common=(-G Ninja -DTUNNELRY_BUILD_TESTS=ON -DTUNNELRY_BUILD_DEMO=OFF -DTUNNELRY_BUILD_BENCHMARKS=ON)
cmake -S "$root" -B "$bench" "${common[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench" --target tunnelry_benchmarks --parallel "$(nproc)"
cmake -S "$root" -B "$asan" "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNNELRY_SANITIZE=ON >/dev/null
cmake --build "$asan" --target tunnelry_long_runs --parallel "$(nproc)"

echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
bench_home=$(mktemp -d)
trap 'rm -rf "$bench_home"' EXIT
export QT_QPA_PLATFORM=offscreen
# A small quarantine keeps the memory the sanitizer holds back from passing
# for growth.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=2:malloc_context_size=30
export LSAN_OPTIONS=suppressions=$root/bench/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
HOME=$bench_home XDG_DATA_HOME=$bench_home/.local/share XDG_CONFIG_HOME=$bench_home/.config \
XDG_CACHE_HOME=$bench_home/.cache \
dbus-run-session -- sh -c '
  printf testpass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  "$0/bench/tunnelry_benchmarks" --benchmark_out="$0/results.json" --benchmark_out_format=json 2>&1 |
    grep -v "does not support propagateSizeHints"
  echo "Long runs (ASan, LSan, UBSan):"
  "$1/bench/tunnelry_long_runs"' "$bench" "$asan"
