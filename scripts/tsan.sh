#!/usr/bin/env bash
# Builds the ThreadSanitizer tree (build/tsan, clang) and runs the tests of the threaded parts
# in it: RPC sessions and broadcasts, content hub, thread pool, logger, the system layer (timer
# queue), the framework's bundles and settings, the plug-in host's work queue, RPC helpers,
# report, instruction and task-feedback services, and the cloud gateway. Only these test programs are built in that tree, so CTest runs exactly them.
# Any report (a data race, a lock-order inversion, a thread of ours left unjoined at exit) makes
# its test fail. There are no suppressions: every report so far was mended in our code.
#   ZQ_JOBS       compile jobs (default: the number of cores)
#   ZQ_TEST_JOBS  tests run at once (default: the number of compile jobs)
# Extra arguments go to CTest (e.g. -R RpcSessions).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh" test
build="$root/build/tsan"
jobs="${ZQ_JOBS:-$(nproc)}"
targets=(test_rpc test_content test_workpool test_log test_system test_aldrix
    test_quorvex_services test_quorvex_report test_quorvex_instruction test_quorvex_taskfeedback
    test_cloudgate test_signverify)
# A tree made with another compiler cannot change it: it is made anew.
if [[ -f "$build/CMakeCache.txt" ]] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
ZQ_JOBS="$jobs" bash "$root/scripts/build.sh" "$build" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DZQ_SANITIZE_THREAD=ON -DZQ_WERROR=OFF \
    -DZQ_BUILD_BENCH=OFF -DZQ_FUZZ_REPLAY=OFF -- "${targets[@]}"
# die_after_fork=0: the logger's and the task manager's fork tests start threads in a child
# forked from a threaded parent on purpose (that is what they test); the sanitizer otherwise
# ends such a child at its first new thread. second_deadlock_stack: both stacks of an
# inversion in its report.
TSAN_OPTIONS="die_after_fork=0:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
    ctest --test-dir "$build" --output-on-failure -j "${ZQ_TEST_JOBS:-$jobs}" \
    -E '_NOT_BUILT$' "$@"
