"""Safe by default: Host, Origin, Content-Type and token checks of the real
program, and the refusal to listen off loopback without a token."""

import os
import socket
import subprocess
import unittest

from rig import Board, PROGRAM

TOKEN = "t0ken-Never-Logged"


class Loopback(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless", extra=["--control-origin", "http://rig.example:8000"])

    def tearDown(self):
        self.board.close()

    def test_host_header_must_name_the_server(self):
        b = self.board
        for host, status in [(f"127.0.0.1:{b.port}", 200), (f"localhost:{b.port}", 200),
                             (f"evil.example:{b.port}", 403), (f"127.0.0.1:{b.port + 1}", 403),
                             ("127.0.0.1", 403)]:
            with self.subTest(host):
                self.assertEqual(b.request("GET", "/api/v1/state", headers={"Host": host})[0],
                                 status)
        # a rebound name may not change anything either
        status, _, _ = b.request("PUT", "/api/v1/di/0/0", {"value": 1},
                                 headers={"Host": f"evil.example:{b.port}"})
        self.assertEqual(status, 403)
        self.assertEqual(b.request("GET", "/", headers={"Host": f"evil.example:{b.port}"})[0], 403)

    def test_a_request_without_host_is_refused(self):
        s = socket.create_connection(("127.0.0.1", self.board.port))
        s.sendall(b"GET /api/v1/state HTTP/1.0\r\n\r\n")
        answer = s.recv(4096)
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer[:40])

    def test_origins(self):
        b = self.board
        own = f"http://127.0.0.1:{b.port}"
        cases = [("GET", own, 200, None), ("PUT", own, 200, None),
                 ("GET", "http://rig.example:8000", 200, "http://rig.example:8000"),
                 ("PUT", "http://rig.example:8000", 200, "http://rig.example:8000"),
                 ("GET", "http://evil.example", 403, None),
                 ("PUT", "http://evil.example", 403, None),
                 ("PUT", "null", 403, None)]
        for method, origin, status, allow in cases:
            with self.subTest(f"{method} {origin}"):
                path = "/api/v1/state" if method == "GET" else "/api/v1/di/0/0"
                body = {"value": 1} if method == "PUT" else None
                got, headers, _ = b.request(method, path, body, headers={"Origin": origin})
                self.assertEqual(got, status)
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), allow)
        self.assertEqual(b.state()["boards"][0]["di"], 1)  # set by the allowed ones only
        # preflight: allowed for the listed origin, refused for others
        got, headers, _ = b.request("OPTIONS", "/api/v1/di/0/0", json_body=False, check=False,
                                    headers={"Origin": "http://rig.example:8000",
                                             "Access-Control-Request-Method": "PUT"})
        self.assertEqual(got, 204)
        self.assertIn("PUT", headers["Access-Control-Allow-Methods"])
        self.assertIn("Content-Type", headers["Access-Control-Allow-Headers"])
        got, _, _ = b.request("OPTIONS", "/api/v1/di/0/0", json_body=False,
                              headers={"Origin": "http://evil.example"})
        self.assertEqual(got, 403)

    def test_changes_need_a_json_content_type(self):
        b = self.board
        for ctype, status in [("text/plain", 415), ("application/x-www-form-urlencoded", 415),
                              ("multipart/form-data; boundary=x", 415), (None, 415)]:
            with self.subTest(ctype):
                got, _, _ = b.request("PUT", "/api/v1/di/0/0", '{"value":1}', json_body=False,
                                      headers={"Content-Type": ctype} if ctype else {})
                self.assertEqual(got, status)
        self.assertEqual(b.state()["boards"][0]["di"], 0)
        self.assertIsNone(b.host.next(0.2))


class Token(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless", extra=["--control-token", TOKEN])

    def tearDown(self):
        self.board.close()

    def test_every_api_request_needs_the_token(self):
        b = self.board
        for auth, status in [(None, 401), ("Bearer wrong", 401), (f"Bearer {TOKEN}x", 401),
                             (f"Basic {TOKEN}", 401), (f"Bearer {TOKEN}", 200)]:
            with self.subTest(auth):
                headers = {"Authorization": auth} if auth else {}
                got, h, _ = b.request("GET", "/api/v1/state", headers=headers)
                self.assertEqual(got, status)
                if status == 401:
                    self.assertEqual(h["WWW-Authenticate"], "Bearer")
        got, _, _ = b.request("PUT", "/api/v1/di/0/0", {"value": 1})
        self.assertEqual(got, 401)
        self.assertIsNone(b.host.next(0.2))
        stream = b.events()
        self.assertEqual(stream.status, 401)
        stream.close()
        # the page holds no secret: it loads, and asks for the token
        self.assertEqual(b.request("GET", "/")[0], 200)

    def test_the_token_is_written_nowhere(self):
        b = self.board
        auth = {"Authorization": f"Bearer {TOKEN}"}
        b.request("GET", "/api/v1/state", headers={"Authorization": "Bearer nope"})
        _, _, log = b.request("GET", "/api/v1/log", headers=auth)
        b.close()
        self.assertNotIn(TOKEN.encode(), log)
        self.assertNotIn(TOKEN, "".join(b.errors))


class Refusals(unittest.TestCase):
    def run_program(self, *args):
        p = subprocess.run([PROGRAM, "--headless", "--no-script", *args], capture_output=True,
                           timeout=20, input=b"")
        return p.returncode, p.stderr.decode()

    def test_off_loopback_needs_a_token(self):
        code, err = self.run_program("--control", "0.0.0.0:0")
        self.assertEqual(code, 2)
        self.assertIn("--control-token is required to listen on 0.0.0.0 (not a loopback address)",
                      err)

    def test_bad_listen_values(self):
        for value in ["abc", "1.2.3:80", "70000", "localhost:80"]:
            with self.subTest(value):
                code, err = self.run_program("--control", value)
                self.assertEqual(code, 2)
                self.assertIn("--control:", err)

    def test_a_port_in_use(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen()
        code, err = self.run_program("--control", str(s.getsockname()[1]))
        s.close()
        self.assertEqual(code, 2)
        self.assertIn("cannot listen on 127.0.0.1:", err)

    def test_a_port_another_server_shares_out_is_not_taken(self):
        # A listener that lets others share its port: the API must not join it
        # (requests would be split between the two servers).
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.bind(("127.0.0.1", 0))
        s.listen()
        port = s.getsockname()[1]
        code, err = self.run_program("--control", str(port))
        # The window ends the same way, before it shows or starts anything.
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        window = subprocess.run([PROGRAM, "--control", str(port), "--start"], capture_output=True,
                                timeout=20, input=b"", env=env)
        s.close()
        self.assertEqual(code, 2)
        self.assertIn(f"cannot listen on 127.0.0.1:{port}: Address already in use", err)
        self.assertEqual(window.returncode, 2)
        self.assertIn(f"TestPinvale: --control: cannot listen on 127.0.0.1:{port}: "
                      "Address already in use", window.stderr.decode())


if __name__ == "__main__":
    unittest.main()
