#!/usr/bin/env bash
# Builds the benchmarks in an optimised build and runs each of them once.
# Every benchmark measures its own baseline in the same run and prints ratios;
# compare ratios, not absolute times, on a shared machine.
# Usage: scripts/bench.sh [name...]   (names like bench_vell; default: all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/ensure-deps.sh"
export QT_QPA_PLATFORM=offscreen
dir="$root/build/bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGRAVLINK_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
if [ $# -gt 0 ]; then
    benches=("$@")
else
    mapfile -t benches < <(cd "$dir/bin" && ls bench_* 2>/dev/null | sort)
fi
for b in "${benches[@]}"; do
    printf '\n== %s ==\n' "$b"
    "$dir/bin/$b"
done
