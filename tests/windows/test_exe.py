"""TestPinvale.exe under Wine as a Linux rig drives it: the board over UDP from
Linux sockets on 127.0.0.1, operator commands on its standard input, and the
options that only print. The program is started through the control tests'
rig (tests/control/py/rig.py) with TESTPINVALE_LAUNCH set to the Wine launcher;
the same environment runs the rig's own API cases against the .exe."""

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "control", "py"))

import rig  # noqa: E402
from rig import Board, GREETING, di_report  # noqa: E402


def run(*args, timeout=120):
    """(exit status, standard output, standard error) of one run of the program."""
    p = subprocess.run(rig.LAUNCH + [rig.PROGRAM] + list(args), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


class Options(unittest.TestCase):
    def test_options_that_print_and_a_run_without_headless(self):
        script = os.environ["TESTPINVALE_SCRIPT"]
        for args, status, out, err in [
            (["--version"], 0, "TestPinvale ", ""),
            (["--help"], 0, "--headless", ""),
            (["--check-script", script], 0, "OK\n", ""),
            (["--device-count", "17", "--headless"], 2, "", "TestPinvale: "),
            (["--device-count", "4"], 2, "",
             "TestPinvale: --device-count applies only with --headless"),
        ]:
            with self.subTest(" ".join(args)):
                got, stdout, stderr = run(*args)
                self.assertEqual(got, status, stderr)
                self.assertIn(out, stdout)
                if not out:
                    self.assertEqual(stdout, "")
                self.assertIn(err, stderr)


class Window(unittest.TestCase):
    def test_the_window_runs_the_board_and_its_control_api(self):
        # No --headless: the window (on Wine's display) with the control API; the
        # API reads the window's board, and a close from the API's side ends it.
        p = subprocess.Popen(rig.LAUNCH + [rig.PROGRAM, "--control", "0"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        try:
            line = p.stderr.readline().decode(errors="replace")
            while line and "control API at" not in line:
                line = p.stderr.readline().decode(errors="replace")
            self.assertIn("control API at http://127.0.0.1:", line)
            url = line.split("control API at ", 1)[1].strip()
            with urllib.request.urlopen(url + "api/v1/state", timeout=10) as r:
                state = json.load(r)
            self.assertEqual((state["running"], len(state["boards"])), (False, 16))
            self.assertIsNone(p.poll())  # still running: the window is open
        finally:
            p.kill()
            p.wait(timeout=30)


class Console(unittest.TestCase):
    def setUp(self):
        self.board = Board(extra=["--device-count", "2"])

    def tearDown(self):
        self.board.close()

    def command(self, line):
        self.board.proc.stdin.write(line.encode() + b"\n")
        self.board.proc.stdin.flush()

    def exchange(self, request):
        b = self.board
        b.host.send(b.device_port, request)
        return b.host.next_not_greeting()

    def test_the_greeting_repeats_every_four_seconds_while_the_host_is_silent(self):
        # the rig took the first greeting at Start
        first = time.monotonic()
        self.assertEqual(self.board.host.next(8), GREETING)
        second = time.monotonic()
        self.assertEqual(self.board.host.next(8), GREETING)
        third = time.monotonic()
        self.assertAlmostEqual(third - second, 4.0, delta=0.6)
        self.assertLess(second - first, 4.6)

    def test_requests_replies_and_operator_commands_byte_for_byte(self):
        b = self.board
        for request, reply in [
            ([4, 0, 1, 0, 1], [5, 0, 2, 0, 0, 0]),                      # EventNotify on
            ([0x30, 0, 1, 0, 5], [0x31, 0, 2, 0, 0, 0]),                # timeout 5 s
            ([0x24, 0, 3, 0, 1, 7, 1], [0x25, 0, 4, 0, 0, 0, 1, 7]),    # DO bit 7 of byte 1
            ([0x12, 0, 2, 0, 1, 1], [0x13, 0, 5, 0, 0, 0, 1, 1, 0x80]),  # ReadDO byte 1
        ]:
            with self.subTest(bytes(request).hex(" ")):
                self.assertEqual(self.exchange(request), bytes(reply))
        # set-di sets rather than flips, and reports the byte even when nothing changed
        for line, di in [("set-di 1 3 1", 0x08), ("set-di 1 3 1", 0x08), ("set-di 1 0 1", 0x09)]:
            with self.subTest(line):
                self.command(line)
                self.assertEqual(b.host.next_not_greeting(), di_report(1, di))
        self.assertEqual(b.state()["boards"][1], {"addr": 1, "di": 9, "do": 0x80})

    def test_quit_closes_the_board_and_ends_the_program(self):
        b = self.board
        self.command("quit")
        self.assertEqual(b.proc.wait(60), 0)
        b.host.drain()  # what was under way; then silence, no greeting of a board left behind
        self.assertIsNone(b.host.next(5))


if __name__ == "__main__":
    unittest.main()
