"""The control API of the real program, headless and in its window: every
operation does what the operator's buttons, grids and commands do, every
refusal has its status, and nothing changes on an error."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from rig import Board, di_report, GREETING, PROGRAM, native_path

SCRIPT = os.environ.get("TESTPINVALE_SCRIPT", "")

# method, path, body (None: none; str: sent as is), Content-Type JSON?, status, error text
REFUSALS = [
    ("GET", "/api/v1/nothing", None, True, 404, "no such path"),
    ("GET", "/api/v1/start", None, True, 405, "method not allowed"),
    ("DELETE", "/api/v1/state", None, True, 405, None),
    ("PUT", "/api/v1/di/2/3", "{bad", True, 400, "the body must be a JSON object"),
    ("PUT", "/api/v1/di/2/3", {}, True, 400, "missing field 'value'"),
    ("PUT", "/api/v1/di/2", None, True, 400, None),
    ("PUT", "/api/v1/di/2/3", {"value": 1}, False, 415, "Content-Type must be application/json"),
    ("POST", "/api/v1/stop", None, False, 415, None),
    ("PUT", "/api/v1/di/16/0", {"value": 1}, True, 422, "addr must be a number from 0 to 15"),
    ("PUT", "/api/v1/di/2/8", {"value": 1}, True, 422, "bit must be a number from 0 to 7"),
    ("PUT", "/api/v1/di/2/3", {"value": 2}, True, 422, "value must be 0 or 1"),
    ("PUT", "/api/v1/di/2", {"value": 256}, True, 422, "value must be a byte (0 to 255)"),
    ("PUT", "/api/v1/do/2/8", {"value": 1}, True, 422, "bit must be a number from 0 to 7"),
    ("PUT", "/api/v1/do/2/3", {"value": 2}, True, 422, "value must be 0 or 1"),
    ("POST", "/api/v1/key/10", None, True, 422, "key must be a number from 1 to 9"),
    ("PUT", "/api/v1/script", {"use": "yes"}, True, 422, "use must be true or false"),
    ("GET", "/api/v1/log?since=x", None, True, 400, None),
    # the state forbids these now: started, no script in use
    ("POST", "/api/v1/start", None, True, 409, "Aleady Started"),
    ("POST", "/api/v1/key/1", None, True, 409, "no script in use"),
    ("PUT", "/api/v1/script", {"use": False}, True, 409, None),
    # recording and faults
    ("POST", "/api/v1/record", {"file": "x.pcap"}, True, 405, None),
    ("PUT", "/api/v1/record", {"file": "x.pcap"}, False, 415, None),
    ("DELETE", "/api/v1/record", None, False, 415, None),
    ("PUT", "/api/v1/record", {}, True, 400, "missing field 'file'"),
    ("PUT", "/api/v1/record", {"file": ""}, True, 422, "file must be a non-empty text"),
    ("PUT", "/api/v1/record", {"file": "/nonexistent-folder/x.pcap"}, True, 422, None),
    ("PUT", "/api/v1/record", {"file": "nonexistent-folder/x.pcap"}, True, 409, None),
    ("POST", "/api/v1/faults", {"spec": "drop"}, False, 415, None),
    ("DELETE", "/api/v1/faults", None, False, 415, None),
    ("POST", "/api/v1/faults", {"file": "drop"}, True, 400, "missing field 'spec'"),
    ("POST", "/api/v1/faults", {"spec": 1}, True, 422, "spec must be a non-empty text"),
    ("POST", "/api/v1/faults", {"spec": "explode p=1"}, True, 422, None),
    ("POST", "/api/v1/faults", {"spec": "drop p=2"}, True, 422, None),
]

VERSION_INFO = [0xA0, 0, 0, 0]


def capture_payloads(path):
    """The UDP payloads of a capture file the board wrote (IPv4 link, 28 bytes of headers)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, = struct.unpack_from("<I", data)
    assert magic == 0xA1B23C4D, "not a nanosecond capture file"
    out, at = [], 24
    while at + 16 <= len(data):
        _, _, kept, _ = struct.unpack_from("<IIII", data, at)
        out.append(data[at + 16 + 28:at + 16 + kept])
        at += 16 + kept
    return out


class ApiCases:
    mode = None

    def setUp(self):
        self.board = Board(self.mode)

    def tearDown(self):
        self.board.close()

    def test_refusals_change_nothing(self):
        b = self.board
        before = b.state()
        for method, path, body, json_type, status, error in REFUSALS:
            with self.subTest(f"{method} {path} {body}"):
                got, answer = b.call(method, path, body, json_body=json_type)
                self.assertEqual(got, status)
                if error:
                    self.assertEqual(answer, {"error": error})
        after = b.state()
        self.assertEqual(after, before)  # same seq too: not even a log line
        self.assertIsNone(b.host.next(0.2))
        status, headers, _ = b.request("GET", "/api/v1/start")
        self.assertEqual(headers["Allow"], "POST")

    def test_di_changes_reach_the_host_as_the_grid_and_write_byte_do(self):
        b = self.board
        seq = b.state()["seq"]
        self.assertEqual(b.call("PUT", "/api/v1/di/2/3", {"value": 1}), (200, {"addr": 2, "di": 8}))
        self.assertEqual(b.host.next(), di_report(2, 0x08))
        self.assertEqual(b.call("PUT", "/api/v1/di/2/0", {"value": 1}), (200, {"addr": 2, "di": 9}))
        self.assertEqual(b.host.next(), di_report(2, 0x09))
        # setting a bit that is already set still reports the byte, as the engine does
        self.assertEqual(b.call("PUT", "/api/v1/di/2/0", {"value": 1}), (200, {"addr": 2, "di": 9}))
        self.assertEqual(b.host.next(), di_report(2, 0x09))
        self.assertEqual(b.call("PUT", "/api/v1/di/15", {"value": 0xA1}),
                         (200, {"addr": 15, "di": 0xA1}))
        self.assertEqual(b.host.next(), di_report(15, 0xA1))
        state = b.state()
        self.assertEqual(state["boards"][2], {"addr": 2, "di": 9, "do": 0})
        self.assertEqual(state["boards"][15]["di"], 0xA1)
        self.assertEqual(b.log_after(seq)[0], "Change DI: Addr=2, bitLoc=3, Value=1")
        self.assertIn("WriteDI: Addr=15, Count=1, Value=A1", b.log_after(seq))

    def test_an_output_bit_is_set_as_the_output_grid_does(self):
        b = self.board
        seq = b.state()["seq"]
        self.assertEqual(b.call("PUT", "/api/v1/do/4/1", {"value": 1}), (200, {"addr": 4, "do": 2}))
        self.assertEqual(b.call("PUT", "/api/v1/do/4/7", {"value": 1}),
                         (200, {"addr": 4, "do": 0x82}))
        self.assertEqual(b.call("PUT", "/api/v1/do/4/1", {"value": 0}),
                         (200, {"addr": 4, "do": 0x80}))
        self.assertEqual(b.state()["boards"][4], {"addr": 4, "di": 0, "do": 0x80})
        self.assertEqual([t for t in b.log_after(seq) if t.startswith("Change")],
                         ["Change DO: Addr=4, bitLoc=1, Value=1",
                          "Change DO: Addr=4, bitLoc=7, Value=1",
                          "Change DO: Addr=4, bitLoc=1, Value=0"])
        # the host is sent nothing: it reads the outputs when it asks
        self.assertIsNone(b.host.next(0.3))
        b.host.send(b.device_port, [0x12, 0, 2, 0, 4, 1])  # ReadDO of byte 4
        self.assertEqual(b.host.next(), bytes([0x13, 0, 5, 0, 0, 0, 4, 1, 0x80]))

    def test_stop_and_start_as_the_buttons(self):
        b = self.board
        status, state = b.call("POST", "/api/v1/stop")
        self.assertEqual(status, 200)
        self.assertFalse(state["running"])
        self.assertEqual(state["link"], "stopped")
        seq = state["seq"]
        self.assertEqual(b.call("PUT", "/api/v1/di/1/1", {"value": 1}),
                         (409, {"error": "Not Start"}))
        self.assertEqual(b.call("PUT", "/api/v1/di/1", {"value": 1}), (409, {"error": "Not Start"}))
        self.assertEqual(b.call("PUT", "/api/v1/do/1/1", {"value": 1}),
                         (409, {"error": "Not Start"}))
        self.assertEqual(b.log_after(seq), [])
        self.assertEqual(b.state()["boards"][1], {"addr": 1, "di": 0, "do": 0})
        # while stopped the script may be chosen (one of the scripts folder, the
        # working folder here: its real path); without a file it keeps the one set
        other = os.path.join(os.path.realpath(b.dir), "other.psu")
        open(other, "w").close()
        named = native_path(other)
        status, script = b.call("PUT", "/api/v1/script", {"use": False, "file": "other.psu"})
        self.assertEqual((status, script["use"], script["file"]), (200, False, named))
        status, script = b.call("PUT", "/api/v1/script", {"use": False})
        self.assertEqual(script["file"], named)
        self.assertEqual(b.state()["script"]["file"], named)
        status, state = b.call("POST", "/api/v1/start", "")
        self.assertEqual(status, 200)
        self.assertTrue(state["running"])
        self.assertEqual(state["link"], "waiting")
        self.assertEqual(state["boardCount"], 8)
        self.assertEqual(b.host.next(), GREETING)
        # a host request connects the link: the state says so
        b.host.send(b.device_port, [0xA0, 0, 0, 0])
        b.host.next()
        self.assertEqual(b.state()["link"], "connected")
        self.assertIn("Start", b.log_after(seq))

    def test_a_start_that_fails_says_why(self):
        b = self.board
        b.call("POST", "/api/v1/stop")
        # the window shows its error box as well; the answer does not wait for its OK
        missing = os.path.join(os.path.realpath(b.dir), "missing.psu")
        open(missing, "w").close()
        status, _ = b.call("PUT", "/api/v1/script", {"use": True, "file": "missing.psu"})
        self.assertEqual(status, 200)
        os.remove(missing)  # gone by the Start
        self.assertEqual(b.call("POST", "/api/v1/start"),
                         (409, {"error": "Script File not found: " + native_path(missing)}))
        self.assertFalse(b.state()["running"])

    def test_recording_as_the_record_command(self):
        b = self.board
        # in the recordings folder (by default below the working folder), by its real path
        path = os.path.join(os.path.realpath(b.dir), "recordings", "shift.pcap")
        named = native_path(path)
        seq = b.state()["seq"]
        self.assertEqual(b.call("GET", "/api/v1/record"), (200, {"recording": False, "file": ""}))
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "shift.pcap"}),
                         (200, {"recording": True, "file": named}))
        self.assertEqual(b.state()["record"], {"recording": True, "file": named})
        # a second start is refused, and the recording under way goes on into its file
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "shift.pcap.2"}),
                         (409, {"error": f"already recording into {named}: stop first"}))
        self.assertFalse(os.path.exists(path + ".2"))
        b.host.send(b.device_port, VERSION_INFO)
        reply = b.host.next()
        self.assertEqual(b.call("DELETE", "/api/v1/record"),
                         (200, {"recording": False, "file": ""}))
        lines = b.log_after(seq)
        self.assertEqual(lines[0], "Record: " + named)
        self.assertRegex(lines[-1],
                         "^" + re.escape(f"Record off: {named} (") + r"\d+ datagrams\)$")
        self.assertIn(reply, capture_payloads(path))
        self.assertIn(bytes(VERSION_INFO), capture_payloads(path))
        # stopping again does nothing, not even a line
        seq = b.state()["seq"]
        self.assertEqual(b.call("DELETE", "/api/v1/record", "")[0], 200)
        self.assertEqual(b.log_after(seq), [])

    def test_a_dash_records_into_a_file_of_that_name(self):
        b = self.board
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "-"})[0], 200)
        b.call("DELETE", "/api/v1/record")
        self.assertEqual(capture_payloads(os.path.join(b.dir, "recordings", "-")), [])

    def test_faults_as_the_fault_command(self):
        b = self.board
        seq = b.state()["seq"]
        self.assertEqual(b.call("GET", "/api/v1/faults"), (200, {"faults": []}))
        status, answer = b.call("POST", "/api/v1/faults",
                                {"spec": "drop dir=out cmd=VersionInfo count=1"})
        self.assertEqual(status, 200)
        self.assertEqual(answer["added"]["id"], 1)
        self.assertRegex(answer["added"]["spec"], r"^drop ")
        self.assertEqual(answer["faults"], [answer["added"]])
        self.assertEqual(b.state()["faults"], answer["faults"])
        self.assertEqual(b.call("GET", "/api/v1/faults"), (200, {"faults": answer["faults"]}))
        # the first reply is lost, the fault wears off, the second comes
        b.host.send(b.device_port, VERSION_INFO)
        self.assertIsNone(b.host.next_not_greeting(0.5))
        b.host.send(b.device_port, VERSION_INFO)
        self.assertEqual(b.host.next_not_greeting()[0], 0xA1)
        self.assertEqual(b.call("DELETE", "/api/v1/faults"), (200, {"faults": []}))
        lines = b.log_after(seq)
        self.assertEqual(lines[0], "Fault added: #1 " + answer["added"]["spec"])
        self.assertTrue(any(l.startswith("Fault #1 drop: >> A1") for l in lines), lines)
        self.assertEqual(lines[-1], "Faults cleared")
        self.assertEqual(b.state()["faults"], [])

    def test_the_state_names_the_settings_file(self):
        # The program's folder takes a file: the one beside the program.
        b = self.board
        program = PROGRAM if self.mode == "headless" else os.path.join(b.dir, "TestPinvale")
        self.assertEqual(b.state()["settings"], native_path(
            os.path.join(os.path.dirname(os.path.realpath(program)), "TestPinvale.ini")))

    def test_log_since(self):
        b = self.board
        status, log = b.call("GET", "/api/v1/log")
        self.assertEqual(status, 200)
        self.assertEqual(log["lost"], 0)
        texts = [l["text"] for l in log["lines"]]
        self.assertIn("Start", texts)
        seqs = [l["seq"] for l in log["lines"]]
        self.assertEqual(seqs, sorted(seqs))
        last = log["last"]
        b.call("PUT", "/api/v1/di/0/0", {"value": 1})
        status, log = b.call("GET", f"/api/v1/log?since={last}")
        self.assertTrue(all(l["seq"] > last for l in log["lines"]))
        self.assertEqual(log["lines"][0]["text"], "Change DI: Addr=0, bitLoc=0, Value=1")
        status, log = b.call("GET", f"/api/v1/log?since={log['last']}")
        self.assertEqual(log["lines"], [])


class Headless(ApiCases, unittest.TestCase):
    mode = "headless"

    @unittest.skipUnless(SCRIPT, "no script file")
    def test_keys_run_the_scripts_routines(self):
        self.board.close()
        self.board = b = Board("headless", script=SCRIPT)
        seq = b.state()["seq"]
        self.assertTrue(b.state()["script"]["inUse"])
        self.assertEqual(b.call("POST", "/api/v1/key/2"), (202, {"key": 2}))
        for _ in range(100):
            if "DI of board 0 cleared" in b.log_after(seq):
                break
            b.host.next(0.05)
        self.assertIn("DI of board 0 cleared", b.log_after(seq))


    def test_a_bad_fault_spec_gets_the_console_s_own_text(self):
        b = self.board
        for spec in ("explode p=1", "drop p=2", "delay"):
            with self.subTest(spec):
                status, answer = b.call("POST", "/api/v1/faults", {"spec": spec})
                self.assertEqual(status, 422)
                b.proc.stdin.write(f"fault add {spec}\n".encode())
                b.proc.stdin.flush()
                want = "error: " + answer["error"] + "\n"
                for _ in range(100):
                    if want in b.errors:
                        break
                    time.sleep(0.05)
                self.assertIn(want, b.errors)


@unittest.skipIf(os.environ.get("CONTROL_TEST_HEADLESS_ONLY"), "headless only in this build")
class Window(ApiCases, unittest.TestCase):
    mode = "window"

    def test_record_and_fault_options_act_as_in_the_console(self):
        self.board.close()
        folder = tempfile.mkdtemp(prefix="pinvale-window-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "shift.pcap")
        self.board = b = Board("window", extra=["--record", path,
                                                "--fault", "drop dir=out cmd=ReadDI count=1"])
        self.assertEqual(b.call("GET", "/api/v1/record"), (200, {"recording": True, "file": path}))
        status, faults = b.call("GET", "/api/v1/faults")
        self.assertEqual(status, 200)
        self.assertEqual(len(faults["faults"]), 1)
        self.assertEqual(faults["faults"][0]["id"], 1)
        self.assertTrue(faults["faults"][0]["spec"].startswith("drop"), faults)
        self.assertIn("Record: " + path, b.log_after(0))

    def test_a_record_file_that_cannot_be_made_ends_the_window(self):
        b = self.board  # its folder holds a copy of the program and its settings
        # The API starts first and closes at once: three times, as that used to
        # hang now and then (a server closed before its thread listened).
        for _ in range(3):
            ended = subprocess.run([os.path.join(b.dir, "TestPinvale"), "--record",
                                    "/nonexistent-folder/x.pcap"], cwd=b.dir, capture_output=True,
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=30)
            self.assertEqual(ended.returncode, 1)
            self.assertIn(b"TestPinvale: cannot record: /nonexistent-folder/x.pcap: "
                          b"No such file or directory\n", ended.stderr)


if __name__ == "__main__":
    unittest.main()
