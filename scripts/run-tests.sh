#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a plain build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. The fuzz corpora are replayed in the
# sanitizer build only; the benchmarks are left to scripts/run-bench.sh.
#   ZQ_JOBS       compile jobs (default: the number of cores)
#   ZQ_TEST_JOBS  tests run at once (default: four per compile job, at most 24; the tests
#                 mostly wait on processes, sockets and time-outs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh" test

jobs="${ZQ_JOBS:-$(nproc)}"
test_jobs="${ZQ_TEST_JOBS:-$((jobs * 4 > 24 ? 24 : jobs * 4))}"

# As root, CTest runs in a mount and an IPC namespace of its own whose /tmp is an empty
# directory of the build tree: whatever the tests leave in /tmp or as System V IPC objects is
# theirs for certain (the leftovers check fails on it), and nothing reaches the machine's. It
# also runs in a process namespace of its own, so that a daemon a test lost track of, or a run
# stopped half-way, cannot outlive CTest: when CTest (the namespace's first process) ends,
# whether it finished or this script was stopped, everything left in it ends too.
suite_pid=""
suite_tmp=""
stop_suite() {
    [[ -z "$suite_pid" ]] || kill -KILL "$suite_pid" 2>/dev/null || true
    [[ -z "$suite_tmp" ]] || rm -rf "$suite_tmp"
}
trap 'stop_suite; exit 130' INT
trap 'stop_suite; exit 143' TERM

isolated_ctest() {
    local build="$1"
    shift
    if [[ "$(id -u)" == 0 ]] &&
        unshare --ipc --mount --pid --fork --mount-proc true 2>/dev/null; then
        local tmp="$build/test-tmp"
        suite_tmp="$tmp"
        rm -rf "$tmp"
        mkdir -p "$tmp"
        chmod 1777 "$tmp"
        local status=0
        # A checkout (or build tree) below /tmp stays reachable at its own path: it is bound
        # into the private /tmp before that covers the machine's.
        local keep=("$root")
        [[ "$build" == "$root"/* ]] || keep+=("$build")
        ZQ_TESTS_OWN_TMP_AND_IPC=1 unshare --ipc --mount --pid --kill-child \
            --mount-proc --propagation private \
            sh -c 'tmp="$1" n="$2"
                shift 2
                while [ "$n" -gt 0 ]; do
                    case "$1" in /tmp/*)
                        mkdir -p "$tmp${1#/tmp}" && mount --bind "$1" "$tmp${1#/tmp}" || exit 1
                    esac
                    shift
                    n=$((n - 1))
                done
                mount --rbind "$tmp" /tmp && exec "$@"' \
            sh "$tmp" "${#keep[@]}" "${keep[@]}" ctest --test-dir "$build" "$@" &
        # In the background, so that a stop request reaches the trap above at once.
        suite_pid=$!
        wait "$suite_pid" || status=$?
        suite_pid=""
        rm -rf "$tmp"
        suite_tmp=""
        return "$status"
    fi
    ctest --test-dir "$build" "$@"
}

started=$SECONDS
say() { printf '[run-tests %3dm%02ds] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

run_suite() {
    local build="$1"
    shift
    say "building $build"
    bash "$root/scripts/build.sh" "$build" "$@"
    say "testing $build ($test_jobs at once)"
    isolated_ctest "$build" --output-on-failure --timeout 600 -j "$test_jobs"
    say "$build passed"
}

run_suite "$root/build/release" -DZQ_BUILD_BENCH=OFF -DZQ_FUZZ_REPLAY=OFF
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp" \
    run_suite "$root/build/sanitize" -DZQ_SANITIZE=ON -DZQ_WERROR=OFF -DZQ_BUILD_BENCH=OFF \
    -DZQ_FUZZ_REPLAY=ON
