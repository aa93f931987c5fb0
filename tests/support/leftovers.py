#!/usr/bin/env python3
"""The leftovers check around a test run (a CTest fixture every test requires).

  leftovers.py --state FILE --build DIR --tmp-root DIR before
  leftovers.py --state FILE --build DIR --tmp-root DIR after

"before" notes the entries of /tmp and the System V IPC objects, and makes the tests'
temporary directory (TMPDIR of every test) empty. "after" fails, naming each, on:
  - a process whose executable lies in the build tree or the tests' temporary directory, or
    whose command line names that directory (killed once named);
  - anything left in the tests' temporary directory (removed once named);
  - a new entry of /tmp and a new IPC object.
The last two are only attributed to the run when it has /tmp and IPC to itself (a mount and an
IPC namespace of its own, as scripts/run-tests.sh gives it when it can, telling so through
ZQ_TESTS_OWN_TMP_AND_IPC=1): on a shared machine other runs add to them too, so otherwise they
are only reported, and left in place.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import time

TMP = "/tmp"
IPC_TABLES = ("sem", "shm", "msg")


def ipc_objects():
    objects = []
    for table in IPC_TABLES:
        try:
            with open(f"/proc/sysvipc/{table}") as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) >= 2:
                objects.append(f"{table} key={fields[0]} id={fields[1]}")
    return sorted(objects)


def tmp_entries():
    try:
        return sorted(os.listdir(TMP))
    except OSError:
        return []


def ancestors():
    pids = set()
    pid = os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            pid = int(stat[stat.rfind(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return pids


def under(path, roots):
    return any(path == r or path.startswith(r.rstrip("/") + "/") for r in roots)


def tree_processes(build, tmp_root):
    """Processes of the build tree or the tests' temporary directory, but this one's line."""
    mine = ancestors()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            exe = ""
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        exe = exe.removesuffix(" (deleted)")
        if under(exe, [build, tmp_root]) or any(tmp_root in a for a in args):
            found.append((pid, " ".join(args) or exe))
    return found


def clear(directory):
    for entry in os.listdir(directory):
        path = os.path.join(directory, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            try:
                os.unlink(path)
            except OSError:
                pass


def remove_ipc(obj):
    table, _, ident = obj.split()
    flag = {"sem": "-s", "shm": "-m", "msg": "-q"}[table]
    os.system(f"ipcrm {flag} {ident.split('=')[1]} >/dev/null 2>&1")


def before(args):
    # Others may pass through (tests act as other users below it), not list or write.
    os.makedirs(args.tmp_root, exist_ok=True)
    os.chmod(args.tmp_root, 0o711)
    stale = os.listdir(args.tmp_root)
    if stale:
        print(f"removing what an earlier run left in {args.tmp_root}: {', '.join(stale)}")
        clear(args.tmp_root)
    state = {"tmp": tmp_entries(), "ipc": ipc_objects()}
    os.makedirs(os.path.dirname(args.state), exist_ok=True)
    with open(args.state, "w") as f:
        json.dump(state, f)
    return 0


def after(args):
    try:
        with open(args.state) as f:
            state = json.load(f)
    except (OSError, ValueError):
        print(f"no state from the 'before' step in {args.state}")
        return 1
    failures = []

    processes = tree_processes(args.build, args.tmp_root)
    for pid, what in processes:
        failures.append(f"process left running: {pid} {what}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    if processes:
        time.sleep(0.5)
    if os.path.isdir(args.tmp_root):
        left = sorted(os.listdir(args.tmp_root))
        for entry in left:
            failures.append(f"left in {args.tmp_root}: {entry}")
        clear(args.tmp_root)
        try:
            os.rmdir(args.tmp_root)
        except OSError:
            pass

    # Set by scripts/run-tests.sh when it runs CTest in a mount and IPC namespace of its own.
    attributed = os.environ.get("ZQ_TESTS_OWN_TMP_AND_IPC") == "1"
    root_name = os.path.basename(args.tmp_root)
    new_tmp = [e for e in tmp_entries() if e not in set(state["tmp"]) and e != root_name]
    new_ipc = [o for o in ipc_objects() if o not in set(state["ipc"])]
    for entry in new_tmp:
        if attributed:
            failures.append(f"new in {TMP}: {entry}")
            path = os.path.join(TMP, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.unlink(path)
        else:
            print(f"note: new in {TMP} during the run (maybe another run's): {entry}")
    for obj in new_ipc:
        if attributed:
            failures.append(f"new IPC object: {obj}")
            remove_ipc(obj)
        else:
            print(f"note: new IPC object during the run (maybe another run's): {obj}")

    for line in failures:
        print(line)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--tmp-root", required=True)
    parser.add_argument("step", choices=["before", "after"])
    args = parser.parse_args()
    args.build = os.path.realpath(args.build)
    return before(args) if args.step == "before" else after(args)


if __name__ == "__main__":
    sys.exit(main())
