#!/usr/bin/env python3
"""HTTPS stand-in server for tests: a recording web server on 127.0.0.1 only.

    https_standin.py --dir DIR [--lifetime SECONDS] [--management]

DIR holds the certificates made by the test (server.pem/.key, wrongname.pem/.key,
expired.pem/.key, wrongca.pem/.key). The server opens kernel-chosen ports on 127.0.0.1 and
writes them to DIR/ports.json (and the "https" one alone to DIR/port):

    https      HTTPS with the good certificate (SAN 127.0.0.1 and localhost)
    wrongname  HTTPS with a certificate for another host name
    expired    HTTPS with an expired certificate
    wrongca    HTTPS with a certificate for 127.0.0.1 issued by an unrelated CA
    http       plain HTTP
    control    plain HTTP, the test's control interface (below)

Every request to the first five is answered through one routes table. The default route
records the request (headers, raw body, multipart parts, gunzipped body) in the journal and
answers from the reply queue of its path, else with the default reply. Replies are actions:

    {"status": 200, "body": "text", "body_b64": "...", "body_size": N,
     "headers": {"Name": "value"}, "mode": "reply" | "never" | "close",
     "delay": seconds, "repeat": N}

"never" holds the request unanswered until the client goes away or the server stops;
"close" drops the connection without a reply; "cut" sends the headers (with the whole
body's Content-Length) and the first "cut_after" bytes of the body, then drops the
connection; "reset" does the same but aborts the connection (TCP reset) instead of closing
it; "body_size" answers N bytes of "x".

--management makes it the management server: POST /api/<name> answers, while its queue is
empty, the default reply of that API (MANAGEMENT_DEFAULTS) instead of the common default.

Update-server mode (POST /control/files {"dir": DIR}): a GET of /P on the served listeners
answers the bytes of DIR/P (404 when there is no such file or P climbs out of DIR), recorded
in the journal like any request. A queued action for /P still applies (status, "close",
"delay", ...) and, when it has no body of its own, is answered with the file's bytes;
"flip_byte": N hands them out with byte N (modulo the size) inverted. {"dir": null} ends the
mode; a reset ends it too.

"ranges": true serves the body as a resource with a validator ("etag", else
"last_modified", sent as ETag / Last-Modified) and honours "Range: bytes=N-" when the
request has no If-Range or one equal to the validator: 206 with "Content-Range: bytes
N-last/size" and the rest of the body, or 416 with "Content-Range: bytes */size" when N is
at or past the end; otherwise 200 with the whole body. "range_shift" adds to the start the
206 announces (a server that answers another range than was asked). "cut" applies to the
bytes actually sent.

Control interface (JSON bodies):
    GET  /control/journal     the recorded requests, oldest first
    GET  /control/stats       per listener: connections, handshakes (completed TLS
                              handshakes), resumed (of those, resumed sessions),
                              failed_handshakes, requests
    POST /control/reply       {"path": "/x", ...action}: queue an action for one path
    POST /control/default     {...action}: the reply when a path's queue is empty
    POST /control/reset       clear journal, counters, queues and the default
    POST /control/files       {"dir": DIR}: serve GETs from DIR (update-server mode, above)
    POST /control/stop        stop the server
    POST /control/task        (management server) {"task_id": N, "task_type": T,
                              "task_content": {...}}, or {"tasks": [...]}: the next
                              /api/getTask answers these tasks with a newer
                              "task_update_time"; answers {"task_update_time": ...}

Each journal entry carries "time", the wall-clock second (a real) its body had arrived.

The server stops on SIGTERM or SIGINT, by itself after --lifetime seconds (default 900), or
when its parent exits.
Only the Python standard library is used.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import select
import socket
import socketserver
import signal
import ssl
import struct
import sys
import threading
import time

DEFAULT_REPLY = {"status": 200, "body": '{"code":0}'}

# The management server's answers to each API while its queue is empty (--management).
MANAGEMENT_DEFAULTS = {
    "register": '{"code":0,"data":{"client_name":"Tenant","public_ip":"192.0.2.10"}}',
    "keyMapped": '{"code":0,"data":{"client_name":"Tenant","group_id":7,"workplace_id":3,'
                 '"uuid":"5b0c7b52-4a36-4cf4-9d3e-7f0a8f1d2c11","product_name":"Korvane Agent"}}',
    "heart": '{"code":0,"data":{"strategy_update":0,"task_update":0}}',
    "getStrategy": '{"code":0,"data":{"strategy_info":"s1","strategy_content":{}}}',
    "getTask": '{"code":0,"data":{"tasks":[],"task_update_time":1700000000}}',
    "report": '{"code":0}',
    "statusReport": '{"code":0}',
    "dataReport": '{"code":0}',
    "taskFeedback": '{"code":0}',
    "edrEventCollect": '{"code":0}',
    "scanLog": '{"code":0}',
    "logfileUpload": '{"code":0,"message":"success"}',
    # The update APIs: nothing newer, an index that cannot be had, a report taken.
    "updateCheck": '{"code":0,"data":[]}',
    "updateIndex": '{"code":-1}',
    "updateReport": '{"code":0}',
    # The module install: nothing to install.
    "newModInstall": '{"code":0,"data":{"update_batch":"0.0.0.0","modules":{}}}',
}
MANAGEMENT = {"on": False}


class State:
    """Everything the routes share, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.reset()

    def reset(self):
        self.journal = []
        self.queues = {}
        self.default = dict(DEFAULT_REPLY)
        self.stats = {}
        self.next_conn = 0
        self.files_dir = None

    def count(self, listener, what, n=1):
        with self.lock:
            entry = self.stats.setdefault(listener, {
                "connections": 0, "handshakes": 0, "resumed": 0,
                "failed_handshakes": 0, "requests": 0})
            entry[what] += n

    def new_connection(self, listener):
        self.count(listener, "connections")
        with self.lock:
            self.next_conn += 1
            return self.next_conn

    def queued_action(self, path):
        """The next queued action of `path`, or None when its queue is empty."""
        with self.lock:
            if not self.queues.get(path):
                return None
        return self.next_action(path)

    def next_action(self, path):
        with self.lock:
            queue = self.queues.get(path)
            if queue:
                action = queue[0]
                remaining = action.get("repeat", 1)
                if remaining <= 1:
                    queue.pop(0)
                else:
                    action["repeat"] = remaining - 1
                return dict(action)
            if MANAGEMENT["on"] and path.startswith("/api/"):
                body = MANAGEMENT_DEFAULTS.get(path[len("/api/"):])
                if body is not None:
                    return {"status": 200, "body": body}
            return dict(self.default)


STATE = State()
# The connection a handler thread serves (one connection per thread).
CONNECTION = threading.local()


def b64(data):
    return base64.b64encode(data).decode("ascii")


def action_body(action):
    """The bytes an action answers with ("body_bytes" is the served file's own, never
    queued by a test)."""
    if "body_bytes" in action:
        return action["body_bytes"]
    if "body_b64" in action:
        return base64.b64decode(action["body_b64"])
    if "body_size" in action:
        return b"x" * int(action["body_size"])
    return action.get("body", "").encode("utf-8")


def header_value_params(value):
    """'multipart/form-data; boundary=x' -> ('multipart/form-data', {'boundary': 'x'})."""
    pieces = [p.strip() for p in value.split(";")]
    params = {}
    for p in pieces[1:]:
        if "=" in p:
            k, v = p.split("=", 1)
            params[k.strip().lower()] = v.strip().strip('"')
    return pieces[0].lower(), params


def parse_multipart(body, boundary):
    """The parts of a multipart body, each with its own headers and bytes."""
    parts = []
    delimiter = b"--" + boundary.encode("latin-1")
    chunks = body.split(delimiter)
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        if chunk.startswith(b"\r\n"):
            chunk = chunk[2:]
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = []
        name = filename = content_type = None
        for line in head.split(b"\r\n"):
            if b":" not in line:
                continue
            k, v = line.split(b":", 1)
            k = k.decode("latin-1").strip()
            v = v.decode("latin-1").strip()
            headers.append([k, v])
            if k.lower() == "content-disposition":
                _, params = header_value_params(v)
                name = params.get("name")
                filename = params.get("filename")
            elif k.lower() == "content-type":
                content_type = v
        parts.append({"headers": headers, "name": name, "filename": filename,
                      "content_type": content_type, "data_b64": b64(data)})
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size_line = self.rfile.readline(65537)
                size = int(size_line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return body, True
                body += self.rfile.read(size)
                self.rfile.readline(65537)
        length = int(self.headers.get("Content-Length", "0") or "0")
        return (self.rfile.read(length) if length > 0 else b""), False

    def dispatch(self):
        listener = self.server.listener
        path = self.path.split("?", 1)[0]
        for kinds, methods, prefix, route in ROUTES:
            if listener in kinds and self.command in methods and path.startswith(prefix):
                route(self, path)
                return
        self.reply({"status": 404, "body": ""})

    def reply(self, action, cut_after=None, reset=False):
        streamed = action.get("body_file")
        body = b"" if streamed else action_body(action)
        self.send_response(int(action.get("status", 200)))
        headers = action.get("headers", {})
        if not any(k.lower() == "content-type" for k in headers):
            self.send_header("Content-Type", "application/json")
        for k, v in headers.items():
            self.send_header(k, v)
        if not any(k.lower() == "content-length" for k in headers):
            self.send_header("Content-Length",
                             str(os.path.getsize(streamed) if streamed else len(body)))
        self.end_headers()
        if streamed:
            with open(streamed, "rb") as f:
                for block in iter(lambda: f.read(1 << 16), b""):
                    self.wfile.write(block)
            self.wfile.flush()
            return
        if cut_after is not None:
            body = body[:int(cut_after)]
            self.close_connection = True
        self.wfile.write(body)
        self.wfile.flush()
        if reset:
            # Linger 0: the close sends a TCP reset, not an orderly end.
            try:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
            except OSError:
                pass
            self.close_connection = True

    def hold_unanswered(self):
        """Keeps the request open, unanswered, until the client goes away or we stop."""
        sock = self.connection
        while not STATE.stopping.is_set():
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(4096):
                        break
                except (OSError, ssl.SSLError):
                    break
        self.close_connection = True


def record_request(handler, path):
    """Reads the request's body and appends the request to the journal."""
    body, chunked = handler.read_body()
    entry = {
        "listener": handler.server.listener,
        "conn_id": getattr(CONNECTION, "conn_id", 0),
        "session_reused": getattr(CONNECTION, "reused", None),
        "method": handler.command,
        "path": path,
        "target": handler.path,
        "headers": [[k, v] for k, v in handler.headers.items()],
        "chunked": chunked,
        "body_b64": b64(body),
        "time": time.time(),
    }
    content_type = handler.headers.get("Content-Type", "")
    mime, params = header_value_params(content_type) if content_type else ("", {})
    if mime == "multipart/form-data" and "boundary" in params:
        entry["parts"] = parse_multipart(body, params["boundary"])
    if handler.headers.get("Content-Encoding", "").lower() == "gzip":
        try:
            entry["gunzipped_b64"] = b64(gzip.decompress(body))
        except (OSError, EOFError):
            entry["gunzipped_b64"] = None
    with STATE.lock:
        entry["seq"] = len(STATE.journal)
        STATE.journal.append(entry)
    STATE.count(handler.server.listener, "requests")


def route_record_and_answer(handler, path):
    record_request(handler, path)
    send_action(handler, STATE.next_action(path))


def send_action(handler, action):
    """Answers the request with `action` (see the top of this file)."""
    if action.get("delay"):
        STATE.stopping.wait(float(action["delay"]))
    if action.get("ranges"):
        action = ranged(handler, action)
    mode = action.get("mode", "reply")
    if mode == "never":
        handler.hold_unanswered()
    elif mode == "close":
        handler.close_connection = True
    elif mode == "cut":
        handler.reply(action, action.get("cut_after", 0))
    elif mode == "reset":
        handler.reply(action, action.get("cut_after", 0), reset=True)
    else:
        handler.reply(action)


def ranged(handler, action):
    """The action a ranged resource answers this request with (see "ranges")."""
    body = action_body(action)
    headers = dict(action.get("headers", {}))
    validator = action.get("etag") or action.get("last_modified")
    if action.get("etag"):
        headers["ETag"] = action["etag"]
    elif action.get("last_modified"):
        headers["Last-Modified"] = action["last_modified"]
    headers["Accept-Ranges"] = "bytes"
    answer = dict(action)
    answer.pop("body", None)
    answer.pop("body_size", None)
    answer.pop("body_bytes", None)
    answer["status"] = 200
    wanted = handler.headers.get("Range", "")
    if_range = handler.headers.get("If-Range")
    if wanted.startswith("bytes=") and (if_range is None or if_range == validator):
        first = wanted[len("bytes="):].split("-", 1)[0]
        start = int(first) if first.isdigit() else 0
        if start >= len(body):
            answer["status"] = 416
            headers["Content-Range"] = "bytes */%d" % len(body)
            body = b""
        else:
            shown = start + int(action.get("range_shift", 0))
            answer["status"] = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (shown, len(body) - 1, len(body))
            body = body[start:]
    answer["headers"] = headers
    answer["body_b64"] = b64(body)
    return answer


def scenario_file(path):
    """The path of the scenario file for the request path, or None."""
    with STATE.lock:
        root = STATE.files_dir
    pieces = [p for p in path.split("/") if p]
    if root is None or not pieces or any(p in (".", "..") for p in pieces):
        return None
    full = os.path.join(root, *pieces)
    return full if os.path.isfile(full) else None


def route_update_files(handler, path):
    """GET in update-server mode: the scenario directory's file, unless an action says
    otherwise."""
    with STATE.lock:
        serving = STATE.files_dir is not None
    if not serving:
        route_record_and_answer(handler, path)
        return
    record_request(handler, path)
    full = scenario_file(path)
    action = STATE.queued_action(path)
    if action is None:
        action = {"status": 200} if full is not None else {"status": 404, "body": ""}
    if full is not None and not any(k in action for k in ("body", "body_b64", "body_size")):
        if (action.get("mode", "reply") == "reply" and
                not any(k in action for k in ("flip_byte", "ranges"))):
            # Streamed from the file: large files go out at loopback speed.
            action["body_file"] = full
        else:
            with open(full, "rb") as f:
                data = f.read()
            if "flip_byte" in action and data:
                at = int(action["flip_byte"]) % len(data)
                data = data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]
            action["body_bytes"] = data
    action.setdefault("headers", {"Content-Type": "application/octet-stream"})
    send_action(handler, action)


def route_files(handler, path):
    action = control_body(handler)
    directory = action.get("dir")
    with STATE.lock:
        STATE.files_dir = os.path.realpath(directory) if directory else None
    handler.reply({"status": 200, "body": "{}"})


def control_body(handler):
    body, _ = handler.read_body()
    return json.loads(body.decode("utf-8") or "{}")


def route_journal(handler, path):
    handler.read_body()
    with STATE.lock:
        text = json.dumps(STATE.journal)
    handler.reply({"status": 200, "body": text})


def route_stats(handler, path):
    handler.read_body()
    with STATE.lock:
        text = json.dumps(STATE.stats)
    handler.reply({"status": 200, "body": text})


def route_queue_reply(handler, path):
    action = control_body(handler)
    with STATE.lock:
        STATE.queues.setdefault(action.pop("path", "/"), []).append(action)
    handler.reply({"status": 200, "body": "{}"})


def route_default(handler, path):
    action = control_body(handler)
    with STATE.lock:
        STATE.default = action
    handler.reply({"status": 200, "body": "{}"})


def route_reset(handler, path):
    handler.read_body()
    with STATE.lock:
        STATE.reset()
    handler.reply({"status": 200, "body": "{}"})


def route_stop(handler, path):
    handler.read_body()
    handler.reply({"status": 200, "body": "{}"})
    STATE.stopping.set()


# ---- Management server: tasks raised for the next task pull ----------------------------

# The "task_update_time" of the last task list raised; each raised list is newer.
RAISED_TASKS = {"time": 1700000000}


def route_raise_task(handler, path):
    """Queues one "getTask" reply that carries the tasks given (one task, or a "tasks" list)."""
    body = control_body(handler)
    tasks = body.get("tasks") if "tasks" in body else [body]
    with STATE.lock:
        RAISED_TASKS["time"] += 1
        stamp = RAISED_TASKS["time"]
        reply = {"code": 0, "data": {"tasks": tasks, "task_update_time": stamp}}
        STATE.queues.setdefault("/api/getTask", []).append(
            {"status": 200, "body": json.dumps(reply)})
    handler.reply({"status": 200, "body": json.dumps({"task_update_time": stamp})})


SERVED = ("https", "wrongname", "expired", "wrongca", "http")
CONTROL = ("control",)
GET_POST = ("GET", "POST", "PUT")

# The one routes table: (listeners, methods, path prefix, route), first match wins.
ROUTES = [
    (CONTROL, ("GET",), "/control/journal", route_journal),
    (CONTROL, ("GET",), "/control/stats", route_stats),
    (CONTROL, ("POST",), "/control/reply", route_queue_reply),
    (CONTROL, ("POST",), "/control/default", route_default),
    (CONTROL, ("POST",), "/control/reset", route_reset),
    (CONTROL, ("POST",), "/control/stop", route_stop),
    (CONTROL, ("POST",), "/control/files", route_files),
    (SERVED, ("GET",), "/", route_update_files),
    (CONTROL, ("POST",), "/control/task", route_raise_task),
    (SERVED, GET_POST, "/", route_record_and_answer),
]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, listener, context):
        self.listener = listener
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def server_bind(self):
        # No name lookup of the address: loopback only.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]

    def finish_request(self, request, client_address):
        CONNECTION.conn_id = STATE.new_connection(self.listener)
        CONNECTION.reused = None
        # Replies leave in several small writes: no waiting for acknowledgements between them.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.context is not None:
            # The handshake runs on the connection's own thread, so a client that stalls
            # or refuses the certificate holds up nobody else.
            try:
                request.settimeout(30)
                request = self.context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                STATE.count(self.listener, "failed_handshakes")
                return
            STATE.count(self.listener, "handshakes")
            if request.session_reused:
                STATE.count(self.listener, "resumed")
            CONNECTION.reused = request.session_reused
        try:
            self.RequestHandlerClass(request, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                request.close()
            except OSError:
                pass


def tls_context(directory, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(directory, name + ".pem"),
                            os.path.join(directory, name + ".key"))
    context.set_alpn_protocols(["http/1.1"])
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--management", action="store_true")
    args = parser.parse_args()
    MANAGEMENT["on"] = args.management
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: STATE.stopping.set())

    listeners = {
        "https": tls_context(args.dir, "server"),
        "wrongname": tls_context(args.dir, "wrongname"),
        "expired": tls_context(args.dir, "expired"),
        "wrongca": tls_context(args.dir, "wrongca"),
        "http": None,
        "control": None,
    }
    servers = {name: Server(name, ctx) for name, ctx in listeners.items()}
    for server in servers.values():
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()

    ports = {name: server.server_address[1] for name, server in servers.items()}
    # ports.json last: its appearance tells a waiting caller that both files are there.
    temp = os.path.join(args.dir, "port.tmp")
    with open(temp, "w") as f:
        f.write("%d\n" % ports["https"])
    os.rename(temp, os.path.join(args.dir, "port"))
    temp = os.path.join(args.dir, "ports.json.tmp")
    with open(temp, "w") as f:
        json.dump(ports, f)
    os.rename(temp, os.path.join(args.dir, "ports.json"))

    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime
    while not STATE.stopping.wait(0.5):
        if time.monotonic() > deadline or os.getppid() != parent:
            STATE.stopping.set()
    # Nothing is left to save: leave at once, connections and all.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
