#!/usr/bin/env bash
# The agent demo: installs what is needed, builds and stages the product, then runs the
# service daemon from a temporary install tree against the management-server stand-in on
# 127.0.0.1 and prints each step as the server sees it. Stops on Ctrl-C or after
# ZQ_DEMO_SECONDS (default 90). Exit status 0 only when registration, heartbeat and a pull
# were seen and no process of the tree is left.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${ZQ_DEMO_SECONDS:-90}"
build="${ZQ_DEMO_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/setup-deps.sh" demo
# Only what the demo runs: the staged product and its two helpers.
bash "$root/scripts/build.sh" "$build" -- stage demo_install_tree standin_certs

work="$(mktemp -d /tmp/zqdemo.XXXXXX)"
tree="$work/agent"
standin_dir="$work/standin"
mkdir -p "$standin_dir"
start_time=$(date +%s)
say() { printf '[%4ss] %s\n' "$(($(date +%s) - start_time))" "$*"; }

# shellcheck source=scripts/standin-lib.sh
source "$root/scripts/standin-lib.sh"
daemon_pid=""
standin_pid=""
cleanup() {
    trap - INT TERM EXIT
    stop_agent_and_standin "$tree"
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

# The management-server stand-in: loopback only, its own test CA.
start_standin "$build" "$standin_dir" $((seconds + 120))
say "management-server stand-in on https://127.0.0.1:$https_port"

# The install tree: the staged product, NetConfig.xml aimed at the stand-in, its CA as
# framework/cacert.pem.
"$build/tests/demo/demo_install_tree" "$build/stage" "$tree" "$standin_dir" "$https_port"
say "install tree prepared in $tree"

# The first heartbeat announces a strategy; tasks are announced once a strategy was pulled.
heart_reply() {
    curl -sf -X POST "$control/reply" -H 'Content-Type: application/json' -d "{\"path\":\"/api/heart\",\
\"status\":200,\"body\":\"{\\\"code\\\":0,\\\"data\\\":{\\\"strategy_update\\\":$1,\\\"task_update\\\":$2}}\"}" \
        >/dev/null
}
heart_reply 1 0

# The daemon runs as root in a private mount namespace whose /etc is an overlay, so the
# machine identifier ("/etc/clsid.zq.id/...") lands in the demo's directory, not the host's;
# /var/log is private too, with the tree's log directory (the logger's "%basedir%log/") at
# /var/log/zqagent, where the task plug-in collects the agent's logs.
mkdir -p "$work/etc-upper" "$work/etc-work" "$tree/log"
launch='mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc &&
mount -t tmpfs tmpfs /var/log && mkdir -p /var/log/zqagent && mount --bind "$4" /var/log/zqagent &&
exec "$3" Korvane'
if [[ "$(id -u)" == 0 ]]; then
    unshare -m --propagation private sh -c "$launch" sh "$work/etc-upper" "$work/etc-work" \
        "$tree/zqAgentSrv" "$tree/log" &
else
    unshare --user --map-root-user -m --propagation private sh -c "$launch" sh \
        "$work/etc-upper" "$work/etc-work" "$tree/zqAgentSrv" "$tree/log" &
fi
daemon_pid=$!
say "zqAgentSrv started (pid $daemon_pid)"

seen_register=0 seen_heart=0 seen_pull=0 seen_task=0 tasks_raised=0 handled=0
deadline=$((start_time + seconds))
while (($(date +%s) < deadline)); do
    if ! kill -0 "$daemon_pid" 2>/dev/null; then
        say "the daemon ended early"
        break
    fi
    journal="$(curl -sf "$control/journal" || echo '[]')"
    while IFS= read -r path; do
        case "$path" in
            /api/register) seen_register=1; say "registered" ;;
            /api/heart) seen_heart=1; say "heartbeat" ;;
            /api/getStrategy) seen_pull=1; say "strategy pulled and dispatched" ;;
            /api/getTask) seen_task=1; say "tasks pulled" ;;
            "") ;;
            *) say "request $path" ;;
        esac
    done < <(python3 -c 'import json,sys
entries = json.loads(sys.argv[1])
for e in entries[int(sys.argv[2]):]:
    print(e.get("path", ""))' "$journal" "$handled")
    handled="$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])))' "$journal")"
    if ((seen_pull && !tasks_raised)); then
        heart_reply 0 1
        tasks_raised=1
        say "the stand-in raises task_update"
    fi
    sleep 1
done

cleanup
left="$(pgrep -f "^$tree/" || true)"
if ((seen_register && seen_heart && (seen_pull || seen_task))) && [[ -z "$left" ]]; then
    say "demo passed; logs in $tree/log"
    exit 0
fi
say "demo incomplete: register=$seen_register heartbeat=$seen_heart strategy=$seen_pull" \
    "tasks=$seen_task leftover=[${left}]; logs in $tree/log"
exit 1
