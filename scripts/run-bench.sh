#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks in build/release and runs them one after
# another; each prints its figures as ratios against a baseline measured in the same run
# (the table in README.md lists them with their goals).
#   run-bench.sh [name...]   names of bench/<name>.cpp, or idle_footprint for
#                            bench/idle_footprint.sh; default: all of them
#   ZQ_JOBS  compile jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
bash "$root/scripts/setup-deps.sh" bench

names=("$@")
if ((${#names[@]} == 0)); then
    for src in "$root"/bench/*.cpp; do
        names+=("$(basename "$src" .cpp)")
    done
    names+=(idle_footprint)
fi
targets=()
for name in "${names[@]}"; do
    if [[ "$name" == idle_footprint ]]; then
        continue
    fi
    if [[ ! -f "$root/bench/$name.cpp" ]]; then
        echo "run-bench.sh: no benchmark '$name' (bench/$name.cpp)" >&2
        exit 2
    fi
    targets+=("bench_$name")
done
if ((${#targets[@]})); then
    bash "$root/scripts/build.sh" "$build" -DZQ_BUILD_BENCH=ON -- "${targets[@]}"
fi

# The HTTPS stand-in's script and the staged tree, as the tests find them.
export ZQ_SOURCE_DIR="$root" ZQ_STAGE_DIR="$build/stage" ZQ_BUILD_DIR="$build"
failed=()
for name in "${names[@]}"; do
    echo "=== $name"
    if [[ "$name" == idle_footprint ]]; then
        ZQ_BENCH_BUILD_DIR="$build" bash "$root/bench/idle_footprint.sh" || failed+=("$name")
    else
        (cd "$build/bench" && "./bench_$name") || failed+=("$name")
    fi
done
if ((${#failed[@]})); then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
