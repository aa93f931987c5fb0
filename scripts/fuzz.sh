#!/usr/bin/env bash
# Fuzzes one harness with libFuzzer for a number of minutes.
# Usage: scripts/fuzz.sh <harness> [minutes]   (harness = a fuzz/<harness>.cpp name)
# ZQ_FUZZ_FLAGS adds libFuzzer options (e.g. "-malloc_limit_mb=5000" for a harness whose
# outside engine may ask for a large dictionary).
# New inputs go to build/fuzz/corpus/<harness>; the seed corpus in fuzz/corpus/ is read only.
# A crash leaves crash-* in build/fuzz; add it to fuzz/corpus/<harness>/ once it is fixed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="${1:?harness name}"
minutes="${2:-10}"
bash "$root/scripts/setup-deps.sh" fuzz
build="$root/build/fuzz"
if command -v ccache >/dev/null 2>&1; then export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1; fi
# Only the harness is built: the instrumented objects link into it, not into the libraries.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON \
    -DZQ_WERROR=OFF -DZQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ZQ_JOBS:-$(nproc)}" --target "fuzz_$name"
mkdir -p "$build/corpus/$name"
cd "$build"
# A dictionary of the format's words, where the harness has one (fuzz/dict/<harness>.dict).
extra=()
if [[ -f "$root/fuzz/dict/$name.dict" ]]; then
    extra+=("-dict=$root/fuzz/dict/$name.dict")
fi
# The build stops at the first undefined-behaviour report; the options add its stack.
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/fuzz_$name" -max_total_time=$((minutes * 60)) \
    -timeout=10 -rss_limit_mb=2048 "${extra[@]}" ${ZQ_FUZZ_FLAGS:-} "$build/corpus/$name" \
    "$root/fuzz/corpus/$name"
