"""What a test author relies on, headless and in the window: every change of
either image reaches the event stream and the state, also those the board
makes itself; a reset gives the next test the board of the one before; faults
are objects that say how often they fired and go one at a time; a refused
token says why; a Start that failed leaves no script in use."""

import os
import re
import shutil
import tempfile
import time
import unittest

from rig import Board, di_report, GREETING, native_path
from test_page import By, BrowserCase, HAVE_BROWSER, WebDriverWait

VERSION_INFO = [0xA0, 0, 0, 0]
SET_TIMEOUT_5 = [0x30, 0, 1, 0, 5]
EVENT_NOTIFY_ON = [4, 0, 1, 0, 1]

# A key that keeps a script routine running for a while.
SLOW_KEY = """
procedure Event_OnKey_1;
begin
  Sleep(1500);
  f_AddLog('slow key done');
end;
"""


class AuthorCases:
    mode = None

    def setUp(self):
        self.board = Board(self.mode)

    def tearDown(self):
        self.board.close()

    def exchange(self, request):
        """A host request and the board's answer to it (greetings skipped)."""
        b = self.board
        b.host.send(b.device_port, request)
        return b.host.next_not_greeting()

    # The board's own changes ---------------------------------------------------------

    def test_outputs_the_host_clears_are_events(self):
        b = self.board
        stream = b.events()
        self.exchange([0x22, 0, 4, 0, 0, 2, 0x81, 0x42])  # WriteDO bytes 0 and 1
        stream.until(lambda e: e[1] == "do" and e[2]["addr"] == 1)
        # ClearDO: the board clears the bytes itself, without a script event
        self.exchange([0x20, 0, 2, 0, 5, 2])
        seen = stream.until(lambda e: e[1] == "do" and e[2]["addr"] == 1, timeout=2)
        self.assertEqual([(e[2]["addr"], e[2]["value"]) for e in seen if e[1] == "do"],
                         [(0, 0), (1, 0)])
        self.assertEqual([s["do"] for s in b.state()["boards"][:2]], [0, 0])
        stream.close()

    def test_inputs_a_lost_link_clears_are_events(self):
        b = self.board
        stream = b.events()
        self.exchange(SET_TIMEOUT_5)
        b.call("PUT", "/api/v1/di/2/3", {"value": 1})
        self.assertEqual(b.host.next_not_greeting(), di_report(2, 0x08))
        stream.until(lambda e: e[1] == "di")
        seq = b.state()["seq"]
        # silence both ways: the link is lost and, with the host's timeout set, inputs 0-7 clear
        seen = stream.until(lambda e: e[1] == "di", timeout=10)
        self.assertEqual(seen[-1][2], {**seen[-1][2], "addr": 2, "value": 0})
        self.assertIn(("link", "waiting"), [(e[1], e[2].get("state")) for e in seen])
        self.assertEqual(b.state()["boards"][2]["di"], 0)
        # and no line of its own: the log says what it said before
        self.assertEqual(b.log_after(seq)[:2], ["Send First Connection", ">> 01 00 00 00 "])
        stream.close()

    # Reset -----------------------------------------------------------------------------

    def test_a_reset_gives_a_fresh_board(self):
        b = self.board
        self.exchange(EVENT_NOTIFY_ON)
        self.exchange(SET_TIMEOUT_5)
        self.exchange([0x22, 0, 4, 0, 14, 2, 0x11, 0x22])  # beyond the board count too
        b.call("PUT", "/api/v1/di/15", {"value": 0xA5})
        b.call("PUT", "/api/v1/di/0/0", {"value": 1})
        b.host.drain()
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "before.pcap"})[0], 200)
        b.call("POST", "/api/v1/faults", {"spec": "delay ms=1500 dir=out cmd=VersionInfo"})
        b.call("POST", "/api/v1/faults", {"spec": "drop p=0"})
        b.host.send(b.device_port, VERSION_INFO)  # its reply is held back
        time.sleep(0.2)
        stream = b.events()
        seq = b.state()["seq"]
        status, state = b.call("POST", "/api/v1/reset")
        self.assertEqual(status, 200)
        self.assertEqual((state["running"], state["link"], state["eventNotify"],
                          state["timeout"], state["faults"], state["record"]["recording"]),
                         (True, "waiting", False, 0, [], False))
        self.assertEqual([(s["di"], s["do"]) for s in state["boards"]], [(0, 0)] * 16)
        self.assertEqual(b.host.next(), GREETING)
        self.assertIsNone(b.host.next(2.0))  # nothing from before the reset comes later
        lines = b.log_after(seq)
        path = native_path(os.path.join(os.path.realpath(b.dir), "recordings", "before.pcap"))
        self.assertEqual(lines[0], "Stop")
        self.assertRegex(lines[1], "^" + re.escape(f"Record off: {path} (") + r"\d+ datagrams\)$")
        self.assertEqual(lines[2:], ["Faults cleared", "Start", "Send First Connection",
                                     ">> 01 00 00 00 "])
        # the stream saw every byte go
        seen = stream.until(lambda e: e[1] == "link" and e[2]["state"] == "waiting")
        changed = {(e[1], e[2]["addr"]) for e in seen if e[1] in ("di", "do")}
        self.assertTrue({("di", 0), ("di", 15), ("do", 14), ("do", 15)} <= changed, changed)
        stream.close()
        # the host's switches are off: a changed input is reported only as the operator's
        b.call("PUT", "/api/v1/di/1/1", {"value": 1})
        self.assertEqual(b.host.next(), di_report(1, 2))
        # faults number from #1 again
        status, answer = b.call("POST", "/api/v1/faults", {"spec": "drop p=0"})
        self.assertEqual(answer["added"]["id"], 1)

    def test_a_reset_of_a_stopped_board_starts_it(self):
        b = self.board
        b.call("POST", "/api/v1/stop")
        seq = b.state()["seq"]
        status, state = b.call("POST", "/api/v1/reset", "")
        self.assertEqual((status, state["running"]), (200, True))
        self.assertEqual(b.host.next(), GREETING)
        self.assertEqual(b.log_after(seq),
                         ["Faults cleared", "Start", "Send First Connection", ">> 01 00 00 00 "])

    def test_a_reset_waits_for_no_script_routine(self):
        self.board.close()
        folder = tempfile.mkdtemp(prefix="pinvale-author-")
        self.addCleanup(shutil.rmtree, folder, True)
        script = os.path.join(folder, "slow.psu")
        with open(script, "w") as f:
            f.write(SLOW_KEY)
        self.board = b = Board(self.mode, script=script)
        b.call("POST", "/api/v1/faults", {"spec": "drop p=0"})
        self.assertEqual(b.call("POST", "/api/v1/key/1")[0], 202)
        before = b.state()
        self.assertTrue(before["script"]["routineRunning"])
        self.assertEqual(b.call("POST", "/api/v1/reset"),
                         (409, {"error": "Can not Execute. Script Thread is Running."}))
        after = b.state()
        self.assertEqual((after["seq"], after["faults"]), (before["seq"], before["faults"]))
        for _ in range(100):
            if not b.state()["script"]["routineRunning"]:
                break
            time.sleep(0.05)
        status, state = b.call("POST", "/api/v1/reset")
        self.assertEqual((status, state["faults"], state["script"]["inUse"]), (200, [], True))

    # Faults as objects -----------------------------------------------------------------

    def test_faults_are_objects_that_count_their_firings(self):
        b = self.board
        seq = b.state()["seq"]
        status, answer = b.call("POST", "/api/v1/faults",
                                {"spec": "drop dir=out cmd=VersionInfo count=1 seed=7"})
        self.assertEqual(status, 200)
        first = {"id": 1, "spec": "drop dir=out cmd=VersionInfo p=1 count=1 seed=7",
                 "fired": 0, "active": True}
        self.assertEqual(answer, {"added": first, "faults": [first]})
        status, answer = b.call("POST", "/api/v1/faults", {"spec": "drop p=0 seed=8"})
        second = {"id": 2, "spec": "drop dir=both p=0 seed=8", "fired": 0, "active": True}
        self.assertEqual(answer["added"], second)
        # the first reply is lost, the fault wears off
        b.host.send(b.device_port, VERSION_INFO)
        self.assertIsNone(b.host.next_not_greeting(0.5))
        worn = dict(first, fired=1, active=False)
        self.assertEqual(b.call("GET", "/api/v1/faults"), (200, {"faults": [worn, second]}))
        self.assertEqual(b.state()["faults"], [worn, second])
        # one goes; the other keeps its number
        self.assertEqual(b.call("DELETE", "/api/v1/faults/1"),
                         (200, {"removed": worn, "faults": [second]}))
        self.assertEqual(b.call("DELETE", "/api/v1/faults/1"), (404, {"error": "no fault #1"}))
        self.assertEqual(b.call("DELETE", "/api/v1/faults/0")[0], 422)
        self.assertEqual(b.call("POST", "/api/v1/faults", {"spec": "drop p=0 seed=9"})[1]["added"]["id"], 3)
        lines = [l for l in b.log_after(seq) if l.startswith("Fault")]
        self.assertEqual(len(lines), 5, lines)
        self.assertTrue(lines[2].startswith("Fault #1 drop: >> A1 00 "), lines)
        self.assertEqual(lines[:2] + lines[3:], [
            "Fault added: #1 drop dir=out cmd=VersionInfo p=1 count=1 seed=7",
            "Fault added: #2 drop dir=both p=0 seed=8",
            "Fault removed: #1 drop dir=out cmd=VersionInfo p=1 count=1 seed=7",
            "Fault added: #3 drop dir=both p=0 seed=9"])

    # A failed Start ----------------------------------------------------------------------

    def test_a_failed_start_leaves_no_script_in_use(self):
        b = self.board
        b.call("POST", "/api/v1/stop")
        missing = os.path.join(b.dir, "gone.psu")
        open(missing, "w").close()
        self.assertEqual(b.call("PUT", "/api/v1/script", {"use": True, "file": "gone.psu"})[0], 200)
        os.remove(missing)
        self.assertEqual(b.call("POST", "/api/v1/start")[0], 409)
        script = b.state()["script"]
        self.assertEqual((script["use"], script["inUse"]), (True, False))
        self.assertEqual(b.call("POST", "/api/v1/key/1"), (409, {"error": "no script in use"}))


class Headless(AuthorCases, unittest.TestCase):
    mode = "headless"

    def test_the_console_resets_as_the_api_does(self):
        b = self.board
        self.exchange(SET_TIMEOUT_5)
        b.call("POST", "/api/v1/faults", {"spec": "drop p=0"})
        b.call("PUT", "/api/v1/di/3", {"value": 0x3C})
        b.host.drain()
        seq = b.state()["seq"]
        b.proc.stdin.write(b"reset\n")
        b.proc.stdin.flush()
        self.assertEqual(b.host.next(), GREETING)
        state = b.state()
        self.assertEqual((state["running"], state["timeout"], state["faults"],
                          state["boards"][3]["di"]), (True, 0, [], 0))
        self.assertEqual(b.log_after(seq), ["Stop", "Faults cleared", "Start",
                                            "Send First Connection", ">> 01 00 00 00 "])


@unittest.skipIf(os.environ.get("CONTROL_TEST_HEADLESS_ONLY"), "headless only in this build")
class Window(AuthorCases, unittest.TestCase):
    mode = "window"


@unittest.skipUnless(HAVE_BROWSER, "chromium, chromedriver or selenium missing")
class Page(BrowserCase, unittest.TestCase):
    def test_the_page_shows_what_the_board_clears_itself(self):
        b = self.board
        # the link is up before the page loads: no link change makes it read the state again
        b.host.send(b.device_port, [2, 0, 0, 0])
        self.assertEqual(b.host.next_not_greeting(), bytes([3, 0, 2, 0, 0, 0]))
        self.open_page()
        # from the state the page read when it opened (drawn with its next frame,
        # which a busy machine may give some time later; the link is lost after 3 s)
        WebDriverWait(self.browser, 2).until(
            lambda d: self.browser.find_element(By.ID, "lamp").get_attribute("data-state")
            == "connected")
        b.host.send(b.device_port, [0x24, 0, 3, 0, 1, 2, 1])  # the host sets DO 1.2
        self.wait.until(lambda d: "one" in self.cell("do", 1, 2).get_attribute("class"))
        b.host.send(b.device_port, [0x20, 0, 2, 0, 0, 4])  # and clears DO bytes 0-3
        # at once: well before a silent link is lost (3 s), which reads the state again
        WebDriverWait(self.browser, 2).until(
            lambda d: "one" not in self.cell("do", 1, 2).get_attribute("class"))
        self.assertEqual(self.cell("do", 1, 2).text, "0")


class Token(unittest.TestCase):
    TOKEN = "k9-author-token"

    def setUp(self):
        self.board = Board("headless", extra=["--control-token", self.TOKEN])

    def tearDown(self):
        self.board.close()

    def test_a_wrong_token_is_told_from_a_missing_one(self):
        required = {"error": "a bearer token is required"}
        wrong = {"error": "the bearer token is wrong"}
        for auth, answer in [(None, required), ("Bearer ", required),
                             (f"Basic {self.TOKEN}", required), ("Bearer nope", wrong),
                             (f"Bearer {self.TOKEN}x", wrong)]:
            with self.subTest(auth):
                headers = {"Authorization": auth} if auth else {}
                self.assertEqual(self.board.call("GET", "/api/v1/state", headers=headers),
                                 (401, answer))


if __name__ == "__main__":
    unittest.main()
