#!/usr/bin/env bash
# Idle footprint of the staged daemon: the service daemon runs from a temporary install tree
# with the gateway stand-in and one stand-in plug-in in each worker (the system worker's and,
# with a console user faked through logind's files, the user worker's). After a settling time
# every process of the tree is sampled from /proc once a second; mean and peak RSS and CPU use
# are printed per process as ratios to the goals (< 50 MB RSS, < 1 % CPU per process; a ratio
# below 1 meets the goal).
#   ZQ_BENCH_SETTLE_SECONDS  settling time before sampling (default 30)
#   ZQ_BENCH_SAMPLE_SECONDS  sampling time (default 180)
#   ZQ_BENCH_BUILD_DIR       build tree (default build/release); its helper targets are built
# Exit status 0 when every process met both goals and none of the tree was left behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
settle="${ZQ_BENCH_SETTLE_SECONDS:-30}"
sample="${ZQ_BENCH_SAMPLE_SECONDS:-180}"
build="${ZQ_BENCH_BUILD_DIR:-$root/build/release}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ZQ_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" -j "${ZQ_JOBS:-$(nproc)}" --target idle_footprint_tree >/dev/null

work="$(mktemp -d /tmp/zqidle.XXXXXX)"
tree="$work/agent"
"$build/tests/demo/idle_footprint_tree" "$tree"

# A console user, so the user worker runs: the daemon sees this logind state at logind's place.
user_uid="$(getent passwd 1000 >/dev/null && echo 1000 || echo 65534)"
mkdir -p "$work/logind/seats" "$work/logind/sessions"
printf 'UID=%s\nCLASS=user\n' "$user_uid" >"$work/logind/sessions/c1"
printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$user_uid" >"$work/logind/seats/seat0"

daemon_pid=""
cleanup() {
    trap - INT TERM EXIT
    if [[ -n "$daemon_pid" ]] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -TERM "$daemon_pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$daemon_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    for _ in $(seq 1 100); do
        pgrep -f "^$tree/" >/dev/null || break
        sleep 0.1
    done
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

# As scripts/run-main.sh: a private mount namespace whose /etc is an overlay, so the machine
# identifier lands in the temporary directory, and /run holds only the fake logind state.
mkdir -p "$work/etc-upper" "$work/etc-work"
launch='mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc &&
mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind "$4" /run/systemd &&
exec "$3" Korvane'
if [[ "$(id -u)" == 0 ]]; then
    unshare -m --propagation private sh -c "$launch" sh "$work/etc-upper" "$work/etc-work" \
        "$tree/zqAgentSrv" "$work/logind" &
else
    unshare --user --map-root-user -m --propagation private sh -c "$launch" sh \
        "$work/etc-upper" "$work/etc-work" "$tree/zqAgentSrv" "$work/logind" &
fi
daemon_pid=$!
echo "idle_footprint: zqAgentSrv (pid $daemon_pid) in $tree; settling ${settle} s, sampling ${sample} s"

sleep "$settle"
status=0
python3 - "$tree" "$sample" "$daemon_pid" <<'PY' || status=$?
import os, sys, time

tree, seconds, daemon = sys.argv[1] + "/", int(sys.argv[2]), int(sys.argv[3])
tick = os.sysconf("SC_CLK_TCK")
RSS_GOAL_KB, CPU_GOAL_PCT = 50 * 1024, 1.0

def tree_pids():
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].decode(errors="replace").startswith(tree):
            pids.append((int(name), " ".join(a.decode(errors="replace") for a in argv if a)))
    return pids

def read(pid):
    """(rss in kB, CPU time in ticks) of one process, None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = int(fields[11]) + int(fields[12])  # utime, stime
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        return rss, cpu
    except (OSError, StopIteration, IndexError, ValueError):
        return None

procs = {}  # pid -> {name, rss: [...], cpu: [(time, ticks)]}
start = time.monotonic()
for i in range(seconds + 1):
    now = time.monotonic()
    for pid, name in tree_pids():
        got = read(pid)
        if got is None:
            continue
        p = procs.setdefault(pid, {"name": name, "rss": [], "cpu": []})
        p["rss"].append(got[0])
        p["cpu"].append((now, got[1]))
    next_at = start + i + 1
    if i < seconds:
        time.sleep(max(0.0, next_at - time.monotonic()))

if not procs:
    print("idle_footprint: no process of the tree was running")
    sys.exit(1)
ok = True
print(f"{'process':<58} {'samples':>7} {'mean MB':>8} {'x goal':>7} {'peak MB':>8} {'x goal':>7}"
      f" {'mean %':>7} {'x goal':>7} {'peak %':>7} {'x goal':>7}")
for pid, p in sorted(procs.items(), key=lambda kv: (kv[0] != daemon, kv[0])):
    rss, cpu = p["rss"], p["cpu"]
    mean_rss, peak_rss = sum(rss) / len(rss), max(rss)
    if len(cpu) > 1 and cpu[-1][0] > cpu[0][0]:
        mean_cpu = 100.0 * (cpu[-1][1] - cpu[0][1]) / tick / (cpu[-1][0] - cpu[0][0])
        peak_cpu = max(100.0 * (b[1] - a[1]) / tick / (b[0] - a[0])
                       for a, b in zip(cpu, cpu[1:]))
    else:
        mean_cpu = peak_cpu = 0.0
    ok = ok and peak_rss < RSS_GOAL_KB and mean_cpu < CPU_GOAL_PCT
    name = p["name"].replace(tree, "")
    name = (name[:55] + "...") if len(name) > 58 else name
    print(f"{name:<58} {len(rss):>7} {mean_rss / 1024:>8.1f} {mean_rss / RSS_GOAL_KB:>7.3f}"
          f" {peak_rss / 1024:>8.1f} {peak_rss / RSS_GOAL_KB:>7.3f} {mean_cpu:>7.3f}"
          f" {mean_cpu / CPU_GOAL_PCT:>7.3f} {peak_cpu:>7.3f} {peak_cpu / CPU_GOAL_PCT:>7.3f}")
print("goals: RSS < 50 MB and CPU < 1 % per process (x goal below 1 meets it; the CPU goal"
      " is judged on the mean, the peak is the busiest one-second sample)")
sys.exit(0 if ok else 1)
PY

cleanup
left="$(pgrep -f "^$tree/" || true)"
if [[ -n "$left" ]]; then
    echo "idle_footprint: processes of the tree left behind: $left"
    status=1
fi
echo "idle_footprint: logs in $tree/log"
exit "$status"
