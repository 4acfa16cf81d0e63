#!/usr/bin/env python3
"""A CI test of host software against TestPinvale, driven over its control API,
with Python's standard library alone (ci_test.py is the same test on the kit's
Python client, benchkit).

Starts TestPinvale headless with the control API and the example event
script (every output bit the host sets comes back on the same input bit),
seeds an input byte, lets a host (here pinvale-host) set an output bit, waits
on the event stream for that output change and the script's echo, and checks
what the host received. Exit status 0 when all holds, 1 otherwise; every wait
has a deadline, and one that passes ends the test with a line saying what it
waited for. Exit status 2 when a program or the script is not found.

    examples/ci_test_stdlib.py [--pinvale PATH] [--host-tool PATH] [--script FILE]

Each program is the option's, else the environment's ($TESTPINVALE,
$PINVALE_HOST), else the one on PATH, else the repository's build beside this
folder (build/release, then build/test: what scripts/run and scripts/test
build). The script is Event_Default.psu beside TestPinvale, else the
repository's script/Event_Default.psu.

Python's standard library only.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILDS = [os.path.join(REPO, "build", preset) for preset in ("release", "test")]

# Deadlines, in seconds.
START_S = 30  # TestPinvale's control API is up
CALL_S = 10   # one API request is answered
HOST_S = 30   # pinvale-host's whole run
EVENT_S = 10  # each awaited event reaches the stream


class Failed(Exception):
    """A check or a wait that failed: its line, and exit status 1."""


class NotFound(Exception):
    """A program or the script is nowhere: where it was looked for, exit status 2."""


def executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(name, option, given, variable, in_build):
    """The program `name`: the option's, else $variable's, else PATH's, else the
    first build folder's that holds it (in_build: its path below the folder)."""
    for label, path in ((option, given), ("$" + variable, os.environ.get(variable))):
        if path:
            if not executable(path):
                raise NotFound(f"{path} ({label}): no such program")
            return os.path.abspath(path)
    on_path = shutil.which(name)
    if on_path:
        return os.path.abspath(on_path)
    candidates = [os.path.join(build, in_build) for build in BUILDS]
    for path in candidates:
        if executable(path):
            return path
    looked = [f"{option}: not given", f"${variable}: not set",
              f"PATH: {os.environ.get('PATH') or '(empty)'}"] + candidates
    raise NotFound(f"{name} not found; looked in:\n" + "".join(f"  {p}\n" for p in looked) +
                   f"Build it (scripts/run or scripts/test) or name it ({option}, ${variable}).")


def find_script(given, pinvale):
    if given:
        if not os.path.isfile(given):
            raise NotFound(f"{given} (--script): no such file")
        return given
    candidates = [os.path.join(os.path.dirname(pinvale), "Event_Default.psu"),
                  os.path.join(REPO, "script", "Event_Default.psu")]
    for path in candidates:
        if os.path.isfile(path):
            return path
    raise NotFound("Event_Default.psu not found; looked in:\n" +
                   "".join(f"  {p}\n" for p in candidates) + "Name a script with --script FILE.")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None):
    data = json.dumps(body if body is not None else {}).encode() if method != "GET" else None
    req = urllib.request.Request(base + "/api/v1" + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=CALL_S) as res:
            return json.load(res)
    except urllib.error.HTTPError as e:
        raise Failed(f"{method} /api/v1{path} answered {e.code}: {e.read().decode()}")
    except (TimeoutError, socket.timeout):
        raise Failed(f"waited {CALL_S} s for the answer to {method} /api/v1{path}")
    except (urllib.error.URLError, OSError) as e:
        raise Failed(f"{method} /api/v1{path}: {getattr(e, 'reason', e)}")


class EventStream:
    """The events after `after`, as they come."""

    def __init__(self, base, after):
        url = urllib.parse.urlsplit(base)
        self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=CALL_S)
        try:
            self.conn.request("GET", "/api/v1/events", headers={"Last-Event-ID": str(after)})
            self.sock = self.conn.sock  # (the answer reads from it; the connection may let go)
            self.res = self.conn.getresponse()
        except OSError as e:
            raise Failed(f"GET /api/v1/events: {e}")

    def next(self, deadline):
        """The next event's (type, data), or None once the deadline passed: the
        board's greetings and the stream's comments keep a plain read going for ever."""
        kind, data = None, None
        while time.monotonic() < deadline:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                raw = self.res.readline()
            except (TimeoutError, socket.timeout):
                return None
            if not raw:
                raise Failed("the event stream ended")
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
            elif line == "" and data is not None:
                return kind, data
        return None

    def wait_for_byte(self, kind, addr, value, what):
        """Reads on until a `kind` event of byte `addr` = `value`, within EVENT_S."""
        deadline = time.monotonic() + EVENT_S
        while True:
            event = self.next(deadline)
            if event is None:
                raise Failed(f"waited {EVENT_S} s for {what}: a \"{kind}\" event of "
                             f"{kind.upper()} byte {addr} = {value:02X} on the event stream")
            if event[0] == kind and event[1]["addr"] == addr and event[1]["value"] == value:
                return

    def close(self):
        self.conn.close()
        self.res.close()


class Board:
    """TestPinvale headless with its control API on a free port; its standard
    error is read throughout (the lines kept for a failure's report)."""

    def __init__(self, program, args):
        try:
            self.proc = subprocess.Popen([program, "--headless", "--control", "0"] + args,
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
        except OSError as e:
            raise Failed(f"cannot start {program}: {e}")
        self.lines, self.base = [], None
        self.known = threading.Event()  # the API's address, or the end of standard error
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            self.lines.append(line)
            # "TestPinvale: control API at http://127.0.0.1:PORT/"
            m = re.search(r"control API at (http://\S+)/", line)
            if m and not self.base:
                self.base = m.group(1)
                self.known.set()
        self.known.set()

    def control_api(self):
        if not self.known.wait(START_S):
            raise Failed(f"waited {START_S} s for TestPinvale's control API (its line "
                         "\"control API at ...\" on standard error)")
        if not self.base:
            raise Failed("TestPinvale ended before its control API started:\n" +
                         "\n".join(self.lines))
        return self.base

    def close(self):
        self.proc.stdin.close()  # end of input: the board stops and exits
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run(pinvale, host_tool, script):
    host_port, device_port = free_udp_port(), free_udp_port()
    board = Board(pinvale, ["--server-port", str(host_port), "--device-port", str(device_port),
                            "--script", script])
    try:
        base = board.control_api()

        # Seed the inputs, then remember where the events stand.
        seeded = call(base, "PUT", "/di/0", {"value": 0x05})
        if seeded != {"addr": 0, "di": 5}:
            raise Failed(f"PUT /api/v1/di/0 answered {seeded}")
        start = call(base, "GET", "/state")["seq"]

        # The host at work: DI reports on, set output bit 2 of byte 1, read DI byte 0,
        # then listen for a second.
        try:
            host = subprocess.run(
                [host_tool, "--board", f"127.0.0.1:{device_port}", "--listen", str(host_port),
                 "event-notify", "on", "write-do-bit", "1", "2", "1", "read-di", "0", "1",
                 "listen", "1"],
                capture_output=True, text=True, timeout=HOST_S)
        except subprocess.TimeoutExpired:
            raise Failed(f"waited {HOST_S} s for pinvale-host to end")

        # Wait on the stream for the output change and the script's echo on the input.
        stream = EventStream(base, start)
        try:
            stream.wait_for_byte("do", 1, 0x04, "the host's output change")
            stream.wait_for_byte("di", 1, 0x04, "the script's echo")
        except Failed as e:
            print(f"FAIL: {e}\npinvale-host's output:\n{host.stdout}{host.stderr}")
            return 1
        finally:
            stream.close()
        print("ok   the event stream showed the host's write: DO byte 1 = 04")
        print("ok   the event stream showed the script's echo: DI byte 1 = 04")
        checks = {
            "the host read the seeded DI byte 0 (05)":
                "<< 11 00 05 00 00 00 00 01 05" in host.stdout,
            "the host received the script's DI report (byte 1 = 04)":
                "<< 11 00 05 00 00 00 01 01 04" in host.stdout,
            "the API shows DO byte 1 = 04": call(base, "GET", "/state")["boards"][1]["do"] == 0x04,
        }
        for what, ok in checks.items():
            print(("ok   " if ok else "FAIL ") + what)
        if not all(checks.values()):
            print(host.stdout, host.stderr)
        return 0 if all(checks.values()) else 1
    finally:
        board.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pinvale", help="TestPinvale (default: $TESTPINVALE, PATH, the build)")
    ap.add_argument("--host-tool",
                    help="pinvale-host (default: $PINVALE_HOST, PATH, the build)")
    ap.add_argument("--script", help="event script (default: Event_Default.psu beside "
                                     "TestPinvale, else the repository's script/)")
    a = ap.parse_args()
    found, missing = {}, []
    for key, name, option, variable, in_build in (
            ("pinvale", "TestPinvale", "--pinvale", "TESTPINVALE", "window/TestPinvale"),
            ("host_tool", "pinvale-host", "--host-tool", "PINVALE_HOST",
             "tools/pinvale-host/pinvale-host")):
        try:
            found[key] = find_program(name, option, getattr(a, key), variable, in_build)
        except NotFound as e:
            missing.append(str(e))
    if not missing:
        try:
            found["script"] = find_script(a.script, found["pinvale"])
        except NotFound as e:
            missing.append(str(e))
    if missing:
        for text in missing:
            print(f"ci_test_stdlib.py: {text}", file=sys.stderr)
        return 2
    print(f"TestPinvale:  {found['pinvale']}\npinvale-host: {found['host_tool']}\n"
          f"script:       {found['script']}", flush=True)
    try:
        return run(found["pinvale"], found["host_tool"], found["script"])
    except Failed as e:
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
