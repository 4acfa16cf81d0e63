"""A test rig around the real TestPinvale: the program with --control on a
port the system chooses, a host on a UDP socket of its own, HTTP on
127.0.0.1, and every JSON answer checked against the program's own
openapi.json.

TESTPINVALE names the program; TESTPINVALE_LAUNCH, when set, is a command
(split as a shell splits it) the program and its arguments are handed to,
e.g. the Wine launcher that runs TestPinvale.exe (tests/windows), and
TESTPINVALE_DRIVE the drive such a program sees this machine's files on
(Wine's Z:), so a test compares the paths the program names with
native_path(...) of its own."""

import http.client
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import jsonschema

PROGRAM = os.environ.get("TESTPINVALE", "")
LAUNCH = shlex.split(os.environ.get("TESTPINVALE_LAUNCH", ""))
DRIVE = os.environ.get("TESTPINVALE_DRIVE", "")


def native_path(path):
    """A path of this machine as the program names it (on DRIVE, with backslashes)."""
    return DRIVE + path.replace("/", "\\") if DRIVE else path
GREETING = bytes([1, 0, 0, 0])


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def di_report(addr, value):
    """The datagram the board sends the host when one DI byte changes."""
    return bytes([0x11, 0, 5, 0, 0, 0, addr, 1, value])


class Host:
    """The host side: a UDP socket the board reports to."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def next(self, timeout=5.0):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(2048)
        except socket.timeout:
            return None

    def next_not_greeting(self, timeout=5.0):
        while True:
            d = self.next(timeout)
            if d != GREETING:
                return d

    def drain(self):
        while self.next(0.05) is not None:
            pass

    def send(self, device_port, data):
        self.sock.sendto(bytes(data), ("127.0.0.1", device_port))

    def close(self):
        self.sock.close()


class OpenApi:
    """Checks an answer against the response schema the description gives."""

    def __init__(self, doc):
        self.doc = doc
        self.routes = []
        for path, ops in doc["paths"].items():
            pattern = "^" + re.sub(r"\{[^}]+\}", "[^/]+", path) + "$"
            self.routes.append((re.compile(pattern), ops))

    def _resolve(self, node):
        if isinstance(node, dict):
            if "$ref" in node:
                target = self.doc
                for part in node["$ref"].lstrip("#/").split("/"):
                    target = target[part]
                return self._resolve(target)
            return {k: self._resolve(v) for k, v in node.items()}
        if isinstance(node, list):
            return [self._resolve(v) for v in node]
        return node

    def check(self, method, path, status, content_type, body):
        path = path.split("?")[0]
        for pattern, ops in self.routes:
            if pattern.match(path) and method.lower() in ops:
                responses = ops[method.lower()]["responses"]
                break
        else:
            # Unknown paths and methods: the plain error object.
            responses = {str(status): {"$ref": "#/components/responses/NotFound"}}
        assert str(status) in responses, f"{method} {path}: {status} is not described"
        response = self._resolve(responses[str(status)])
        if "application/json" not in response.get("content", {}):
            return
        assert content_type.startswith("application/json"), f"{method} {path}: {content_type}"
        schema = response["content"]["application/json"]["schema"]
        jsonschema.validate(json.loads(body), schema)


class Board:
    """TestPinvale with --control: headless, or its window on the offscreen platform."""

    def __init__(self, mode="headless", extra=(), script=None, start=True, control_settings=""):
        """`control_settings`: more lines of the settings file's [Control] section
        (headless, a copy of the program then runs beside its settings file)."""
        self.mode = mode
        self.host = Host()
        self.device_port = free_udp_port()
        self.dir = tempfile.mkdtemp(prefix="pinvale-control-")
        self.errors = []
        env = dict(os.environ)
        if mode == "headless":
            program = PROGRAM
            if control_settings:
                program = os.path.join(self.dir, os.path.basename(PROGRAM))
                shutil.copy(PROGRAM, program)
                with open(os.path.join(self.dir, "TestPinvale.ini"), "w") as f:
                    f.write("[Control]\n" + control_settings)
            args = LAUNCH + [program, "--headless", "--server-port", str(self.host.port),
                    "--device-port", str(self.device_port), "--control", "0"]
            args += ["--script", script] if script else ["--no-script"]
        else:  # the window reads its edits from the settings file beside it
            program = os.path.join(self.dir, "TestPinvale")
            shutil.copy(PROGRAM, program)
            with open(os.path.join(self.dir, "TestPinvale.ini"), "w") as f:
                f.write(f"[CONFIG]\nServerIP=127.0.0.1\nServerPort={self.host.port}\n"
                        f"DeviceIP={self.device_port}\nDeviceCount=8\n"
                        f"UseScript={1 if script else 0}\nScriptFileName={script or ''}\n"
                        "[Control]\nListen=0\n" + control_settings)
            args = [program] + (["--start"] if start else [])
            env["QT_QPA_PLATFORM"] = "offscreen"
        args += list(extra)
        self.proc = subprocess.Popen(args, cwd=self.dir, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.port = None
        announced = threading.Event()

        def read_errors():
            for raw in self.proc.stderr:
                line = raw.decode(errors="replace")
                self.errors.append(line)
                m = re.search(r"control API at http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    self.port = int(m.group(1))
                    announced.set()
            announced.set()

        self.reader = threading.Thread(target=read_errors, daemon=True)
        self.reader.start()
        announced.wait(20)
        if self.port is None:
            self.close()
            raise RuntimeError("no control API: " + "".join(self.errors))
        if start:
            assert self.host.next(10) == GREETING, "no greeting from the board"
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "..", "control", "web",
                               "openapi.json")) as f:
            self.openapi = OpenApi(json.load(f))

    # HTTP ---------------------------------------------------------------------------
    def request(self, method, path, body=None, headers=None, json_body=True, check=True):
        """(status, headers, body bytes) of one request on a fresh connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        all_headers = {}
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if json_body and method in ("PUT", "POST", "DELETE"):
            all_headers["Content-Type"] = "application/json"
        all_headers.update(headers or {})
        skip_host = "Host" in all_headers
        conn.putrequest(method, path, skip_host=skip_host, skip_accept_encoding=True)
        for k, v in all_headers.items():
            conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is None and method in ("PUT", "POST"):
            data = b""
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        resp = conn.getresponse()
        payload = resp.read()
        conn.close()
        if check and path.startswith("/api/"):
            self.openapi.check(method, path, resp.status, resp.getheader("Content-Type", ""),
                               payload)
        return resp.status, resp.headers, payload

    def call(self, method, path, body=None, **kw):
        """(status, decoded JSON) of one request."""
        status, _, payload = self.request(method, path, body, **kw)
        return status, json.loads(payload) if payload else None

    def state(self):
        status, s = self.call("GET", "/api/v1/state")
        assert status == 200
        return s

    def log_after(self, seq):
        status, log = self.call("GET", f"/api/v1/log?since={seq}")
        assert status == 200
        return [line["text"] for line in log["lines"]]

    def events(self, headers=None, query=""):
        return EventStream(self.port, headers, query)

    # Ending ---------------------------------------------------------------------------
    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.host.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        self.reader.join(5)
        # A sanitizer's report in the program fails the test that ran it.
        reports = [line for line in self.errors
                   if "Sanitizer" in line or "runtime error:" in line]
        if reports:
            raise AssertionError("the program reported:\n" + "".join(self.errors))


class EventStream:
    """A reader of /api/v1/events: (id, event, data) one at a time."""

    def __init__(self, port, headers=None, query=""):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.conn.request("GET", "/api/v1/events" + query, headers=headers or {})
        self.resp = self.conn.getresponse()
        self.status = self.resp.status
        self.content_type = self.resp.getheader("Content-Type", "")

    def next(self, timeout=5.0):
        """The next event (not a comment or a retry line), or None when the time ends."""
        self.conn.sock.settimeout(timeout)
        fields = {}
        try:
            while True:
                line = self.resp.fp.readline()
                if not line:
                    return None
                line = line.decode().rstrip("\n")
                if line == "":
                    if "data" in fields:
                        return (int(fields["id"]) if "id" in fields else None,
                                fields.get("event", "message"), json.loads(fields["data"]))
                    fields = {}
                    continue
                if line.startswith(":"):
                    continue
                name, _, value = line.partition(":")
                fields[name] = value[1:] if value.startswith(" ") else value
        except (socket.timeout, TimeoutError):
            return None

    def until(self, predicate, timeout=5.0):
        """Events up to and including the first that satisfies `predicate`."""
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            e = self.next(max(0.05, deadline - time.monotonic()))
            if e is None:
                break
            seen.append(e)
            if predicate(e):
                return seen
        raise AssertionError(f"event not seen; got {seen}")

    def close(self):
        self.conn.close()
