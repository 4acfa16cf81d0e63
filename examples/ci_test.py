#!/usr/bin/env python3
"""A CI test of host software against TestPinvale, driven over its control API.

Starts TestPinvale headless with the control API and the example event
script (every output bit the host sets comes back on the same input bit),
seeds an input byte, lets a host (here pinvale-host) set an output bit, waits
on the event stream for that output change and the script's echo, and checks
what the host received. Exit status 0 when all holds, 1 otherwise.

    examples/ci_test.py [--pinvale PATH] [--host-tool PATH] [--script FILE]

Python's standard library only.
"""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import urllib.request

BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None):
    data = json.dumps(body if body is not None else {}).encode() if method != "GET" else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as res:
        return json.load(res)


def events(base, after):
    """(type, data) of every event after `after`, as they come."""
    req = urllib.request.Request(base + "/api/v1/events", headers={"Last-Event-ID": str(after)})
    with urllib.request.urlopen(req, timeout=10) as res:
        kind, data = None, None
        for raw in res:
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
            elif line == "" and data is not None:
                yield kind, data
                kind, data = None, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pinvale", default=os.path.join(BUILD, "window", "TestPinvale"))
    ap.add_argument("--host-tool", default=os.path.join(BUILD, "tools", "pinvale-host",
                                                        "pinvale-host"))
    ap.add_argument("--script", default=None, help="event script (Event_Default.psu beside it)")
    a = ap.parse_args()
    script = a.script or os.path.join(os.path.dirname(a.pinvale), "Event_Default.psu")
    host_port, device_port = free_udp_port(), free_udp_port()

    board = subprocess.Popen(
        [a.pinvale, "--headless", "--server-port", str(host_port), "--device-port",
         str(device_port), "--script", script, "--control", "0"],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        base = None
        for raw in board.stderr:  # "TestPinvale: control API at http://127.0.0.1:PORT/"
            m = re.search(rb"control API at (http://\S+)/", raw)
            if m:
                base = m.group(1).decode()
                break
        if not base:
            print("FAIL: TestPinvale did not start its control API")
            return 1

        # Seed the inputs, then remember where the events stand.
        assert call(base, "PUT", "/api/v1/di/0", {"value": 0x05}) == {"addr": 0, "di": 5}
        start = call(base, "GET", "/api/v1/state")["seq"]

        # The host at work: DI reports on, set output bit 2 of byte 1, read DI byte 0,
        # then listen for a second.
        host = subprocess.run(
            [a.host_tool, "--board", f"127.0.0.1:{device_port}", "--listen", str(host_port),
             "event-notify", "on", "write-do-bit", "1", "2", "1", "read-di", "0", "1",
             "listen", "1"],
            capture_output=True, text=True, timeout=30)

        # Wait on the stream for the output change and the script's echo on the input.
        seen_do = False
        for kind, data in events(base, start):
            if kind == "do" and data["addr"] == 1:
                seen_do = data["value"] == 0x04
            if kind == "di" and data["addr"] == 1 and data["value"] == 0x04:
                break
        checks = {
            "the host's write set DO byte 1 to 04": seen_do,
            "the host read the seeded DI byte 0 (05)":
                "<< 11 00 05 00 00 00 00 01 05" in host.stdout,
            "the host received the script's DI report (byte 1 = 04)":
                "<< 11 00 05 00 00 00 01 01 04" in host.stdout,
            "the API shows DO byte 1 = 04":
                call(base, "GET", "/api/v1/state")["boards"][1]["do"] == 0x04,
        }
        for what, ok in checks.items():
            print(("ok   " if ok else "FAIL ") + what)
        if not all(checks.values()):
            print(host.stdout, host.stderr)
        return 0 if all(checks.values()) else 1
    finally:
        board.stdin.close()  # end of input: the board stops and exits
        try:
            board.wait(10)
        except subprocess.TimeoutExpired:
            board.kill()


if __name__ == "__main__":
    sys.exit(main())
