#!/usr/bin/env python3
"""A CI test of host software against TestPinvale, on the kit's Python client.

Starts TestPinvale headless with the control API and the example event
script (every output bit the host sets comes back on the same input bit),
seeds an input byte, lets a host (here pinvale-host) set an output bit, waits
on the event stream for that output change and the script's echo, and checks
what the host received. Exit status 0 when all holds, 1 otherwise; every wait
has a deadline, and one that passes ends the test with a line saying what it
waited for. Exit status 2 when a program, the script or benchkit is not found.

    examples/ci_test.py [--pinvale PATH] [--host-tool PATH] [--script FILE]

Each program is the option's, else the environment's ($TESTPINVALE,
$PINVALE_HOST), else the one on PATH, else the repository's build beside this
folder (build/release, then build/test: what scripts/run and scripts/test
build). The script is Event_Default.psu beside TestPinvale, else the kit's
installed examples', else the repository's script/Event_Default.psu.

benchkit (docs/python.md) comes from the repository beside this folder
(clients/python), else from where Python finds it installed (the Debian
package's). ci_test_stdlib.py is the same test on Python's standard library
alone; ci_test.sh on curl.
"""

import argparse
import os
import subprocess
import sys

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILDS = [os.path.join(REPO, "build", preset) for preset in ("release", "test")]
if os.path.isdir(os.path.join(REPO, "clients", "python", "benchkit")):
    sys.path.insert(0, os.path.join(REPO, "clients", "python"))
try:
    import benchkit
except ImportError:
    print(f"ci_test.py: benchkit not found in {REPO}/clients/python nor installed "
          "(examples/ci_test_stdlib.py needs nothing but Python)", file=sys.stderr)
    sys.exit(2)

# Deadlines, in seconds.
START_S = 30  # TestPinvale's control API is up
CALL_S = 10   # one API request is answered
HOST_S = 30   # pinvale-host's whole run
EVENT_S = 10  # each awaited event reaches the stream


def run(pinvale, host_tool, script):
    # The host under test listens on the board's server port itself: no host socket here.
    with benchkit.start_board(pinvale, script=script, host=False, timeout=START_S,
                              request_timeout=CALL_S) as board:
        # Seed the inputs, then follow the events from here on.
        board.write_di(0, 0x05)
        with board.events() as events:
            # The host at work: DI reports on, set output bit 2 of byte 1, read DI byte 0,
            # then listen for a second.
            try:
                host = subprocess.run(
                    [host_tool, "--board", f"127.0.0.1:{board.device_port}",
                     "--listen", str(board.server_port), "event-notify", "on",
                     "write-do-bit", "1", "2", "1", "read-di", "0", "1", "listen", "1"],
                    capture_output=True, text=True, timeout=HOST_S)
            except subprocess.TimeoutExpired:
                print(f"FAIL: waited {HOST_S} s for pinvale-host to end")
                return 1
            # The output change and the script's echo on the input.
            for kind, what in (("do", "the host's output change"), ("di", "the script's echo")):
                try:
                    events.wait_for(kind, EVENT_S, addr=1, value=0x04)
                except TimeoutError:
                    print(f"FAIL: waited {EVENT_S} s for {what}: a \"{kind}\" event of "
                          f"{kind.upper()} byte 1 = 04 on the event stream\n"
                          f"pinvale-host's output:\n{host.stdout}{host.stderr}")
                    return 1
        print("ok   the event stream showed the host's write: DO byte 1 = 04")
        print("ok   the event stream showed the script's echo: DI byte 1 = 04")
        checks = {
            "the host read the seeded DI byte 0 (05)":
                "<< 11 00 05 00 00 00 00 01 05" in host.stdout,
            "the host received the script's DI report (byte 1 = 04)":
                "<< 11 00 05 00 00 00 01 01 04" in host.stdout,
            "the API shows DO byte 1 = 04": board.do(1) == 0x04,
        }
        for what, ok in checks.items():
            print(("ok   " if ok else "FAIL ") + what)
        if not all(checks.values()):
            print(host.stdout, host.stderr)
        return 0 if all(checks.values()) else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pinvale", help="TestPinvale (default: $TESTPINVALE, PATH, the build)")
    ap.add_argument("--host-tool",
                    help="pinvale-host (default: $PINVALE_HOST, PATH, the build)")
    ap.add_argument("--script", help="event script (default: Event_Default.psu beside "
                                     "TestPinvale, else the repository's script/)")
    a = ap.parse_args()
    found, missing = {}, []
    for key, name, option, variable in (("pinvale", "TestPinvale", "--pinvale", "TESTPINVALE"),
                                        ("host_tool", "pinvale-host", "--host-tool",
                                         "PINVALE_HOST")):
        try:
            found[key] = benchkit.find_program(name, getattr(a, key), option, (variable,),
                                               builds=BUILDS)
        except benchkit.ProgramNotFound as e:
            missing.append(str(e))
    if not missing:
        if a.script and not os.path.isfile(a.script):
            missing.append(f"{a.script} (--script): no such file")
        try:
            found["script"] = a.script or benchkit.example_script(found["pinvale"])
        except FileNotFoundError as e:
            missing.append(f"{e}Name a script with --script FILE.")
    if missing:
        for text in missing:
            print(f"ci_test.py: {text}", file=sys.stderr)
        return 2
    print(f"TestPinvale:  {found['pinvale']}\npinvale-host: {found['host_tool']}\n"
          f"script:       {found['script']}", flush=True)
    try:
        return run(found["pinvale"], found["host_tool"], found["script"])
    except (benchkit.ApiError, benchkit.BoardError, OSError) as e:
        # (A board that did not come up, a refused request, one not answered in CALL_S.)
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
