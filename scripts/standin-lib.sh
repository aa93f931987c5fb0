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
