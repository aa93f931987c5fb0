#!/usr/bin/env bash
# Binding start (bench/binding.cpp) of today's staged tree against an earlier build's, in the
# same run: the earlier commit's tree is exported with git archive, given today's probe source
# (the probe only times; the signature check, the loader and the framework are each build's
# own) and built beside this tree; both then run interleaved.
#   ZQ_BINDING_EARLIER_COMMIT  the earlier build (default: the last one whose signature check
#                              and framework still went through OpenSSL's providers)
#   ZQ_BENCH_BUILD_DIR         today's build tree (default: build/release)
#   ZQ_JOBS                    compile jobs for the earlier tree
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZQ_BENCH_BUILD_DIR:-$root/build/release}"
commit="${ZQ_BINDING_EARLIER_COMMIT:-1cb4879}"
earlier="$build/earlier-$commit"
probe_src="$root/bench/helpers/binding_probe.cpp"
stamp="$(sha256sum "$probe_src" | cut -d' ' -f1)"

if [[ ! -f "$earlier/built" || "$(cat "$earlier/built")" != "$stamp" ]]; then
    rm -rf "$earlier"
    mkdir -p "$earlier/src"
    git -C "$root" archive "$commit" | tar -x -C "$earlier/src"
    cp "$probe_src" "$earlier/src/bench/helpers/binding_probe.cpp"
    ZQ_JOBS="${ZQ_JOBS:-$(nproc)}" bash "$earlier/src/scripts/build.sh" "$earlier/build" \
        -DZQ_BUILD_BENCH=ON -DZQ_BUILD_TESTS=OFF -DZQ_FUZZ_REPLAY=OFF \
        -- stage bench_binding_probe >"$earlier/build.log" 2>&1 || {
        tail -n 30 "$earlier/build.log" >&2
        exit 1
    }
    echo "$stamp" >"$earlier/built"
fi
bash "$root/scripts/build.sh" "$build" -DZQ_BUILD_BENCH=ON -- bench_binding stage >/dev/null

echo "earlier build: $commit ($earlier/build)"
cd "$build/bench"
ZQ_BINDING_BASELINE="$earlier/build/stage/libAldrix.dylib" \
    ZQ_BINDING_BASELINE_PROBE="$earlier/build/bench/bench_binding_probe" \
    ZQ_BINDING_BASELINE_CONFIG="$earlier/build/stage/libAldrix.xml" \
    ./bench_binding
