#!/usr/bin/env bash
# Configures and builds one build tree.
# Usage: scripts/build.sh <build-dir> [cmake options...] [-- targets...]
# New trees use Ninja when it is installed; a tree keeps the generator it was made with.
# ZQ_BUILD_TYPE: the build type (default Release; RelWithDebInfo adds debug information, which
# costs a third of each compile).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
options=()
targets=()
while (($#)); do
    if [[ "$1" == "--" ]]; then
        shift
        targets=("$@")
        break
    fi
    options+=("$1")
    shift
done
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
# A compiler touches hundreds of megabytes of fresh memory, and on the virtual machines we build
# on each page fault costs about ten microseconds. glibc's allocator, asked for transparent huge
# pages and to keep what it freed, makes a tenth of the faults: a cold build of the clang tree
# takes 0.72 of the time, of the GCC tree 0.91. Only how the build's programs get memory changes.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1:\
glibc.malloc.top_pad=67108864:glibc.malloc.trim_threshold=1073741824:\
glibc.malloc.mmap_threshold=33554432"
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
    options=(-G Ninja "${options[@]}")
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ZQ_BUILD_TYPE:-Release}" \
    "${options[@]}" >/dev/null
build_args=(--build "$build" -j "${ZQ_JOBS:-$(nproc)}")
if ((${#targets[@]})); then
    build_args+=(--target "${targets[@]}")
fi
cmake "${build_args[@]}"
