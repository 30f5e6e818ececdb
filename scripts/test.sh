#!/usr/bin/env bash
# Builds gravlink and runs every test: a plain build with warnings as errors,
# the Debian package made from it and checked, a build under AddressSanitizer
# and UBSan, and each fuzz target for a bounded time.
# Usage: scripts/test.sh   (FUZZ_SECONDS=N to fuzz longer)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/ensure-deps.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-20}"

step() { printf '\n== %s ==\n' "$*"; }

build_and_test() {
    local dir="$1"; shift
    cmake -S "$root" -B "$dir" -G Ninja -DGRAVLINK_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

step "source format (.clang-format)"
if command -v clang-format >/dev/null && [ -d "$root/.git" ]; then
    (cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror)
fi

step "plain build and tests"
build_and_test "$root/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "Debian package: built from the plain build, checked, its programs run unpacked"
"$root/scripts/package.sh" "$root/build/plain"

step "AddressSanitizer + UBSan build and tests"
build_and_test "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DGRAVLINK_SANITIZE=ON \
    -DGRAVLINK_BUILD_BENCH=OFF

step "fuzz targets, ${fuzz_seconds}s each"
fuzz_dir="$root/build/fuzz"
cmake -S "$root" -B "$fuzz_dir" -G Ninja -DGRAVLINK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGRAVLINK_FUZZ=ON \
    -DGRAVLINK_BUILD_TESTS=OFF -DGRAVLINK_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_dir" -j "$jobs" --target all_fuzzers
while read -r exe corpus; do
    [ -n "$exe" ] || continue
    work="$fuzz_dir/corpus-work/$(basename "$exe")"
    mkdir -p "$work" "$fuzz_dir/artifacts"
    echo "-- $(basename "$exe")"
    "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
        -artifact_prefix="$fuzz_dir/artifacts/" "$work" "$corpus" 2>&1 | tail -n 3
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $(basename "$exe") failed" >&2; exit 1; }
done < "$fuzz_dir/fuzzers.txt"

step "all tests passed"
