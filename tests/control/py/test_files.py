"""Files named over the control API stay inside the operator's folders: a
recording is a new file in the recordings folder, a script one of the scripts
folder. Names that lead elsewhere (absolute, '..', symbolic links out of the
folder) and names already taken are refused, and nothing changes then; a
script that does not compile is answered with its position, never its text."""

import os
import shutil
import subprocess
import tempfile
import unittest

from rig import Board, PROGRAM
from test_api import VERSION_INFO, capture_payloads

OK_SCRIPT = "procedure Event_OnInit;\nbegin\n  f_AddLog('ok.psu runs');\nend;\n"
# The compiler's own text would quote the identifier: "';' expected but identifier
# 'SecretWord' found", at line 4, column 3.
BROKEN_SCRIPT = "procedure Event_OnInit;\nbegin\n  f_AddLog('x')\n  SecretWord := 1;\nend;\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class FileCases:
    mode = None

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="pinvale-files-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.rec = os.path.join(self.base, "rec")
        self.scripts = os.path.join(self.base, "scripts")
        self.outside = os.path.join(self.base, "outside")
        for folder in (self.rec, self.scripts, self.outside):
            os.mkdir(folder)
        self.victim = os.path.join(self.outside, "victim.txt")
        write(self.victim, "keep me")
        write(os.path.join(self.outside, "outside.psu"), OK_SCRIPT)
        self.board = None

    def tearDown(self):
        if self.board:
            self.board.close()

    def start(self, extra=None, **kw):
        if extra is None:
            extra = ["--control-recordings", self.rec, "--control-scripts", self.scripts]
        self.board = Board(self.mode, extra=extra, **kw)
        return self.board

    def outside_files(self):
        return sorted(os.listdir(self.outside))

    def test_recording_names_that_lead_elsewhere_or_are_taken_are_refused(self):
        os.symlink(self.outside, os.path.join(self.rec, "out"))
        os.symlink(self.victim, os.path.join(self.rec, "victim.pcap"))
        os.symlink(os.path.join(self.outside, "none.pcap"), os.path.join(self.rec, "dangling.pcap"))
        write(os.path.join(self.rec, "old.pcap"), "an older recording")
        os.mkdir(os.path.join(self.rec, "sub"))
        inside = "inside the recordings folder"
        cases = [
            (self.victim, 422, f"file must be a name {inside}, not an absolute path"),
            ("/etc/passwd", 422, f"file must be a name {inside}, not an absolute path"),
            ("../outside/victim.txt", 422, f"file must not have a '..' part: it names a file {inside}"),
            ("a/../../outside/victim.txt", 422,
             f"file must not have a '..' part: it names a file {inside}"),
            ("sub/", 422, f"file must name a file {inside}, not a folder"),
            ("out/new.pcap", 422, "out/new.pcap leads outside the recordings folder"),
            ("victim.pcap", 409, "victim.pcap is a symbolic link: recordings never follow links"),
            ("dangling.pcap", 409, "dangling.pcap is a symbolic link: recordings never follow links"),
            ("old.pcap", 409, "old.pcap already exists: recordings are never replaced"),
            ("sub", 409, "sub already exists: recordings are never replaced"),
            ("nosuch/x.pcap", 409,
             "cannot make nosuch/x.pcap in the recordings folder: No such file or directory"),
        ]
        b = self.start()
        before = b.state()
        for name, status, error in cases:
            with self.subTest(name):
                self.assertEqual(b.call("PUT", "/api/v1/record", {"file": name}),
                                 (status, {"error": error}))
        self.assertEqual(b.state(), before)  # not even a log line
        self.assertEqual(read(self.victim), b"keep me")
        self.assertEqual(self.outside_files(), ["outside.psu", "victim.txt"])
        self.assertEqual(read(os.path.join(self.rec, "old.pcap")), b"an older recording")
        self.assertEqual(sorted(os.listdir(self.rec)),
                         ["dangling.pcap", "old.pcap", "out", "sub", "victim.pcap"])

    def test_a_recording_is_a_new_file_in_the_folder_or_below_it(self):
        os.mkdir(os.path.join(self.rec, "day1"))
        os.symlink("day1", os.path.join(self.rec, "today"))  # a link that stays inside
        real = os.path.realpath(self.rec)
        b = self.start()
        self.assertEqual(b.state()["folders"], {"recordings": self.rec, "scripts": self.scripts})
        for name, path in [("shift.pcap", os.path.join(real, "shift.pcap")),
                           ("day1/shift.pcap", os.path.join(real, "day1", "shift.pcap")),
                           ("today/late.pcap", os.path.join(real, "day1", "late.pcap"))]:
            with self.subTest(name):
                seq = b.state()["seq"]
                self.assertEqual(b.call("PUT", "/api/v1/record", {"file": name}),
                                 (200, {"recording": True, "file": path}))
                b.host.send(b.device_port, VERSION_INFO)
                b.host.next()
                b.call("DELETE", "/api/v1/record")
                self.assertEqual(b.log_after(seq)[0], "Record: " + path)
                self.assertIn(bytes(VERSION_INFO), capture_payloads(path))
        # the same name again is refused, and the first recording stays as it was
        kept = read(os.path.join(real, "shift.pcap"))
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "shift.pcap"}),
                         (409, {"error": "shift.pcap already exists: recordings are never replaced"}))
        self.assertEqual(read(os.path.join(real, "shift.pcap")), kept)

    def test_the_recordings_folder_is_made_when_needed_but_not_its_parents(self):
        b = self.start(extra=[])  # the defaults: below the working folder
        work = os.path.realpath(b.dir)
        folder = os.path.join(work, "recordings")
        self.assertEqual(b.state()["folders"], {"recordings": folder, "scripts": work})
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "x.pcap"}),
                         (200, {"recording": True, "file": os.path.join(folder, "x.pcap")}))
        b.call("DELETE", "/api/v1/record")
        self.assertEqual(capture_payloads(os.path.join(folder, "x.pcap")), [])
        b.close()
        deep = os.path.join(self.base, "no", "rec")
        b = self.start(extra=["--control-recordings", deep])
        self.assertEqual(b.call("PUT", "/api/v1/record", {"file": "x.pcap"}),
                         (409, {"error": f"cannot make the recordings folder {deep}: "
                                         "No such file or directory"}))
        self.assertFalse(os.path.exists(os.path.join(self.base, "no")))

    def test_script_names_that_lead_elsewhere_or_name_nothing_are_refused(self):
        os.symlink(self.outside, os.path.join(self.scripts, "out"))
        os.symlink(os.path.join(self.outside, "outside.psu"), os.path.join(self.scripts, "linked.psu"))
        os.mkdir(os.path.join(self.scripts, "sub"))
        inside = "inside the scripts folder"
        cases = [
            (os.path.join(self.outside, "outside.psu"), 422,
             f"file must be a name {inside}, not an absolute path"),
            ("../outside/outside.psu", 422, f"file must not have a '..' part: it names a file {inside}"),
            ("a/../../outside/outside.psu", 422,
             f"file must not have a '..' part: it names a file {inside}"),
            ("out/outside.psu", 422, "out/outside.psu leads outside the scripts folder"),
            # whether something is missing outside is not told either
            ("out/missing.psu", 422, "out/missing.psu leads outside the scripts folder"),
            ("linked.psu", 422, "linked.psu leads outside the scripts folder"),
            ("missing.psu", 422, "missing.psu is not in the scripts folder"),
            ("sub/missing.psu", 422, "sub/missing.psu is not in the scripts folder"),
            ("sub", 422, "sub is not a file"),
        ]
        b = self.start()
        b.call("POST", "/api/v1/stop")
        before = b.state()
        for name, status, error in cases:
            with self.subTest(name):
                self.assertEqual(b.call("PUT", "/api/v1/script", {"use": True, "file": name}),
                                 (status, {"error": error}))
        self.assertEqual(b.state(), before)

    def test_a_script_from_the_folder_runs(self):
        os.mkdir(os.path.join(self.scripts, "sub"))
        write(os.path.join(self.scripts, "sub", "ok.psu"), OK_SCRIPT)
        os.symlink("sub/ok.psu", os.path.join(self.scripts, "current.psu"))  # stays inside
        real = os.path.realpath(os.path.join(self.scripts, "sub", "ok.psu"))
        b = self.start()
        b.call("POST", "/api/v1/stop")
        for name in ("sub/ok.psu", "current.psu"):
            with self.subTest(name):
                status, script = b.call("PUT", "/api/v1/script", {"use": True, "file": name})
                self.assertEqual((status, script["use"], script["file"]), (200, True, real))
        self.assertEqual(b.state()["script"]["file"], real)
        seq = b.state()["seq"]
        status, state = b.call("POST", "/api/v1/start")
        self.assertEqual(status, 200)
        self.assertTrue(state["script"]["inUse"])
        self.assertIn("SCRIPT LOAD OK", b.log_after(seq))
        self.assertIn("ok.psu runs", b.log_after(seq))

    def test_a_script_that_does_not_compile_is_answered_with_its_position_only(self):
        write(os.path.join(self.scripts, "broken.psu"), BROKEN_SCRIPT)
        b = self.start()
        b.call("POST", "/api/v1/stop")
        self.assertEqual(b.call("PUT", "/api/v1/script", {"use": True, "file": "broken.psu"})[0], 200)
        seq = b.state()["seq"]
        self.assertEqual(b.call("POST", "/api/v1/start"),
                         (409, {"error": "the script did not compile: line 4, column 3"}))
        self.assertFalse(b.state()["running"])
        # the log keeps the compiler's own line as it was
        self.assertIn("SCRIPT LOAD NG: [Error] (4:3): ';' expected but identifier 'SecretWord' "
                      "found", b.log_after(seq))

    def test_a_script_gone_from_the_folder_by_start_is_not_found(self):
        write(os.path.join(self.scripts, "ok.psu"), OK_SCRIPT)
        real = os.path.realpath(os.path.join(self.scripts, "ok.psu"))
        b = self.start()
        b.call("POST", "/api/v1/stop")
        self.assertEqual(b.call("PUT", "/api/v1/script", {"use": True, "file": "ok.psu"})[0], 200)
        os.remove(real)
        self.assertEqual(b.call("POST", "/api/v1/start"),
                         (409, {"error": "Script File not found: " + real}))

    def test_a_scripts_folder_that_is_not_there_ends_the_program(self):
        missing = os.path.join(self.base, "none")
        for extra, error in [(["--control-scripts", missing], f"--control-scripts: no folder {missing}"),
                             (["--control-scripts", ""], "--control-scripts: empty value"),
                             (["--control-recordings", ""], "--control-recordings: empty value")]:
            with self.subTest(extra):
                ended = self.run_program(["--control", "0"] + extra)
                self.assertEqual(ended.returncode, 2)
                # (the window's toolkit may say something first)
                self.assertEqual(ended.stderr.decode().splitlines()[-1], f"TestPinvale: {error}")

    def test_the_settings_file_gives_the_folders(self):
        b = self.start(extra=[], control_settings=f"Recordings=made\nScripts={self.scripts}\n")
        self.assertEqual(b.state()["folders"],
                         {"recordings": os.path.join(os.path.realpath(b.dir), "made"),
                          "scripts": self.scripts})
        b.close()
        ended = self.run_program([], "[Control]\nListen=0\nScripts=none\n")
        self.assertEqual(ended.returncode, 2)
        self.assertIn("TestPinvale: --control-scripts: no folder "
                      f"{os.path.join(os.path.realpath(self.base), 'none')}\n",
                      ended.stderr.decode())

    def run_program(self, args, settings=""):
        """How a copy of the program in the base folder, with `settings` beside
        it, ends (it is expected to end at once)."""
        program = os.path.join(self.base, "TestPinvale")
        if not os.path.exists(program):
            shutil.copy(PROGRAM, program)
        write(os.path.join(self.base, "TestPinvale.ini"), settings)
        face = ["--headless"] if self.mode == "headless" else []
        return subprocess.run([program] + face + args, cwd=self.base, capture_output=True,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                              stdin=subprocess.DEVNULL, timeout=30)


class Headless(FileCases, unittest.TestCase):
    mode = "headless"


@unittest.skipIf(os.environ.get("CONTROL_TEST_HEADLESS_ONLY"), "headless only in this build")
class Window(FileCases, unittest.TestCase):
    mode = "window"


if __name__ == "__main__":
    unittest.main()
