#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a plain build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build, compiled with clang (it compiles that
# tree in about 0.6 of GCC's CPU time, and its programs are half the size, with the sanitizers'
# runtime linked into each). When and beside what each suite runs: see the end of this script.
# The fuzz corpora are replayed in the sanitizer build only;
# the benchmarks are left to scripts/run-bench.sh.
#   ZQ_JOBS       compile jobs (default: the number of cores)
#   ZQ_TEST_JOBS  tests of the plain tree run at once (default: four per compile job, at most
#                 24; they mostly wait on processes, sockets and time-outs; two per compile job
#                 where both suites run side by side, see the end of this script)
#   ZQ_SANITIZE_TEST_JOBS  tests of the sanitizer tree run at once (default: two per compile
#                 job, at least 8 and at most 24: each sanitized process faults in tens of
#                 megabytes, and more at once only made every fault dearer; three per two
#                 compile jobs where both suites run side by side)
#   ZQ_BUILD_STALL_MINUTES  how long a build may write nothing before it counts as stuck (10)
# Each tree's build output is in its build.log, each suite's in its ctest.log; what is printed
# here is the progress, the warnings, the suites' summaries, and all of whatever failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh" test

jobs="${ZQ_JOBS:-$(nproc)}"
# With four cores or more, both trees are built first and the two suites then run side by side
# (see the end of this script). Side by side on eight cores, 16 and 12 tests at once took 10 %
# less CPU than 24 and 16, in the same time or less (release 203 s against 221, sanitizer 301
# against 308); 12 and 10 were slower again (229, 317).
side_by_side=$((jobs >= 4))
if ((side_by_side)); then
    test_jobs=$((jobs * 2 > 24 ? 24 : jobs * 2))
    sanitize_test_jobs=$((jobs * 3 / 2 > 24 ? 24 : jobs * 3 / 2 < 8 ? 8 : jobs * 3 / 2))
else
    test_jobs=$((jobs * 4 > 24 ? 24 : jobs * 4))
    sanitize_test_jobs=$((jobs * 2 < 8 ? 8 : jobs * 2))
fi
test_jobs="${ZQ_TEST_JOBS:-$test_jobs}"
sanitize_test_jobs="${ZQ_SANITIZE_TEST_JOBS:-$sanitize_test_jobs}"

# As root, CTest runs in a mount and an IPC namespace of its own whose /tmp is an empty
# directory of the build tree: whatever the tests leave in /tmp or as System V IPC objects is
# theirs for certain (the leftovers check fails on it), and nothing reaches the machine's. It
# also runs in a process namespace of its own, so that a daemon a test lost track of, or a run
# stopped half-way, cannot outlive CTest: when CTest (the namespace's first process) ends,
# whether it finished or this script was stopped, everything left in it ends too.
# Each suite's CTest runs in the background, so that a stop request reaches the traps below
# at once, and so that the release tests (which mostly wait on processes, sockets and
# time-outs) run while the sanitizer tree builds. Its output goes to a log shown when it ends.
declare -A suite_pid=() suite_tmp=() suite_log=()
build_pid=""
stop_suites() {
    local build
    # The build runs in a process group of its own (see build_tree).
    [[ -z "$build_pid" ]] || kill -TERM -- "-$build_pid" 2>/dev/null || true
    for build in "${!suite_pid[@]}"; do
        kill -KILL "${suite_pid[$build]}" 2>/dev/null || true
    done
    for build in "${!suite_tmp[@]}"; do
        rm -rf "${suite_tmp[$build]}"
    done
}
trap 'stop_suites; exit 130' INT
trap 'stop_suites; exit 143' TERM

start_suite() {
    local build="$1"
    shift
    local log="$build/ctest.log"
    suite_log[$build]="$log"
    if [[ "$(id -u)" == 0 ]] &&
        unshare --ipc --mount --pid --fork --mount-proc true 2>/dev/null; then
        local tmp="$build/test-tmp"
        suite_tmp[$build]="$tmp"
        rm -rf "$tmp"
        mkdir -p "$tmp"
        chmod 1777 "$tmp"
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
            sh "$tmp" "${#keep[@]}" "${keep[@]}" ctest --test-dir "$build" "$@" \
            >"$log" 2>&1 </dev/null &
    else
        ctest --test-dir "$build" "$@" >"$log" 2>&1 </dev/null &
    fi
    suite_pid[$build]=$!
}

# Prints a suite's log: all of it when the suite failed, else its closing summary (the whole
# log stays in the tree). Some programs of the sanitizer tree report their frames as module and
# offset (tests/support/KnownLibraryLeaks.h): those are symbolized here, from the build tree.
show_log() {
    local log="$1" status="$2"
    if ((status == 0)); then
        sed -n '/tests passed, /,$p' "$log"
        echo "(the suite's whole output: $log)"
    elif grep -qE '^ *#[0-9]+ 0x[0-9a-f]+ +\(' "$log" && command -v asan_symbolize-14 >/dev/null; then
        asan_symbolize-14 <"$log" 2>/dev/null || cat "$log"
    else
        cat "$log"
    fi
}

# Waits for the suite of `build`, prints its output; its status is CTest's.
finish_suite() {
    local build="$1" status=0
    wait "${suite_pid[$build]}" || status=$?
    unset 'suite_pid[$build]'
    show_log "${suite_log[$build]}" "$status"
    if [[ -n "${suite_tmp[$build]:-}" ]]; then
        rm -rf "${suite_tmp[$build]}"
        unset 'suite_tmp[$build]'
    fi
    return "$status"
}

started=$SECONDS
say() { printf '[run-tests %3dm%02ds] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

# Builds one tree in the background, in a process group of its own, so that a stop request
# ends it and the suite beside it at once. Its output goes to the tree's build.log: the compiler's
# warnings are shown when it succeeds, the end of the log when it fails. A build that writes
# nothing for ZQ_BUILD_STALL_MINUTES (default 10; no single step of ours takes half of that on two
# busy cores) is stuck: what runs in it is shown, it is stopped and started once more.
build_tree() {
    local build="$1"
    shift
    local log="$build/build.log" attempt status
    mkdir -p "$build"
    for attempt in 1 2; do
        say "building $build"
        setsid bash "$root/scripts/build.sh" "$build" "$@" </dev/null >"$log" 2>&1 &
        build_pid=$!
        status=0
        watch_build "$log" || status=$?
        build_pid=""
        ((status == 124)) || break
    done
    if ((status != 0)); then
        # From the first failed step on (its error may be longer than the end of the log).
        if grep -q '^FAILED: ' "$log"; then
            sed -n '/^FAILED: /,$p' "$log" | head -n 400
        else
            tail -n 200 "$log"
        fi
        say "building $build failed (its whole output: $log)"
        return "$status"
    fi
    if grep -q 'warning:' "$log"; then
        grep 'warning:' "$log"
        say "the build of $build warned (its whole output: $log)"
    fi
}

# Waits for the build; its status is the build's, or 124 when it was stopped as stuck.
watch_build() {
    local log="$1" size last_size=-1 quiet_since=$SECONDS sleeper ended status
    local stall=$((${ZQ_BUILD_STALL_MINUTES:-10} * 60))
    while :; do
        # Both in the background, so that a stop request reaches the traps at once.
        sleep 5 &
        sleeper=$!
        ended=""
        status=0
        wait -n -p ended "$build_pid" "$sleeper" || status=$?
        if [[ "$ended" == "$build_pid" ]]; then
            kill "$sleeper" 2>/dev/null || true
            wait "$sleeper" 2>/dev/null || true
            return "$status"
        fi
        size=$(stat -c %s "$log" 2>/dev/null || echo 0)
        if ((size != last_size)); then
            last_size=$size
            quiet_since=$SECONDS
        elif ((SECONDS - quiet_since >= stall)); then
            say "the build wrote nothing for $((stall / 60)) minutes; what runs in it:"
            ps -s "$build_pid" -o pid,ppid,stat,wchan:24,etime,time,args || true
            tail -n 20 "$log"
            kill -TERM -- "-$build_pid" 2>/dev/null || true
            sleep 5
            kill -KILL -- "-$build_pid" 2>/dev/null || true
            wait "$build_pid" 2>/dev/null || true
            return 124
        fi
    done
}

# CTest starts the longest cases first when it knows their times: from its record of the
# tree's last run, or in a new tree from tests/case-times.txt.
seed_case_times() {
    local record="$1/Testing/Temporary/CTestCostData.txt"
    [[ ! -f "$record" ]] || return 0
    mkdir -p "$(dirname "$record")"
    awk '!/^#/ && NF == 2 {print $1, 1, $2}' "$root/tests/case-times.txt" >"$record"
}

test_tree() {
    local build="$1" at_once="$2"
    seed_case_times "$build"
    say "testing $build ($at_once at once)"
    start_suite "$build" --output-on-failure --timeout 600 -j "$at_once"
}

tested() {
    local build="$1" status=0
    finish_suite "$build" || status=$?
    if ((status != 0)); then
        say "$build failed"
        return "$status"
    fi
    say "$build passed"
}

release="$root/build/release"
sanitize="$root/build/sanitize"
test_sanitizer_tree() {
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp" \
        test_tree "$sanitize" "$sanitize_test_jobs"
}
# With four cores or more, both trees are built first and the two suites then run side by side:
# each mostly waits, and together they keep busy the cores that one leaves idle (eight cores,
# cache off: 11.2 minutes one suite after the other, 10.7 side by side). With fewer, the plain
# tree's suite runs beside the sanitizer tree's build, and the sanitizer suite alone after it,
# so that no test waits on a processor shared with more than one other suite or build.
build_tree "$release" -DZQ_BUILD_BENCH=OFF -DZQ_FUZZ_REPLAY=OFF
((side_by_side)) || test_tree "$release" "$test_jobs"
built=0
# A tree made with another compiler cannot change it: it is made anew.
if [[ -f "$sanitize/CMakeCache.txt" ]] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$sanitize/CMakeCache.txt"; then
    rm -rf "$sanitize"
fi
build_tree "$sanitize" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZQ_SANITIZE=ON -DZQ_WERROR=OFF -DZQ_BUILD_BENCH=OFF -DZQ_FUZZ_REPLAY=ON || built=$?
if ((side_by_side)); then
    # The sanitizer suite is the longer: it starts first.
    ((built != 0)) || test_sanitizer_tree
    test_tree "$release" "$test_jobs"
fi
release_status=0
tested "$release" || release_status=$?
((built == 0)) || exit "$built"
if ((!side_by_side)); then
    ((release_status == 0)) || exit "$release_status"
    test_sanitizer_tree
fi
sanitize_status=0
tested "$sanitize" || sanitize_status=$?
exit $((release_status != 0 ? release_status : sanitize_status))
