"""The event stream: one event per log line, DI change, DO change and link
change, numbered, and a subscriber that comes back with Last-Event-ID gets
everything it missed that is still held."""

import unittest

from rig import Board


class Events(unittest.TestCase):
    def setUp(self):
        self.board = Board("headless")

    def tearDown(self):
        self.board.close()

    def test_changes_arrive_numbered_and_typed(self):
        b = self.board
        stream = b.events()
        self.assertEqual(stream.status, 200)
        self.assertTrue(stream.content_type.startswith("text/event-stream"))
        b.call("PUT", "/api/v1/di/3/1", {"value": 1})
        seen = stream.until(lambda e: e[1] == "di")
        self.assertEqual(seen[-1][2]["addr"], 3)
        self.assertEqual(seen[-1][2]["value"], 2)
        self.assertIn(("log", "Change DI: Addr=3, bitLoc=1, Value=1"),
                      [(e[1], e[2].get("text")) for e in seen])
        # the host writes a DO bit: a DO event and the link turns connected
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 7, 1])
        seen = stream.until(lambda e: e[1] == "do")
        self.assertEqual(seen[-1][2], {**seen[-1][2], "addr": 1, "value": 0x80})
        b.call("POST", "/api/v1/stop")
        seen += stream.until(lambda e: e[1] == "link" and e[2]["state"] == "stopped")
        ids = [e[0] for e in seen]
        self.assertEqual(ids, list(range(ids[0], ids[0] + len(ids))))  # none skipped
        self.assertTrue(all(e[2]["seq"] == e[0] for e in seen))
        stream.close()

    def test_resume_with_last_event_id_loses_nothing(self):
        b = self.board
        stream = b.events()
        b.call("PUT", "/api/v1/di/0/0", {"value": 1})
        first = stream.until(lambda e: e[1] == "di")[-1]
        stream.close()
        # while nobody listens
        for bit in range(1, 8):
            b.call("PUT", f"/api/v1/di/0/{bit}", {"value": 1})
        again = b.events(headers={"Last-Event-ID": str(first[0])})
        seen = again.until(lambda e: e[1] == "di" and e[2]["value"] == 0xFF)
        self.assertEqual([e[0] for e in seen], list(range(first[0] + 1, first[0] + 1 + len(seen))))
        self.assertEqual([e[2]["value"] for e in seen if e[1] == "di"],
                         [0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF])
        again.close()
        # ?since= does the same for clients that cannot set the header
        since = b.events(query=f"?since={first[0]}")
        self.assertEqual(since.next()[0], first[0] + 1)
        since.close()

    def test_every_subscriber_gets_every_event(self):
        b = self.board
        streams = [b.events() for _ in range(3)]
        b.call("PUT", "/api/v1/di/5", {"value": 0x5A})
        got = [s.until(lambda e: e[1] == "di")[-1] for s in streams]
        self.assertEqual(len({g[0] for g in got}), 1)
        self.assertTrue(all(g[2]["value"] == 0x5A for g in got))
        for s in streams:
            s.close()

    def test_a_bad_last_event_id_is_refused(self):
        stream = self.board.events(headers={"Last-Event-ID": "soon"})
        self.assertEqual(stream.status, 400)
        stream.close()


if __name__ == "__main__":
    unittest.main()
