"""Reading a bit or a byte of either image, and waiting until a bit has a
value: over the API (GET /api/v1/{di|do}/...) and with the console's `wait`.
The host drives the outputs with real datagrams; the real program, headless,
on 127.0.0.1."""

import http.client
import json
import subprocess
import threading
import time
import unittest

from rig import Board, PROGRAM, free_udp_port

ORIGIN = "http://rig.example:8000"


def write_do_bit(addr, bit, value):
    return [0x24, 0, 3, 0, addr, bit, value]


class Api(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless", extra=["--control-origin", ORIGIN])

    def tearDown(self):
        self.board.close()

    def set_do(self, addr, bit, value):
        b = self.board
        b.host.send(b.device_port, write_do_bit(addr, bit, value))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if (b.call("GET", f"/api/v1/do/{addr}/{bit}")[1]["value"]) == value:
                return
            time.sleep(0.01)
        self.fail(f"the board did not set do {addr}.{bit}")

    def timed(self, path, headers=None):
        t0 = time.monotonic()
        status, h, body = self.board.request("GET", path, headers=headers)
        return status, json.loads(body), time.monotonic() - t0, h

    def test_bits_and_bytes_answer_at_once(self):
        b = self.board
        self.assertEqual(b.call("GET", "/api/v1/do/1/2"), (200, {"addr": 1, "bit": 2, "value": 0}))
        self.set_do(1, 2, 1)
        self.assertEqual(b.call("GET", "/api/v1/do/1/2"), (200, {"addr": 1, "bit": 2, "value": 1}))
        self.assertEqual(b.call("GET", "/api/v1/do/1"), (200, {"addr": 1, "value": 4}))
        self.assertEqual(b.call("PUT", "/api/v1/di/3", {"value": 0xA1})[0], 200)
        self.assertEqual(b.call("GET", "/api/v1/di/3"), (200, {"addr": 3, "value": 0xA1}))
        self.assertEqual(b.call("GET", "/api/v1/di/3/5"), (200, {"addr": 3, "bit": 5, "value": 1}))
        self.assertEqual(b.call("GET", "/api/v1/di/3/1"), (200, {"addr": 3, "bit": 1, "value": 0}))

    def test_a_wait_answers_when_the_bit_comes(self):
        result = {}

        def wait():
            result["answer"] = self.timed("/api/v1/do/3/1?until=1&timeout_ms=5000",
                                          headers={"Origin": ORIGIN})

        t = threading.Thread(target=wait)
        t.start()
        time.sleep(0.3)
        self.assertTrue(t.is_alive(), "answered before the bit came")
        self.board.host.send(self.board.device_port, write_do_bit(3, 1, 1))
        t.join(10)
        status, body, took, headers = result["answer"]
        self.assertEqual((status, body), (200, {"addr": 3, "bit": 1, "value": 1}))
        self.assertGreater(took, 0.25)
        self.assertLess(took, 4)
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), ORIGIN)

    def test_a_pulse_is_seen(self):
        # The bit is 1 only between two datagrams sent back to back: the wait
        # follows every change, not the bit as it stands when it looks.
        b = self.board
        result = {}
        t = threading.Thread(target=lambda: result.update(
            answer=self.timed("/api/v1/do/5/7?until=1&timeout_ms=5000")))
        t.start()
        time.sleep(0.3)
        b.host.send(b.device_port, write_do_bit(5, 7, 1))
        b.host.send(b.device_port, write_do_bit(5, 7, 0))
        t.join(10)
        status, body, took, _ = result["answer"]
        self.assertEqual((status, body), (200, {"addr": 5, "bit": 7, "value": 1}))
        self.assertLess(took, 4)
        self.assertEqual(b.call("GET", "/api/v1/do/5/7")[1]["value"], 0)

    def test_a_bit_that_never_comes_times_out(self):
        status, body, took, _ = self.timed("/api/v1/do/0/0?until=1&timeout_ms=300")
        self.assertEqual(status, 408)
        self.assertEqual(body, {"error": "do 0.0 is still 0 after 300 ms", "addr": 0, "bit": 0,
                                "value": 0})
        self.assertGreaterEqual(took, 0.29)
        # There already: at once; no time given and not there: at once too.
        status, body, took, _ = self.timed("/api/v1/do/0/0?until=0&timeout_ms=5000")
        self.assertEqual((status, body["value"]), (200, 0))
        self.assertLess(took, 2)
        status, body, took, _ = self.timed("/api/v1/di/0/0?until=1&timeout_ms=0")
        self.assertEqual(status, 408)
        self.assertLess(took, 2)

    def test_bad_requests(self):
        b = self.board
        for path, status in [("/api/v1/do/0/0?until=2", 400), ("/api/v1/do/0/0?until=x", 400),
                             ("/api/v1/do/0/0?until=", 400),
                             ("/api/v1/do/0/0?until=1&timeout_ms=600001", 400),
                             ("/api/v1/do/0/0?until=1&timeout_ms=-1", 400),
                             ("/api/v1/do/0/0?timeout_ms=10", 400),
                             ("/api/v1/do/16/0", 422), ("/api/v1/do/0/8", 422),
                             ("/api/v1/di/16", 422), ("/api/v1/do/x", 422)]:
            with self.subTest(path):
                self.assertEqual(b.call("GET", path)[0], status)
        # an output bit is read, or set as the output grid's double-click: nothing else
        got, headers, _ = b.request("POST", "/api/v1/do/0/0", {"value": 1})
        self.assertEqual(got, 405)
        self.assertEqual(headers["Allow"], "GET, PUT")

    def test_a_waiting_request_is_answered_when_the_board_closes(self):
        b = self.board
        result = {}

        def wait():
            conn = http.client.HTTPConnection("127.0.0.1", b.port, timeout=20)
            conn.request("GET", "/api/v1/do/0/0?until=1&timeout_ms=60000")
            result["status"] = conn.getresponse().status

        t = threading.Thread(target=wait)
        t.start()
        time.sleep(0.3)
        t0 = time.monotonic()
        b.proc.terminate()
        t.join(20)
        self.assertEqual(result.get("status"), 503)
        self.assertLess(time.monotonic() - t0, 10)


class Console(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless")

    def tearDown(self):
        self.board.close()

    def log_until(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.board.log_after(0)
            hits = [l for l in lines if l.startswith(text)]
            if hits:
                return hits[0], lines
            time.sleep(0.05)
        self.fail(f"no log line {text!r}")

    def test_the_next_commands_wait_for_the_bit(self):
        b = self.board
        b.proc.stdin.write(b"wait do 2 5 1 5000\nset-di 0 0 1\n")
        b.proc.stdin.flush()
        time.sleep(0.3)
        self.assertEqual(b.state()["boards"][0]["di"], 0)  # held behind the wait
        b.host.send(b.device_port, write_do_bit(2, 5, 1))
        line, lines = self.log_until("wait do 2 5 1: done after ")
        deadline = time.monotonic() + 5
        while b.state()["boards"][0]["di"] != 1 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(b.state()["boards"][0]["di"], 1)
        self.assertGreaterEqual(int(line.split()[-2]), 250)

    def test_a_wait_that_times_out_says_so_and_goes_on(self):
        b = self.board
        b.proc.stdin.write(b"wait di 1 6 1 200\nset-di 0 1 1\n")
        b.proc.stdin.flush()
        deadline = time.monotonic() + 5
        while b.state()["boards"][0]["di"] != 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(b.state()["boards"][0]["di"], 2)
        self.assertIn("error: wait di 1 6 1: still 0 after 200 ms\n", b.errors)
        b.proc.stdin.write(b"wait di 1 6 2 200\n")
        b.proc.stdin.flush()
        time.sleep(0.3)
        self.assertTrue(any("VALUE" in e for e in b.errors), b.errors)

    def test_input_that_ends_with_a_wait_closes_after_it(self):
        t0 = time.monotonic()
        p = subprocess.run([PROGRAM, "--headless", "--no-script",
                            "--device-port", str(free_udp_port()),
                            "--server-port", str(free_udp_port())],
                           input=b"wait do 0 0 1 400", capture_output=True, timeout=20)
        took = time.monotonic() - t0
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"error: wait do 0 0 1: still 0 after 400 ms", p.stderr)
        self.assertGreaterEqual(took, 0.4)


if __name__ == "__main__":
    unittest.main()
