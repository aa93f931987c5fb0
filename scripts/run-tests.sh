#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"

jobs="${ZQ_JOBS:-$(nproc)}"
run_suite() {
    local build="$1"
    shift
    bash "$root/scripts/build.sh" "$build" "$@"
    (cd "$build" && ctest --output-on-failure --timeout 600 -j "$jobs")
}

run_suite "$root/build/release" -DZQ_BUILD_BENCH=ON
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite "$root/build/sanitize" -DZQ_SANITIZE=ON -DZQ_WERROR=OFF
