#!/usr/bin/env bash
# The agent demo: installs what is needed, builds and stages the product, then runs the
# service daemon from a temporary install tree against the management-server stand-in on
# 127.0.0.1 and prints each step as the server sees it, up to a runtime-log task carried out
# by the task plug-in, an administrator's notice (task 10270) shown by the display plug-in to a
# console user on a virtual display, photographed and answered with a click, then a module that
# a new strategy enables, installed by zqHelper through the update core, and the agent's restart
# through the guard's stand-in. Stops on Ctrl-C, after ZQ_DEMO_SECONDS (default 300), or once
# the restarted daemon's heartbeat came. Exit status 0 only when registration, heartbeat, a
# pull, the task's pull, its checked upload and its feedback, the notice's steps (unless no
# console user could be named: they are then told as skipped and not counted), the module's
# install and the restart were seen, zqHelper ended with 0 and no process of the tree is left.
# ZQ_DEMO_CONSOLE_USER names the console user's account (default "nobody"; never root).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${ZQ_DEMO_SECONDS:-300}"
build="${ZQ_DEMO_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/setup-deps.sh" demo
# Only what the demo runs: the staged product, its helpers and the guard's stand-in.
bash "$root/scripts/build.sh" "$build" -- stage demo_install_tree standin_certs zqguard_stub \
    demo_screenshot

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
xvfb_pid=""
trayer_pid=""
session_dir=""
cleanup() {
    trap - INT TERM EXIT
    # A daemon the guard's stand-in started again is found through its pid file.
    local restarted
    restarted="$(cat "$tree/data/proc/zqAgentSrv.pid" 2>/dev/null || true)"
    if [[ -n "$restarted" ]] && ! kill -0 "${daemon_pid:-0}" 2>/dev/null &&
        [[ "$(readlink "/proc/$restarted/exe" 2>/dev/null)" == "$tree/zqAgentSrv" ]]; then
        daemon_pid="$restarted"
    fi
    stop_agent_and_standin "$tree"
    # The console user's session: its tray host, then the display.
    local pid
    for pid in $trayer_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    trayer_pid="" xvfb_pid=""
    if [[ -n "$session_dir" ]]; then rm -rf "$session_dir"; fi
}
trap 'cleanup; exit 130' INT TERM
trap cleanup EXIT

# The management-server stand-in: loopback only, its own test CA.
start_standin "$build" "$standin_dir" $((seconds + 120))
say "management-server stand-in on https://127.0.0.1:$https_port"

# The install tree: the staged product, NetConfig.xml aimed at the stand-in, its CA as
# framework/cacert.pem, the host's configuration with a second module "xmod", and the guard's
# signed stand-in, which records "-restart" and starts the daemon again.
sed 's|</mod_configs>|    <mod name="xmod" desp="demo module" depends="base"/>\n    </mod_configs>|' \
    "$root/config/libzqQuorvex.xml" >"$work/host-config.xml"
"$build/tests/demo/demo_install_tree" "$build/stage" "$tree" "$standin_dir" "$https_port" \
    "$work/host-config.xml"
cp "$build/tests/zqhelper/signed/zqGuard" "$tree/zqGuard"
# The tree ships no status-item image ("resource/agent.ico"): the product's logo stands in, so
# the tray shows the item (the image is read by its content, whatever its name says).
cp "$root/libLumra/resources/images/WarnDialogTitleBar/agentLogo.png" "$tree/resource/agent.ico"
: >"$tree/zqGuard.start"
say "install tree prepared in $tree"

# The first heartbeat announces a strategy; tasks are announced once a strategy was pulled.
heart_reply() {
    curl -sf -X POST "$control/reply" -H 'Content-Type: application/json' -d "{\"path\":\"/api/heart\",\
\"status\":200,\"body\":\"{\\\"code\\\":0,\\\"data\\\":{\\\"strategy_update\\\":$1,\\\"task_update\\\":$2}}\"}" \
        >/dev/null
}
heart_reply 1 0

# The console user of the notice steps: a non-root account, named the way logind names the
# user at the console (a seat file) on a private /run inside the daemon's mount namespace only,
# never the host's. That user's session is a virtual display (Xvfb, 1280x800) with a tray host
# (trayer, run as that user); the agent's user worker takes the display over from it.
notice_skip=""
console_name="${ZQ_DEMO_CONSOLE_USER:-nobody}"
console_uid=""
if [[ "$(id -u)" != 0 ]]; then
    notice_skip="not run as root: the demo's user namespace maps only root, so no other user can own the console session"
elif ! console_uid="$(id -u "$console_name" 2>/dev/null)" || [[ "$console_uid" == 0 ]]; then
    notice_skip="no non-root account named '$console_name' (ZQ_DEMO_CONSOLE_USER)"
fi
mkdir -p "$work/logind/seats" "$work/logind/sessions"
display=""
if [[ -z "$notice_skip" ]]; then
    console_gid="$(id -g "$console_name")"
    printf 'UID=%s\nCLASS=user\n' "$console_uid" >"$work/logind/sessions/c1"
    printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$console_uid" >"$work/logind/seats/seat0"
    # The display's cookie, readable by the console user (and root): a wildcard entry, good for
    # whichever display number the server takes.
    session_dir="$(mktemp -d /tmp/zqdemo-session.XXXXXX)"
    xauthority="$session_dir/Xauthority"
    python3 - "$xauthority" <<'PY'
import os, struct, sys
def field(data):
    return struct.pack(">H", len(data)) + data
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"") +
              field(b"MIT-MAGIC-COOKIE-1") + field(os.urandom(16)))
PY
    chown -R "$console_uid:$console_gid" "$session_dir"
    chmod 0600 "$xauthority"
    # Without MIT-SHM: the daemon and its workers have an IPC namespace of their own, where
    # the display could not attach their shared-memory images.
    Xvfb -displayfd 3 -auth "$xauthority" -screen 0 1280x800x24 -nolisten tcp -noreset \
        -extension MIT-SHM \
        3>"$work/display.number" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        if grep -q '^[0-9]*$' "$work/display.number" 2>/dev/null &&
            [[ "$(wc -l <"$work/display.number")" -ge 1 ]]; then
            display=":$(head -1 "$work/display.number")"
            break
        fi
        sleep 0.1
    done
    if [[ -z "$display" ]]; then
        notice_skip="the virtual display did not start (see $work/xvfb.log)"
    else
        setpriv --reuid="$console_uid" --regid="$console_gid" --clear-groups --reset-env \
            env DISPLAY="$display" XAUTHORITY="$xauthority" trayer --edge top --align right \
            --widthtype pixel --width 120 --heighttype pixel --height 24 \
            >"$work/trayer.log" 2>&1 &
        trayer_pid=$!
        say "virtual display $display (1280x800) with the tray host trayer, console user" \
            "$console_name (uid $console_uid) named in the daemon's namespace"
    fi
fi
if [[ -n "$notice_skip" ]]; then
    say "no console user: the notice's steps will be skipped ($notice_skip)"
fi

# The daemon runs as root in a private mount namespace whose /etc is an overlay, so the
# machine identifier ("/etc/clsid.zq.id/...") lands in the demo's directory, not the host's;
# /var/log is private too, with the tree's log directory (the logger's "%basedir%log/") at
# /var/log/zqagent, where the task plug-in collects the agent's logs; and /run is private, with
# the demo's logind state at /run/systemd. No display of the host's reaches it. Its IPC
# namespace is private as well: the named locks the agent keeps for good as System V
# semaphores end with the demo instead of staying on the host.
mkdir -p "$work/etc-upper" "$work/etc-work" "$tree/log"
launch='mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc &&
mount -t tmpfs tmpfs /var/log && mkdir -p /var/log/zqagent && mount --bind "$4" /var/log/zqagent &&
mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind "$5" /run/systemd &&
exec "$3" Korvane'
if [[ "$(id -u)" == 0 ]]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
        unshare -m --ipc --propagation private sh -c "$launch" sh "$work/etc-upper" "$work/etc-work" \
        "$tree/zqAgentSrv" "$tree/log" "$work/logind" &
else
    env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
        unshare --user --map-root-user -m --ipc --propagation private sh -c "$launch" sh \
        "$work/etc-upper" "$work/etc-work" "$tree/zqAgentSrv" "$tree/log" "$work/logind" &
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

# The module install: the stand-in serves the module's index and file cabinets (made with
# gcab), answers zqHelper's install request with them, and offers a strategy whose module
# section enables "xmod".
http_port="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' \
    "$standin_dir/ports.json")"
module_content="xmod demo library $(date +%s)"
module_md5="$(printf '%s' "$module_content" | md5sum | cut -d' ' -f1)"
offer_module() {
    local served="$work/served" cabs="$work/cabs" index_md5 index_sha1 file_sha1
    mkdir -p "$served" "$cabs"
    printf '%s' "$module_content" >"$cabs/x.dylib"
    gcab -c -n "$served/x.dylib.cab" "$cabs/x.dylib"
    file_sha1="$(sha1sum "$cabs/x.dylib" | cut -d' ' -f1)"
    printf '{"xmod":{"files":{"x.dylib":{"ver":"1.0","url":"http://127.0.0.1:%s/x.dylib.cab","md5":"%s","sha1":"%s","path":"%%basedir%%lib/"}}}}' \
        "$http_port" "$module_md5" "$file_sha1" >"$cabs/index.json"
    gcab -c -n "$served/xmod.cab" "$cabs/index.json"
    index_md5="$(md5sum "$served/xmod.cab" | cut -d' ' -f1)"
    index_sha1="$(sha1sum "$served/xmod.cab" | cut -d' ' -f1)"
    curl -sf -X POST "$control/files" -d "{\"dir\":\"$served\"}" >/dev/null
    python3 - "$control" "$http_port" "$index_md5" "$index_sha1" <<'PY'
import json, sys, urllib.request
control, port, md5, sha1 = sys.argv[1:5]
def queue(path, body):
    action = {"path": path, "status": 200, "body": json.dumps(body)}
    urllib.request.urlopen(urllib.request.Request(
        control + "/reply", json.dumps(action).encode(), {"Content-Type": "application/json"}))
queue("/api/newModInstall", {"code": 0, "data": {"modules": {"xmod": {
    "version": "1.0", "md5": md5, "sha1": sha1,
    "url": "http://127.0.0.1:%s/xmod.cab" % port}}}})
queue("/api/getStrategy", {"code": 0, "data": {"strategy_info": "s-module",
                                               "strategy_content": {"xmod": {"enable": 1}}}})
PY
    heart_reply 1 0
}

module_offered=0 module_pulled=0 module_asked=0 cabs_seen=0 file_placed=0 daemon_exited=0
guard_restarted=0 restarted_heart=0 helper_result=""
seen_register=0 seen_heart=0 seen_pull=0 seen_task=0 tasks_raised=0 handled=0
log_task_id=5 log_task_raised=0 log_task_pulled=0 log_uploaded=0 log_feedback=0
# The notice's window: a visible window of the agent's whose name is the notice's title (the
# name is compared here: xdotool's own name search does not match Chinese text).
notice_title="演示通知"
notice_on_screen() {
    local window
    for window in $(DISPLAY="$display" XAUTHORITY="$xauthority" xdotool search --onlyvisible \
        --class zqAgent 2>/dev/null); do
        if [[ "$(DISPLAY="$display" XAUTHORITY="$xauthority" xdotool getwindowname "$window" \
            2>/dev/null)" == "$notice_title" ]]; then
            echo "$window"
            return
        fi
    done
}
notice_click() { # WINDOW
    local WIDTH="" HEIGHT=""
    eval "$(DISPLAY="$display" XAUTHORITY="$xauthority" xdotool getwindowgeometry --shell "$1" |
        grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    [[ -n "$WIDTH" && -n "$HEIGHT" ]] &&
        DISPLAY="$display" XAUTHORITY="$xauthority" xdotool mousemove --window "$1" \
            $((WIDTH - 51)) $((HEIGHT - 30)) click 1
}
notice_id=7 notice_raised=0 notice_raised_at=0 notice_window="" notice_shown=0 notice_shot=""
notice_clicked=0 notice_feedback=0 notice_done=0
# The about window, opened as a user would: the menu of the status item in the tray host
# (right click), its first entry "关于" (the main window's entry is left out while no module that
# owns it is installed), which starts "zqAgent -aboutUI" from the install tree.
xdo() { DISPLAY="$display" XAUTHORITY="$xauthority" xdotool "$@" 2>/dev/null; }
# Photographs the whole screen into FILE and says so, or says why not.
screenshot() { # FILE WHAT
    if DISPLAY="$display" XAUTHORITY="$xauthority" \
        "$build/tests/demo/demo_screenshot" "$1" >/dev/null 2>"$work/screenshot.log"; then
        say "screenshot of the screen ($2): $1"
    else
        say "no screenshot: $(head -1 "$work/screenshot.log")"
        return 1
    fi
}
# The first visible window of process $1.
visible_window_of() { xdo search --onlyvisible --pid "$1" | head -1; }
about_asked=0 about_asked_at=0 about_pid="" about_shown=0 about_shot="" about_closed=0 about_done=0
about_step() {
    if ((!about_asked)); then
        local worker icon
        worker="$(pgrep -f "^$tree/zqAgent .*-workMode=worker.*libPlugShow" | head -1 || true)"
        icon="${worker:+$(visible_window_of "$worker")}"
        if [[ -z "$icon" ]]; then
            return
        fi
        xdo mousemove --window "$icon" 4 4 click 3 || true
        about_asked=1
        about_asked_at=$(date +%s)
        say "tray menu opened on the status item (xdotool, right click)"
    elif [[ -z "$about_pid" ]]; then
        about_pid="$(pgrep -f "^$tree/zqAgent -aboutUI" | head -1 || true)"
        if [[ -z "$about_pid" ]]; then
            # The menu takes the keyboard once it is up: the first entry, chosen.
            xdo key Down Return || true
        fi
    elif ((!about_shown)); then
        about_window="$(visible_window_of "$about_pid")"
        if [[ -n "$about_window" ]]; then
            about_shown=1
            say "about window opened from the tray's 关于 (zqAgent -aboutUI, pid $about_pid)"
        fi
    elif [[ -z "$about_shot" ]]; then
        if screenshot "$work/about.png" "tray and about window"; then
            about_shot="$work/about.png"
        else
            about_done=1
        fi
        # Escape closes the about window, and the interface process with it.
        xdo mousemove --window "$about_window" 40 40 click 1 key Escape || true
    elif kill -0 "$about_pid" 2>/dev/null; then
        return
    else
        about_closed=1
        about_done=1
        say "about window closed (Escape), its process ended"
    fi
    if ((!about_done)) && (($(date +%s) - about_asked_at > 120)); then
        say "the about window did not open and close within 120 s of the menu"
        about_done=1
    fi
}
deadline=$((start_time + seconds))
while (($(date +%s) < deadline)); do
    curl -sf "$control/journal" -o "$work/journal.json" || echo '[]' >"$work/journal.json"
    while IFS=$'\t' read -r path a b c; do
        case "$path" in
            /api/register) seen_register=1; say "registered" ;;
            /api/heart)
                seen_heart=1
                # The guard's record is written before it starts the daemon again.
                if ((module_asked && !restarted_heart)) && [[ -s "$tree/zqGuard.calls" ]]; then
                    restarted_heart=1
                    say "heartbeat after restart"
                elif ((!restarted_heart)); then
                    say "heartbeat"
                fi
                ;;
            /api/getStrategy)
                seen_pull=1
                if ((module_offered && !module_pulled)); then
                    module_pulled=1
                    say "strategy with a module section (xmod enable 1) pulled and dispatched"
                else
                    say "strategy pulled and dispatched"
                fi
                ;;
            /api/newModInstall)
                ((module_asked)) || say "module install asked by zqHelper (newModInstall)"
                module_asked=1
                ;;
            /xmod.cab | /x.dylib.cab)
                cabs_seen=$((cabs_seen + 1))
                ((cabs_seen == 2)) && say "cabinets downloaded (module index and file)"
                ;;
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
                elif [[ "$a" == "$notice_id" ]] && ((!notice_feedback)); then
                    say "notice feedback: status $b $c"
                    if [[ "$b" == 0 && "$c" == "任务执行成功" ]]; then
                        notice_feedback=1
                    fi
                    notice_done=1
                fi
                ;;
            "#count") handled="$a" ;;
            "") ;;
            *) say "request $path" ;;
        esac
    done < <(python3 -c "$journal_lines" "$work/journal.json" "$handled" "$work")
    if ((module_asked && !file_placed)) && [[ -f "$tree/lib/x.dylib" ]]; then
        sum="$(md5sum "$tree/lib/x.dylib" | cut -d' ' -f1)"
        if [[ "$sum" == "$module_md5" ]]; then
            file_placed=1
            say "file placed: lib/x.dylib (md5 $sum)"
        fi
    fi
    # What the install did on this machine is told once the journal showed its request, so
    # the lines keep the road's order.
    if ((!daemon_exited)) && ! kill -0 "$daemon_pid" 2>/dev/null; then
        # Once the module is offered, its install is what ends the daemon (the journal read
        # above may not show the request yet).
        if ((!module_offered)); then
            say "the daemon ended early"
            break
        fi
        if ((module_asked)); then
            daemon_exited=1
            say "daemon asked to exit (zqAgentSrv pid $daemon_pid ended)"
        fi
    fi
    if ((daemon_exited && !guard_restarted)) && grep -qx -- '-restart' "$tree/zqGuard.calls" 2>/dev/null; then
        guard_restarted=1
        say "guard stand-in started with -restart"
    fi
    # The restarted daemon is found through its pid file.
    if ((guard_restarted)) && [[ "$daemon_pid" != "$(cat "$tree/data/proc/zqAgentSrv.pid" 2>/dev/null)" ]]; then
        new_pid="$(cat "$tree/data/proc/zqAgentSrv.pid" 2>/dev/null || true)"
        if [[ -n "$new_pid" ]] && kill -0 "$new_pid" 2>/dev/null; then
            daemon_pid="$new_pid"
            say "zqAgentSrv running again (pid $daemon_pid)"
        fi
    fi
    if ((module_asked)) && [[ -z "$helper_result" ]]; then
        helper_result="$(grep -rhoa '模块安装结束, 安装结果：\[[-0-9]*\]' "$tree/log" 2>/dev/null |
            head -1 | grep -o '\[[-0-9]*\]' | tr -d '[]' || true)"
        [[ -n "$helper_result" ]] && say "zqHelper -modinstall ended with $helper_result"
    fi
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
    # Once the runtime-log task is answered, the administrator's notice: raised once the
    # display plug-in has started in the user worker, shown on the virtual display,
    # photographed with the tray, and answered by a click on its "确定".
    if ((log_uploaded && log_feedback && !notice_done)); then
        if [[ -n "$notice_skip" ]]; then
            say "notice steps skipped, not counted: $notice_skip"
            for step in "notice task raised" "notice shown" "screenshot of the screen" \
                "确定 clicked" "notice feedback"; do
                say "  skipped: $step"
            done
            notice_done=1
        elif ((!notice_raised)) && grep -rqs "插件启动完成" "$tree/log"; then
            curl -sf -X POST "$control/task" -H 'Content-Type: application/json' -d \
                "{\"task_id\":$notice_id,\"task_type\":10270,\"task_content\":{\"title\":\"$notice_title\",\"content\":\"这是管理员下发的通知：终端将于今晚 22:00 进行例行检查。\"}}" \
                >/dev/null
            heart_reply 0 1
            notice_raised=1
            notice_raised_at=$(date +%s)
            say "notice task raised (id $notice_id)"
        elif ((notice_raised && !notice_shown)); then
            notice_window="$(notice_on_screen)"
            if [[ -n "$notice_window" ]]; then
                notice_shown=1
                say "notice shown"
            elif (($(date +%s) - notice_raised_at > 120)); then
                say "no notice shown within 120 s of the task"
                notice_done=1
            fi
        elif ((notice_shown && !notice_clicked)); then
            # A second after it appeared, so the picture shows it drawn.
            if screenshot "$work/notice.png" "tray and notice"; then
                notice_shot="$work/notice.png"
            fi
            # "确定" is the last button of the notice's bottom row: 24 high in a row of 56, its
            # right edge 20 in from the notice's (the window adds its shadow's margin).
            if notice_click "$notice_window"; then
                notice_clicked=1
                say "确定 clicked (xdotool)"
            else
                say "the click on 确定 failed"
                notice_done=1
            fi
        elif ((notice_clicked)) && (($(date +%s) - notice_raised_at > 240)); then
            say "no notice feedback within 240 s of the task"
            notice_done=1
        fi
    fi
    # After the notice, the about window from the tray.
    if ((notice_done && !about_done)); then
        if [[ -n "$notice_skip" ]]; then
            say "about window steps skipped, not counted: $notice_skip"
            about_done=1
        else
            about_step
        fi
    fi
    # Once the task's feedback came and the notice and the about window are done with, the
    # server offers the module.
    if ((log_uploaded && log_feedback && notice_done && about_done && !module_offered)); then
        offer_module
        module_offered=1
        say "the stand-in offers module xmod: a strategy with its module section, cabinets made with gcab"
    fi
    if ((restarted_heart)); then
        break
    fi
    sleep 1
done

cleanup
left="$(pgrep -f "^$tree/" || true)"
# The notice's steps count unless they were skipped for want of a console user.
notice_passed=1
if [[ -z "$notice_skip" ]]; then
    if ! ((notice_raised && notice_shown && notice_clicked && notice_feedback && about_shown &&
        about_closed)) || [[ -z "$notice_shot" || -z "$about_shot" ]]; then
        notice_passed=0
    fi
fi
if ((seen_register && seen_heart && (seen_pull || seen_task) && log_task_pulled && log_uploaded &&
    log_feedback && notice_passed && module_pulled && module_asked && cabs_seen >= 2 && file_placed &&
    daemon_exited && guard_restarted && restarted_heart)) && [[ "$helper_result" == 0 ]] &&
    [[ -z "$left" ]]; then
    say "demo passed; logs in $tree/log${notice_shot:+; screenshots $notice_shot $about_shot}"
    exit 0
fi
say "demo incomplete: register=$seen_register heartbeat=$seen_heart strategy=$seen_pull" \
    "tasks=$seen_task task-pulled=$log_task_pulled uploaded=$log_uploaded" \
    "feedback=$log_feedback notice=[${notice_skip:+skipped}${notice_skip:-raised=$notice_raised shown=$notice_shown screenshot=${notice_shot:+1} clicked=$notice_clicked feedback=$notice_feedback}]" \
    "about=[${notice_skip:+skipped}${notice_skip:-shown=$about_shown screenshot=${about_shot:+1} closed=$about_closed}]" \
    "module-pulled=$module_pulled install-asked=$module_asked" \
    "cabinets=$cabs_seen placed=$file_placed daemon-exited=$daemon_exited" \
    "guard=$guard_restarted heartbeat-after-restart=$restarted_heart" \
    "zqHelper=[${helper_result}] leftover=[${left}]; logs in $tree/log"
exit 1
