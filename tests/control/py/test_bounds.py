"""What no client can make the control API do: read a body it has no right to
send or one past the limit, take ambiguous framing, hold the API with slow or
idle connections, or grow the event journal without bound. The real program
on 127.0.0.1, raw sockets where the framing is the point."""

import http.client
import json
import select
import socket
import threading
import time
import unittest

from rig import Board

TOKEN = "b0unds-token"
VERSION_INFO = bytes([0xA0, 0, 0, 0])


def connect(port, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def answer_of(s, timeout=5):
    """The status line's code of the first answer on `s`, or None when none came."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionError):
        pass
    if not data.startswith(b"HTTP/1.1 "):
        return None
    return int(data[9:12])


def closed_by_peer(s, timeout):
    """Whether the server closes `s` (EOF or reset) within `timeout` seconds."""
    s.settimeout(timeout)
    try:
        while s.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except ConnectionError:
        return True


class Framing(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless")

    def tearDown(self):
        self.board.close()

    def raw(self, head, body=b""):
        s = connect(self.board.port)
        s.sendall(head.replace("HOST", f"127.0.0.1:{self.board.port}").encode() + body)
        code = answer_of(s)
        s.close()
        return code

    def test_ambiguous_framing_is_refused(self):
        start = ("PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: HOST\r\n"
                 "Content-Type: application/json\r\n")
        body = b'{"value":1}'
        cases = [
            ("two different lengths", "Content-Length: 11\r\nContent-Length: 12\r\n"),
            ("the same length twice", "Content-Length: 11\r\nContent-Length: 11\r\n"),
            ("a length list", "Content-Length: 11, 11\r\n"),
            ("chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 11\r\n"),
            ("a blank before the colon", "Transfer-Encoding : chunked\r\n"),
            ("a signed length", "Content-Length: +11\r\n"),
            ("a coding besides chunked", "Transfer-Encoding: gzip, chunked\r\n"),
            ("a coding that is not chunked", "Transfer-Encoding: identity\r\nContent-Length: 11\r\n"),
        ]
        for name, fields in cases:
            with self.subTest(name):
                self.assertEqual(self.raw(start + fields + "\r\n", body), 400)
        with self.subTest("chunked in HTTP/1.0"):
            self.assertEqual(self.raw(start.replace("HTTP/1.1", "HTTP/1.0") +
                                      "Transfer-Encoding: chunked\r\n\r\n",
                                      b"b\r\n" + body + b"\r\n0\r\n\r\n"), 400)
        with self.subTest("two hosts"):
            self.assertEqual(self.raw(start + "Host: HOST\r\nContent-Length: 11\r\n\r\n", body),
                             400)
        # None of them changed anything; a plain chunked body is taken.
        self.assertEqual(self.board.state()["boards"][0]["di"], 0)
        self.assertIsNone(self.board.host.next(0.2))
        self.assertEqual(self.raw(start + "Transfer-Encoding: chunked\r\n\r\n",
                                  b"b\r\n" + body + b"\r\n0\r\n\r\n"), 200)
        self.assertEqual(self.board.state()["boards"][0]["di"], 1)

    def test_a_body_past_the_limit_is_refused_as_it_comes(self):
        port = self.board.port
        with self.subTest("announced"):
            s = connect(port)
            s.sendall(f"PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Content-Type: application/json\r\nContent-Length: 1000000000\r\n\r\n"
                      .encode())
            self.assertEqual(answer_of(s, 2), 413)
            s.close()
        with self.subTest("chunked"):
            s = connect(port)
            s.sendall(f"PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      .encode())
            chunk = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
            sent = 0
            code = None
            try:
                while sent < 64 << 20:
                    if select.select([s], [], [], 0)[0]:
                        break
                    s.sendall(chunk)
                    sent += len(chunk)
            except ConnectionError:
                pass
            code = answer_of(s, 2)
            s.close()
            self.assertEqual(code, 413)
            self.assertLess(sent, 32 << 20, "the answer came only after the body")

    def test_expect_continue_gets_its_interim_answer(self):
        port = self.board.port
        s = connect(port)
        s.sendall(f"PUT /api/v1/di/0/1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  "Content-Type: application/json\r\nContent-Length: 11\r\n"
                  "Expect: 100-continue\r\n\r\n".encode())
        self.assertEqual(answer_of(s, 2), 100)
        s.sendall(b'{"value":1}')
        self.assertEqual(answer_of(s, 2), 200)
        s.close()


class Token(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless", extra=["--control-token", TOKEN])

    def tearDown(self):
        self.board.close()

    def test_a_client_without_the_token_never_sends_its_body(self):
        port = self.board.port
        for framing in ["Content-Length: 60000", "Transfer-Encoding: chunked"]:
            with self.subTest(framing):
                s = connect(port)
                # The header only: the answer must not wait for a body.
                s.sendall(f"PUT /api/v1/di/0/0 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          f"Content-Type: application/json\r\n{framing}\r\n\r\n".encode())
                self.assertEqual(answer_of(s, 2), 401)
                s.close()


class Connections(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless")

    def tearDown(self):
        self.board.close()

    def timed_state(self, tries=1):
        """A fresh request's status and time: the quickest of `tries` (a
        loaded test machine may hold one back; a held API holds them all)."""
        best = None
        for _ in range(tries):
            t0 = time.monotonic()
            conn = http.client.HTTPConnection("127.0.0.1", self.board.port, timeout=40)
            conn.request("GET", "/api/v1/state")
            status = conn.getresponse().status
            conn.close()
            took = time.monotonic() - t0
            best = (status, took) if best is None or took < best[1] else best
        return best

    def test_slow_and_idle_clients_do_not_lock_the_api_out(self):
        port = self.board.port
        stop = threading.Event()
        slow = [connect(port) for _ in range(40)]

        def trickle():
            head = f"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()
            i = 0
            while not stop.wait(0.5):
                for s in slow:
                    try:
                        s.send(head[i % len(head):i % len(head) + 1])
                    except OSError:
                        pass
                i += 1

        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        try:
            time.sleep(1)
            status, took = self.timed_state(tries=3)
            self.assertEqual(status, 200)
            self.assertLess(took, 1.0, "slow clients held the API")
            idle = [connect(port) for _ in range(600)]
            time.sleep(0.5)
            status, took = self.timed_state(tries=3)
            self.assertEqual(status, 200)
            self.assertLess(took, 1.0, "idle sockets held the API")
            # One client address holds a bounded number of connections: the
            # server closed the longest-waiting ones to make room.
            closed = sum(1 for s in idle if closed_by_peer(s, 0.01))
            self.assertGreaterEqual(closed, 600 - 64)
            for s in idle:
                s.close()
        finally:
            stop.set()
            t.join()
            for s in slow:
                s.close()

    def test_a_header_that_never_ends_is_cut_off(self):
        s = connect(self.board.port)
        s.sendall(b"GET /api/v1/state HTTP/1.1\r\n")
        t0 = time.monotonic()
        closed = False
        while time.monotonic() - t0 < 20 and not closed:
            try:
                s.send(b"X")
            except OSError:
                closed = True
                break
            closed = closed_by_peer(s, 0.5)
        took = time.monotonic() - t0
        s.close()
        self.assertTrue(closed)
        self.assertGreater(took, 8)  # the header's time is 10 s
        self.assertEqual(self.timed_state()[0], 200)


class Journal(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless")

    def tearDown(self):
        self.board.close()

    def pages(self, since=0, limit=None):
        """Every line after `since`, page by page, and the first page's lost count."""
        lines, lost, first = [], 0, True
        while True:
            query = f"since={since}" + (f"&limit={limit}" if limit else "")
            status, page = self.board.call("GET", "/api/v1/log?" + query)
            self.assertEqual(status, 200)
            if first:
                lost, first = page["lost"], False
            lines += page["lines"]
            self.assertGreaterEqual(page["next"], since)
            since = page["next"]
            if not page["more"]:
                return lines, lost

    def test_the_log_comes_a_page_at_a_time(self):
        b = self.board
        for i in range(30):
            self.assertEqual(b.call("PUT", "/api/v1/di/1/0", {"value": i & 1})[0], 200)
        status, whole = b.call("GET", "/api/v1/log?since=0")
        self.assertEqual(status, 200)
        self.assertFalse(whole["more"])
        paged, lost = self.pages(limit=7)
        self.assertEqual(lost, 0)
        self.assertEqual([l["seq"] for l in paged], [l["seq"] for l in whole["lines"]])
        status, page = b.call("GET", "/api/v1/log?since=0&limit=7")
        self.assertEqual(len(page["lines"]), 7)
        self.assertTrue(page["more"])
        for bad in ["0", "10001", "x", ""]:
            with self.subTest(limit=bad):
                self.assertEqual(b.call("GET", "/api/v1/log?since=0&limit=" + bad)[0], 400)

    def flood(self, count, size=8192):
        """`count` datagrams of `size` bytes at the board, each two long log
        lines; a few at a time, so that none is lost in the socket's buffer.
        The last event's number."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        junk = bytes([0x22, 0, 0xFF, 0xFF]) + bytes(size - 4)  # WriteDO, a size it is not
        seq = self.board.state()["seq"]
        for i in range(0, count, 8):
            for _ in range(8):
                sock.sendto(junk, ("127.0.0.1", self.board.device_port))
            deadline = time.monotonic() + 10
            while self.board.state()["seq"] < seq + 16 and time.monotonic() < deadline:
                time.sleep(0.002)
            seq += 16
        sock.close()
        return self.board.state()["seq"]

    def test_the_journal_holds_a_bounded_number_of_bytes(self):
        last = self.flood(2000)  # about 96 MiB of log lines
        lines, lost = self.pages()
        held = sum(len(json.dumps(l)) for l in lines)
        self.assertGreater(lost, 0)
        self.assertLessEqual(held, 64 << 20)
        self.assertGreater(held, 32 << 20)
        # The newest are the ones held; the board's own traffic (a link check
        # and its trace) may have come after the flood's last line.
        self.assertGreaterEqual(lines[-1]["seq"], last - 4)
        flooded = [l for l in lines[-8:] if l["text"].startswith("Size Mismatch")]
        self.assertTrue(flooded, [l["text"][:40] for l in lines[-8:]])
        self.assertGreaterEqual(flooded[-1]["seq"], last - 8)

    def test_the_board_answers_while_clients_read_everything(self):
        b = self.board
        self.flood(1400)  # the journal full
        stop = threading.Event()
        errors = []

        def read_log():
            try:
                while not stop.is_set():
                    self.pages()
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        def read_stream():
            try:
                while not stop.is_set():
                    s = b.events(query="?since=0")
                    while not stop.is_set() and s.next(1) is not None:
                        pass
                    s.close()
            except Exception as e:  # pragma: no cover
                errors.append(e)

        readers = [threading.Thread(target=read_log) for _ in range(4)]
        readers += [threading.Thread(target=read_stream) for _ in range(8)]
        for r in readers:
            r.start()
        try:
            time.sleep(0.5)
            b.host.drain()
            for _ in range(20):
                b.host.send(b.device_port, VERSION_INFO)
                reply = b.host.next(3.0)  # it froze for 10 s building one answer
                self.assertIsNotNone(reply, "the board did not answer while clients read")
                time.sleep(0.05)
        finally:
            stop.set()
            for r in readers:
                r.join(30)
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
