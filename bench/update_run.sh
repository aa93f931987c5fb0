#!/usr/bin/env bash
# One update run of the update core against a shell loop doing the same work. Both fetch the
# same module from the HTTPS stand-in's plain-HTTP listener on loopback: ZQ_BENCH_FILES files
# (default 100) of random bytes, ZQ_BENCH_MIB MiB in all (default 200), each in a cabinet made
# by gcab. The update core's side is a module install (module "bench", unknown to the host,
# so always selected) in a copy of the staged install tree
# without records (the index fetched and checked, every file fetched, unpacked, checked by MD5
# and SHA-1 and put in place through the replacement journal with its fsyncs, the record
# written), as the install helper drives it (bench_update_run_driver). The loop's side is, per
# file, curl -o, gcab -x, sha1sum, md5sum (each compared) and mv. The two run alternately
# (ZQ_BENCH_PAIRS pairs, default 5, each side after a sync), and the median speed ratio
# (loop time / run time) is printed with its range; the goal is at least 0.7.
#   ZQ_BENCH_BUILD_DIR   build tree (default build/release, configured with ZQ_BUILD_BENCH=ON)
# Exit status 0 when the goal was met.
set -euo pipefail
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZQ_BENCH_BUILD_DIR:-$root/build/release}"
files="${ZQ_BENCH_FILES:-100}"
mib="${ZQ_BENCH_MIB:-200}"
pairs="${ZQ_BENCH_PAIRS:-5}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ZQ_BUILD_TYPE:-RelWithDebInfo}" \
        -DZQ_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "${ZQ_JOBS:-4}" --target bench_update_run_driver standin_certs \
    patchCore zqQuorvex cloudgate >/dev/null

work="$(mktemp -d /tmp/zqupdrun.XXXXXX)"
standin_pid=""
cleanup() {
    trap - INT TERM EXIT
    if [[ -n "$standin_pid" ]]; then
        kill -TERM "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

# The stand-in, serving the cabinets of $work/served over plain HTTP.
mkdir -p "$work/standin" "$work/served/f" "$work/served/idx" "$work/src"
"$build/tests/httpsrv/standin_certs" "$work/standin"
python3 "$root/tests/httpsrv/https_standin.py" --dir "$work/standin" --lifetime 3600 &
standin_pid=$!
for _ in $(seq 1 100); do
    [[ -s "$work/standin/ports.json" ]] && break
    sleep 0.1
done
read -r http_port control_port < <(python3 -c \
    'import json,sys; p=json.load(open(sys.argv[1])); print(p["http"], p["control"])' \
    "$work/standin/ports.json")
curl -s -f -X POST -d "{\"dir\": \"$work/served\"}" \
    "http://127.0.0.1:$control_port/control/files" >/dev/null
base_url="http://127.0.0.1:$http_port"

# The module: files, their cabinets, the index and the configuration.
size=$((mib * 1024 * 1024 / files))
declare -a md5s sha1s
index="{\"bench\":{\"files\":{"
for i in $(seq 1 "$files"); do
    name="f$i.bin"
    head -c "$size" /dev/urandom >"$work/src/$name"
    (cd "$work/src" && gcab -c -n "$work/served/f/f$i.cab" "$name")
    md5s[i]="$(md5sum "$work/src/$name" | cut -d' ' -f1)"
    sha1s[i]="$(sha1sum "$work/src/$name" | cut -d' ' -f1)"
    [[ $i -gt 1 ]] && index+=","
    index+="\"$name\":{\"ver\":\"2.0\",\"url\":\"$base_url/f/f$i.cab\",\"md5\":\"${md5s[i]}\","
    index+="\"sha1\":\"${sha1s[i]}\",\"path\":\"%basedir%lib/\"}"
done
index+="}}}"
printf '%s' "$index" >"$work/src/index.json"
(cd "$work/src" && gcab -c -n "$work/served/idx/base.cab" index.json)
idx_md5="$(md5sum "$work/served/idx/base.cab" | cut -d' ' -f1)"
idx_sha1="$(sha1sum "$work/served/idx/base.cab" | cut -d' ' -f1)"
printf '{"modules":{"bench":{"version":"2.0","md5":"%s","sha1":"%s","url":"%s/idx/base.cab"}}}' \
    "$idx_md5" "$idx_sha1" "$base_url" >"$work/config.json"

# The install tree: a copy of the staged one with the driver beside its programs.
cp -a "$build/stage" "$work/tree"
cp "$build/bench/bench_update_run_driver" "$work/tree/"

now() { date +%s.%N; }

run_core() {
    rm -rf "$work/tree/lib" "$work/tree/update/zqagent_update"
    sync
    local t0 t1
    t0="$(now)"
    if ! "$work/tree/bench_update_run_driver" "$work/config.json" >"$work/driver.out" 2>&1; then
        echo "the update run failed: RawUpdErr $(cat "$work/driver.out")" >&2
        exit 1
    fi
    t1="$(now)"
    for i in 1 "$files"; do
        [[ "$(md5sum "$work/tree/lib/f$i.bin" | cut -d' ' -f1)" == "${md5s[i]}" ]]
    done
    echo "$t0 $t1" | awk '{printf "%.6f", $2 - $1}'
}

run_loop() {
    rm -rf "$work/loop"
    mkdir -p "$work/loop/dl" "$work/loop/x" "$work/loop/lib"
    sync
    local t0 t1 i name
    t0="$(now)"
    for i in $(seq 1 "$files"); do
        name="f$i.bin"
        curl -s -f -o "$work/loop/dl/f$i.cab" "$base_url/f/f$i.cab"
        gcab -x -C "$work/loop/x" "$work/loop/dl/f$i.cab"
        [[ "$(sha1sum "$work/loop/x/$name" | cut -d' ' -f1)" == "${sha1s[i]}" ]]
        [[ "$(md5sum "$work/loop/x/$name" | cut -d' ' -f1)" == "${md5s[i]}" ]]
        mv "$work/loop/x/$name" "$work/loop/lib/$name"
    done
    t1="$(now)"
    echo "$t0 $t1" | awk '{printf "%.6f", $2 - $1}'
}

# Warm both once, then alternate.
run_core >/dev/null
run_loop >/dev/null
core_times=()
loop_times=()
for p in $(seq 1 "$pairs"); do
    if ((p % 2)); then
        core_times+=("$(run_core)")
        loop_times+=("$(run_loop)")
    else
        loop_times+=("$(run_loop)")
        core_times+=("$(run_core)")
    fi
done

python3 - "$files" "$mib" "${core_times[*]}" "${loop_times[*]}" <<'PY'
import statistics, sys
files, mib = sys.argv[1], sys.argv[2]
core = [float(x) for x in sys.argv[3].split()]
loop = [float(x) for x in sys.argv[4].split()]
ratios = [l / c for c, l in zip(core, loop)]
print(f"update run: {files} files, {mib} MiB, {len(core)} pairs (alternating)")
print(f"  update core   median {statistics.median(core):.3f} s  range {min(core):.3f}..{max(core):.3f} s")
print(f"  shell loop    median {statistics.median(loop):.3f} s  range {min(loop):.3f}..{max(loop):.3f} s")
m = statistics.median(ratios)
print(f"  speed ratio (loop / core) median {m:.2f}x  range {min(ratios):.2f}..{max(ratios):.2f}x  goal >= 0.70x: {'met' if m >= 0.7 else 'NOT met'}")
sys.exit(0 if m >= 0.7 else 1)
PY
