#!/usr/bin/env bash
# The agent demo: installs what is needed, builds and stages the product, then runs the
# service daemon from a temporary install tree against the management-server stand-in on
# 127.0.0.1 and prints each step as the server sees it, up to a runtime-log task carried out
# by the task plug-in. Stops on Ctrl-C, after ZQ_DEMO_SECONDS (default 180), or once the task's
# feedback came. Exit status 0 only when registration, heartbeat, a pull, the task's pull, its
# checked upload and its feedback were seen and no process of the tree is left.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${ZQ_DEMO_SECONDS:-180}"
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

# The journal's entries from index $2 on, one line each: the path, and for an upload the
# saved file, "task_id" and "md5", for task feedback its task id, status and detail; last a
# line "#count N".
journal_lines='import base64, json, sys
entries = json.load(open(sys.argv[1]))
for i, e in enumerate(entries[int(sys.argv[2]):], int(sys.argv[2])):
    path = e.get("path", "")
    if path == "/api/logfileUpload":
        fields, saved = {}, ""
        for p in e.get("parts", []):
            data = base64.b64decode(p.get("data_b64", ""))
            if p.get("filename"):
                saved = "%s/upload-%d.enc" % (sys.argv[3], i)
                open(saved, "wb").write(data)
            elif p.get("name"):
                fields[p["name"]] = data.decode("utf-8", "replace")
        print("\t".join([path, saved, fields.get("task_id", ""), fields.get("md5", "")]))
    elif path == "/api/taskFeedback":
        raw = e.get("gunzipped_b64") or e.get("body_b64") or ""
        try:
            body = json.loads(base64.b64decode(raw) or b"{}")
        except ValueError:
            body = {}
        for f in body.get("task_feedback", []):
            print("\t".join([path, str(f.get("task_id")), str(f.get("task_status")),
                             str(f.get("task_detail"))]))
    else:
        print(path)
print("#count\t%d" % len(entries))'

# What the task plug-in uploads: 128-byte RSA blocks (PKCS #1 v1.5) of a 7z archive, opened
# block by block with the build's test private key.
xdata_key="$build/plugin-keys/xdata.key.pem"
decrypt_blocks() { # ENCRYPTED PRIVATE_KEY OUT
    local parts="$work/blocks"
    rm -rf "$parts" && mkdir -p "$parts"
    split -b 128 -a 6 -d "$1" "$parts/b" || return 1
    : >"$3"
    local block
    for block in "$parts"/b*; do
        [[ -e "$block" ]] || continue
        openssl pkeyutl -decrypt -inkey "$2" -pkeyopt rsa_padding_mode:pkcs1 -in "$block" \
            >>"$3" 2>/dev/null || return 1
    done
}
check_upload() { # FILE TASK_ID MD5
    local size sum
    if [[ ! -f "$1" ]]; then
        say "an upload without a file"
        return
    fi
    size="$(stat -c %s "$1")"
    sum="$(md5sum "$1" | cut -d' ' -f1)"
    if [[ "$2" != "$log_task_id" || "$sum" != "$3" ]]; then
        say "upload for task $2 ($size bytes): md5 $sum, the form said $3"
    elif ! decrypt_blocks "$1" "$xdata_key" "$work/log.7z"; then
        say "log archive uploaded ($size bytes) but it does not decrypt with the test key"
    elif ! 7z t "$work/log.7z" >/dev/null 2>&1; then
        say "log archive uploaded ($size bytes) but it decrypts to no 7z archive"
    else
        log_uploaded=1
        say "log archive uploaded ($size bytes, md5 $sum)"
    fi
}

seen_register=0 seen_heart=0 seen_pull=0 seen_task=0 tasks_raised=0 handled=0
log_task_id=5 log_task_raised=0 log_task_pulled=0 log_uploaded=0 log_feedback=0
deadline=$((start_time + seconds))
while (($(date +%s) < deadline)); do
    if ! kill -0 "$daemon_pid" 2>/dev/null; then
        say "the daemon ended early"
        break
    fi
    curl -sf "$control/journal" -o "$work/journal.json" || echo '[]' >"$work/journal.json"
    while IFS=$'\t' read -r path a b c; do
        case "$path" in
            /api/register) seen_register=1; say "registered" ;;
            /api/heart) seen_heart=1; say "heartbeat" ;;
            /api/getStrategy) seen_pull=1; say "strategy pulled and dispatched" ;;
            /api/getTask)
                if ((log_task_raised)); then
                    log_task_pulled=1
                    say "task pulled"
                else
                    seen_task=1
                    say "tasks pulled"
                fi
                ;;
            /api/logfileUpload) check_upload "$a" "$b" "$c" ;;
            /api/taskFeedback)
                if [[ "$a" == "$log_task_id" ]]; then
                    say "task feedback: status $b $c"
                    if [[ "$b" == 0 && "$c" == "任务执行成功" ]]; then
                        log_feedback=1
                    fi
                fi
                ;;
            "#count") handled="$a" ;;
            "") ;;
            *) say "request $path" ;;
        esac
    done < <(python3 -c "$journal_lines" "$work/journal.json" "$handled" "$work")
    if ((seen_pull && !tasks_raised)); then
        heart_reply 0 1
        tasks_raised=1
        say "the stand-in raises task_update"
    fi
    # Once the task list was pulled, the server raises a runtime-log task for the next pull.
    if ((seen_task && !log_task_raised)); then
        curl -sf -X POST "$control/task" -H 'Content-Type: application/json' -d \
            "{\"task_id\":$log_task_id,\"task_type\":10030,\"task_content\":{\"upload_max_size\":50}}" \
            >/dev/null
        heart_reply 0 1
        log_task_raised=1
        say "runtime-log task raised (id $log_task_id)"
    fi
    if ((log_uploaded && log_feedback)); then
        break
    fi
    sleep 1
done

cleanup
left="$(pgrep -f "^$tree/" || true)"
if ((seen_register && seen_heart && (seen_pull || seen_task) && log_task_pulled && log_uploaded &&
    log_feedback)) && [[ -z "$left" ]]; then
    say "demo passed; logs in $tree/log"
    exit 0
fi
say "demo incomplete: register=$seen_register heartbeat=$seen_heart strategy=$seen_pull" \
    "tasks=$seen_task task-pulled=$log_task_pulled uploaded=$log_uploaded" \
    "feedback=$log_feedback leftover=[${left}]; logs in $tree/log"
exit 1
