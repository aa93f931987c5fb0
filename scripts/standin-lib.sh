# Sourced by the demo and the idle benchmark: starts the management-server stand-in on
# loopback with its own test CA.
#   start_standin BUILD_DIR STANDIN_DIR LIFETIME_SECONDS
# Sets standin_pid, https_port and control (the stand-in's control URL).
start_standin() {
    local build="$1" dir="$2" lifetime="$3"
    local repo
    repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    mkdir -p "$dir"
    "$build/tests/httpsrv/standin_certs" "$dir"
    python3 "$repo/tests/httpsrv/https_standin.py" --dir "$dir" --management \
        --lifetime "$lifetime" &
    standin_pid=$!
    for _ in $(seq 1 100); do
        [[ -s "$dir/ports.json" ]] && break
        sleep 0.1
    done
    local ports
    ports="$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print(p["https"], p["control"])' \
        "$dir/ports.json")"
    https_port="${ports% *}"
    control="http://127.0.0.1:${ports#* }/control"
}

# Stops the daemon of the install tree TREE (SIGTERM, SIGKILL after 10 s), gives the tree's
# other processes (workers leave on the daemon's broadcasts) the same bounded time, then stops
# the stand-in. Uses daemon_pid and standin_pid; each step is told through `say` when the
# caller defines it.
stop_agent_and_standin() {
    local tree="$1"
    if [[ -n "${daemon_pid:-}" ]] && kill -0 "$daemon_pid" 2>/dev/null; then
        if declare -F say >/dev/null; then say "stopping the daemon (SIGTERM)"; fi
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
    if [[ -n "${standin_pid:-}" ]]; then
        if declare -F say >/dev/null; then say "stopping the management-server stand-in"; fi
        kill -TERM "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
    fi
}
