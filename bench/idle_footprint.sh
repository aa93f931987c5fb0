#!/usr/bin/env bash
# Idle footprint of the staged daemon: the service daemon runs from a temporary install tree
# whose real gateway heartbeats every 30 s against the management-server stand-in on
# loopback, with one stand-in plug-in in each worker (the system worker's and, with a console
# user faked through logind's files, the user worker's). After a settling time every process
# of the tree is sampled from /proc once a second; mean and peak RSS, CPU use, threads and
# wake-ups (context switches of all its threads) per second are printed per process as
# ratios to the goals (the daemon: 15 MB RSS, 0.1 % CPU, 16 threads, 1 wake-up a second; each
# worker: 10 MB RSS, 1 % CPU; a ratio of 1 or less meets the goal), the daemon's wake-ups by
# thread (name and the kernel function it waits in), and, from the stand-in's journal, the HTTPS connections the heartbeats used
# A process's threads are every thread that ran while sampling, short-lived ones too: the
# task lists of /proc are looked at every 20 ms, and as root with perf installed the daemon's
# thread starts are counted from the kernel's new-task events (which also name the thread
# that started each).
# (goal: one in all, every heartbeat on the same kept connection).
#   ZQ_BENCH_SETTLE_SECONDS  settling time before sampling (default 30)
#   ZQ_BENCH_SAMPLE_SECONDS  sampling time (default 180)
#   ZQ_BENCH_BUILD_DIR       build tree (default build/release); its helper targets are built
# Exit status 0 when every goal was met and nothing of the run (processes, temporary
# directory) was left behind.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
settle="${ZQ_BENCH_SETTLE_SECONDS:-30}"
sample="${ZQ_BENCH_SAMPLE_SECONDS:-180}"
build="${ZQ_BENCH_BUILD_DIR:-$root/build/release}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ZQ_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" -j "${ZQ_JOBS:-$(nproc)}" --target idle_footprint_tree standin_certs \
    >/dev/null

work="$(mktemp -d /tmp/zqidle.XXXXXX)"
tree="$work/agent"
standin_dir="$work/standin"
# shellcheck source=scripts/standin-lib.sh
source "$root/scripts/standin-lib.sh"
daemon_pid=""
standin_pid=""
cleanup() {
    trap - INT TERM EXIT
    stop_agent_and_standin "$tree"
    # A leftover process is reported by the caller; the directory goes only once none is.
    if ! pgrep -f "^$tree/" >/dev/null; then
        rm -rf "$work"
    fi
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

# The management-server stand-in: loopback only, its own test CA.
start_standin "$build" "$standin_dir" $((settle + sample + 120))

# The helper finds the staged tree and its stand-in plug-in in the environment the build wrote.
(
    set -a
    # shellcheck disable=SC1091
    source "$build/tests/demo/idle_footprint_tree.env"
    set +a
    exec "$build/tests/demo/idle_footprint_tree" "$tree" "$standin_dir" "$https_port"
)

# A console user, so the user worker runs: the daemon sees this logind state at logind's place.
user_uid="$(getent passwd 1000 >/dev/null && echo 1000 || echo 65534)"
mkdir -p "$work/logind/seats" "$work/logind/sessions"
printf 'UID=%s\nCLASS=user\n' "$user_uid" >"$work/logind/sessions/c1"
printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$user_uid" >"$work/logind/seats/seat0"

# As scripts/run-main.sh: a private mount namespace whose /etc is an overlay, so the machine
# identifier lands in the temporary directory, /run holds only the fake logind state, and
# /var/log is private with the tree's log directory at /var/log/zqagent (the task plug-in's
# log directory and its temporary directory never reach the host's). Its own IPC namespace
# too: the agent's named locks are System V semaphores found by key, which a tree running
# beside it (another checkout's run) would otherwise hold and wait on.
mkdir -p "$work/etc-upper" "$work/etc-work" "$tree/log"
launch='mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc &&
mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind "$4" /run/systemd &&
mount -t tmpfs tmpfs /var/log && mkdir -p /var/log/zqagent && mount --bind "$5" /var/log/zqagent &&
exec "$3" Korvane'
if [[ "$(id -u)" == 0 ]]; then
    unshare -m -i --propagation private sh -c "$launch" sh "$work/etc-upper" "$work/etc-work" \
        "$tree/zqAgentSrv" "$work/logind" "$tree/log" &
else
    unshare --user --map-root-user -m -i --propagation private sh -c "$launch" sh \
        "$work/etc-upper" "$work/etc-work" "$tree/zqAgentSrv" "$work/logind" "$tree/log" &
fi
daemon_pid=$!
echo "idle_footprint: zqAgentSrv (pid $daemon_pid) in $tree, stand-in on https://127.0.0.1:$https_port;" \
    "settling ${settle} s, sampling ${sample} s"

sleep "$settle"
status=0
python3 - "$tree" "$sample" "$daemon_pid" "$control" <<'PY' || status=$?
import json, os, shutil, signal, subprocess, sys, tempfile, time, urllib.request

tree, seconds, daemon = sys.argv[1] + "/", int(sys.argv[2]), int(sys.argv[3])
control = sys.argv[4]
tick = os.sysconf("SC_CLK_TCK")
# (RSS kB, CPU %, threads, wake-ups a second) for the daemon and for each worker.
DAEMON_GOALS = (15 * 1024, 0.1, 16, 1.0)
WORKER_GOALS = (10 * 1024, 1.0, None, None)
HEART_CONN_GOAL = 1

def control_get(what):
    with urllib.request.urlopen(f"{control}/{what}", timeout=10) as reply:
        return json.load(reply)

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

def switches(pid):
    """Context switches so far of each thread of a process, by thread id: (name, count)."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        fields = dict(l.split(":", 1) for l in lines if ":" in l)
        try:
            count = int(fields["voluntary_ctxt_switches"]) + \
                int(fields["nonvoluntary_ctxt_switches"])
        except (KeyError, ValueError):
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                where = f.read().strip() or "running"
        except OSError:
            where = "?"
        out[tid] = (f"{fields.get('Name', '?').strip()} in {where}", count)
    return out

def read(pid):
    """(rss in kB, CPU time in ticks, threads, switches by thread) of one process, None when
    it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = int(fields[11]) + int(fields[12])  # utime, stime
        with open(f"/proc/{pid}/status") as f:
            status = f.read().splitlines()
        rss = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
        threads = next(int(l.split()[1]) for l in status if l.startswith("Threads:"))
        return rss, cpu, threads, switches(pid)
    except (OSError, StopIteration, IndexError, ValueError):
        return None

def thread_name(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"

def poll_tasks(pid, seen):
    """Adds the threads of a process not seen before to `seen` (tid -> name)."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return
    for tid in tids:
        if tid not in seen:
            seen[tid] = thread_name(pid, tid)

# Every thread the daemon starts while sampling, short-lived ones too: the kernel's new-task
# event, recorded by perf for the daemon's threads (root only). Without it, threads that lived
# between two looks at /proc every 20 ms are not counted.
perf_dir = tempfile.mkdtemp(prefix="zqidle-perf.")
perf_data = os.path.join(perf_dir, "newtask.data")
perf = None
if os.geteuid() == 0 and shutil.which("perf"):
    try:
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "task:task_newtask", "-p",
                                 str(daemon), "-o", perf_data],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(perf_data) and perf.poll() is None and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)  # attached to every thread once its file is written
        if perf.poll() is not None:
            perf = None
    except OSError:
        perf = None

def perf_new_tasks():
    """New threads and processes the daemon started while perf recorded: a list of (creating
    thread's name, is a thread), or None without perf."""
    if perf is None:
        return None
    perf.send_signal(signal.SIGINT)
    try:
        perf.wait(timeout=30)
    except subprocess.TimeoutExpired:
        perf.kill()
        perf.wait()
        return None
    try:
        text = subprocess.run(["perf", "script", "-i", perf_data, "-F", "comm,trace"],
                              capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    made = []
    for line in text.splitlines():
        if "clone_flags=" not in line:
            continue
        creator = line.split(" pid=", 1)[0].strip()
        flags = int(line.split("clone_flags=", 1)[1].split()[0], 16)
        made.append((creator, bool(flags & 0x10000)))  # CLONE_THREAD
    return made

procs = {}  # pid -> {name, rss: [...], cpu: [(time, ticks)], seen: {tid: name}}
first_seq = len(control_get("journal"))
opened_before = control_get("stats").get("https", {}).get("connections", 0)
start = time.monotonic()
for i in range(seconds + 1):
    now = time.monotonic()
    pids = tree_pids()
    for pid, name in pids:
        got = read(pid)
        if got is None:
            continue
        p = procs.setdefault(pid, {"name": name, "rss": [], "cpu": [], "threads": [],
                                   "first": (now, got[3]), "seen": {}})
        p["rss"].append(got[0])
        p["cpu"].append((now, got[1]))
        p["threads"].append(got[2])
        p["last"] = (now, got[3])
        poll_tasks(pid, p["seen"])
    next_at = start + i + 1
    while i < seconds:
        for pid, _ in pids:
            if pid in procs:
                poll_tasks(pid, procs[pid]["seen"])
        left = next_at - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(0.02, left))
new_tasks = perf_new_tasks()
shutil.rmtree(perf_dir, ignore_errors=True)

if not procs:
    print("idle_footprint: no process of the tree was running")
    sys.exit(1)
def wakeups(p):
    """Wake-ups a second of the whole process and by thread name and wait (threads seen twice)."""
    (t0, first), (t1, last) = p["first"], p["last"]
    if t1 <= t0:
        return 0.0, {}
    by_name = {}
    for tid, (name, count) in last.items():
        if tid in first:
            by_name[name] = by_name.get(name, 0) + (count - first[tid][1]) / (t1 - t0)
    return sum(by_name.values()), by_name

ok = True
print(f"{'process':<44} {'samples':>7} {'mean MB':>8} {'peak MB':>8} {'x goal':>7}"
      f" {'mean %':>7} {'x goal':>7} {'threads':>7} {'x goal':>7} {'wake/s':>7} {'x goal':>7}")
for pid, p in sorted(procs.items(), key=lambda kv: (kv[0] != daemon, kv[0])):
    rss, cpu = p["rss"], p["cpu"]
    mean_rss, peak_rss = sum(rss) / len(rss), max(rss)
    if len(cpu) > 1 and cpu[-1][0] > cpu[0][0]:
        mean_cpu = 100.0 * (cpu[-1][1] - cpu[0][1]) / tick / (cpu[-1][0] - cpu[0][0])
    else:
        mean_cpu = 0.0
    # Every thread that ran while sampling: those there at the first look and every one
    # started after it (perf's count for the daemon, else those seen at a look).
    at_once = max(p["threads"])
    threads = len(p["seen"])
    started = None
    if pid == daemon and new_tasks is not None:
        started = [creator for creator, is_thread in new_tasks if is_thread]
        threads = max(threads, len(p["first"][1]) + len(started))
    wake, by_name = wakeups(p)
    goals = DAEMON_GOALS if pid == daemon else WORKER_GOALS
    ratios = [peak_rss / goals[0], mean_cpu / goals[1],
              threads / goals[2] if goals[2] else None, wake / goals[3] if goals[3] else None]
    ok = ok and all(r is None or r <= 1 for r in ratios)
    fmt = lambda r: f"{r:>7.3f}" if r is not None else f"{'-':>7}"
    name = p["name"].replace(tree, "")
    name = (name[:41] + "...") if len(name) > 44 else name
    print(f"{name:<44} {len(rss):>7} {mean_rss / 1024:>8.1f} {peak_rss / 1024:>8.1f}"
          f" {fmt(ratios[0])} {mean_cpu:>7.3f} {fmt(ratios[1])} {threads:>7} {fmt(ratios[2])}"
          f" {wake:>7.2f} {fmt(ratios[3])}")
    if pid == daemon:
        gone = sorted(name for tid, name in p["seen"].items()
                      if tid not in p["first"][1] or tid not in p["last"][1])
        counted_by = ("perf's new-task events" if started is not None else
                      "looks at /proc every 20 ms")
        print(f"  daemon threads: at most {at_once} at once, {threads} ran while sampling"
              f" (counted by {counted_by}); not there all along: " +
              (", ".join(gone) if gone else "none"))
        if started is not None:
            by_creator = {}
            for creator in started:
                by_creator[creator] = by_creator.get(creator, 0) + 1
            print(f"  daemon threads started while sampling: {len(started)}" +
                  "".join(f", {n} by {c}" for c, n in sorted(by_creator.items())) +
                  f"; processes started: {sum(1 for _, t in new_tasks if not t)}")
        busiest = sorted(by_name.items(), key=lambda kv: -kv[1])
        print("  daemon wake-ups a second by thread (name and where it waits): " +
              ", ".join(f"{n} {w:.2f}" for n, w in busiest if w > 0) or "none")
print("goals: the daemon at most 15 MB RSS (peak), 0.1 % CPU (mean), 16 threads (every thread"
      " that ran while sampling, short-lived ones too), 1 wake-up a second; each worker at most"
      " 10 MB RSS and 1 % CPU (x goal of 1 or less meets it)")

# The stand-in numbers each connection it accepts; every request names its connection.
journal = control_get("journal")
opened_all = control_get("stats").get("https", {}).get("connections", 0)
opened = opened_all - opened_before
hearts = [e for e in journal if e.get("listener") == "https" and e.get("path") == "/api/heart"]
sampled = [e for e in hearts if e["seq"] >= first_seq]
heart_conns = sorted({e["conn_id"] for e in hearts})
print(f"heartbeats: {len(hearts)} in all, {len(sampled)} while sampling; HTTPS connections"
      f" opened: {opened_all} in all, {opened} while sampling"
      f" ({opened / len(sampled) if sampled else float('nan'):.2f} per heartbeat)")
print(f"connections carrying heartbeats: {len(heart_conns)}, x goal"
      f" {len(heart_conns) / HEART_CONN_GOAL:.3f} (goal: one in all; x goal at most 1 meets it)")
if not sampled:
    print("idle_footprint: no heartbeat while sampling (sample at least 30 s)")
paths = {}
for e in journal:
    paths.setdefault(e.get("path"), set()).add(e["conn_id"])
print("requests by path (connections): " + ", ".join(
    f"{path} {sum(1 for e in journal if e.get('path') == path)} ({len(conns)})"
    for path, conns in sorted(paths.items())))
ok = ok and len(sampled) > 0 and len(heart_conns) <= HEART_CONN_GOAL
sys.exit(0 if ok else 1)
PY

cleanup
left="$(pgrep -f "^$tree/" || true)"
if [[ -n "$left" ]]; then
    echo "idle_footprint: processes of the tree left behind: $left"
    status=1
fi
if [[ -e "$work" ]]; then
    echo "idle_footprint: $work left behind"
    status=1
fi
exit "$status"
