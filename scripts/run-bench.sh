#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks in build/release and runs them one after
# another; each prints its figures as ratios against a baseline measured in the same run
# (the table in README.md lists them with their goals).
#   run-bench.sh [name...]   names of bench/<name>.cpp or bench/<name>.sh (a script that
#                            runs staged programs); default: all of them
#   ZQ_JOBS  compile jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
bash "$root/scripts/setup-deps.sh" bench

names=("$@")
if ((${#names[@]} == 0)); then
    for src in "$root"/bench/*.cpp "$root"/bench/*.sh; do
        names+=("$(basename "${src%.*}")")
    done
fi
targets=()
scripts=0
for name in "${names[@]}"; do
    if [[ -f "$root/bench/$name.sh" ]]; then
        scripts=1
    elif [[ -f "$root/bench/$name.cpp" ]]; then
        targets+=("bench_$name")
    else
        echo "run-bench.sh: no benchmark '$name' (bench/$name.cpp or bench/$name.sh)" >&2
        exit 2
    fi
done
if ((scripts)); then
    # The scripts run the staged tree and helpers of the whole build.
    bash "$root/scripts/build.sh" "$build" -DZQ_BUILD_BENCH=ON
elif ((${#targets[@]})); then
    bash "$root/scripts/build.sh" "$build" -DZQ_BUILD_BENCH=ON -- "${targets[@]}"
fi

# The HTTPS stand-in's script and the staged tree, as the tests find them.
export ZQ_SOURCE_DIR="$root" ZQ_STAGE_DIR="$build/stage" ZQ_BUILD_DIR="$build"
failed=()
for name in "${names[@]}"; do
    echo "=== $name"
    if [[ -f "$root/bench/$name.sh" ]]; then
        ZQ_BENCH_BUILD_DIR="$build" bash "$root/bench/$name.sh" || failed+=("$name")
    else
        (cd "$build/bench" && "./bench_$name") || failed+=("$name")
    fi
done
if ((${#failed[@]})); then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
