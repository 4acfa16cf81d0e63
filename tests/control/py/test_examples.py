"""The examples (examples/ci_test.py on benchkit, examples/ci_test_stdlib.py,
examples/ci_test.sh) as a user runs them: every wait has a deadline, so a
board whose script never echoes ends the test with a line saying what it
waited for; with no arguments each finds its programs in the options, the
environment, PATH and then the repository's build folders, in that order, and
says where it looked when they are nowhere."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EXAMPLES = os.environ.get("KIT_EXAMPLES", "")
# benchkit as the repository has it beside the examples.
CLIENT = os.path.join(EXAMPLES, "..", "clients", "python", "benchkit")
PROGRAM = os.environ.get("TESTPINVALE", "")
HOST_TOOL = os.environ.get("PINVALE_HOST", "")

# The examples' deadline for each awaited event, and what the board's start and
# the host's run may add to it.
EVENT_DEADLINE_S = 10
MARGIN_S = 25
# A PATH with the shell tools the examples use, and no build.
SYSTEM_PATH = "/usr/bin:/bin"
SILENT_SCRIPT = "procedure Event_OnChangeDO(Index, Value);\nbegin\nend;\n"
FAKE_PROGRAM = "#!/bin/sh\nexit 3\n"


class Example:
    def __init__(self, file, interpreter, options):
        self.file, self.interpreter, self.options = file, interpreter, options

    def args(self, pinvale=None, host_tool=None):
        """The programs named as the example takes them: options, or arguments."""
        if self.file.endswith(".py"):
            return (["--pinvale", pinvale] if pinvale else []) + \
                   (["--host-tool", host_tool] if host_tool else [])
        return [pinvale or "", host_tool] if host_tool else [pinvale] if pinvale else []


EXAMPLE_KINDS = [
    Example("ci_test.py", [sys.executable], ("--pinvale", "--host-tool")),
    Example("ci_test_stdlib.py", [sys.executable], ("--pinvale", "--host-tool")),
    Example("ci_test.sh", ["bash"], ("the first argument", "the second argument")),
]
# name, variable, path below a build folder
PROGRAMS = [
    ("TestPinvale", "TESTPINVALE", "window/TestPinvale"),
    ("pinvale-host", "PINVALE_HOST", "tools/pinvale-host/pinvale-host"),
]


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


@unittest.skipUnless(PROGRAM and HOST_TOOL and EXAMPLES,
                     "TESTPINVALE, PINVALE_HOST and KIT_EXAMPLES name the programs and examples")
class Examples(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pinvale-examples-")
        self.addCleanup(shutil.rmtree, self.root, True)
        # A copy of the examples, and of the client beside them as in the
        # repository, where no build folder is beside them.
        os.mkdir(os.path.join(self.root, "examples"))
        for kind in EXAMPLE_KINDS:
            shutil.copy(os.path.join(EXAMPLES, kind.file), os.path.join(self.root, "examples"))
        shutil.copytree(CLIENT, os.path.join(self.root, "clients", "python", "benchkit"),
                        ignore=shutil.ignore_patterns("__pycache__"))

    def environment(self, path=SYSTEM_PATH, **variables):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TESTPINVALE", "PINVALE_HOST", "PYTHONPATH")}
        env.update(PATH=path, **variables)
        return env

    def run_example(self, kind, args, env, bound):
        """The copy's status, standard output and error; a failure when it runs
        past `bound` seconds."""
        command = kind.interpreter + [os.path.join(self.root, "examples", kind.file)] + args
        try:
            p = subprocess.run(command, env=env, cwd=self.root, capture_output=True, text=True,
                               timeout=bound)
        except subprocess.TimeoutExpired as e:
            self.fail(f"{kind.file} still running after {bound} s:\n{e.stdout}\n{e.stderr}")
        return p.returncode, p.stdout, p.stderr

    def require_clean_system_path(self):
        for name, _, _ in PROGRAMS:
            if shutil.which(name, path=SYSTEM_PATH):
                self.skipTest(f"{name} is installed on {SYSTEM_PATH}: PATH would find it")

    def test_a_script_that_never_echoes_ends_the_wait_saying_what_it_waited_for(self):
        # The board's own folder with a script beside it whose outputs come back on no input.
        board = os.path.join(self.root, "board")
        os.mkdir(board)
        os.symlink(PROGRAM, os.path.join(board, "TestPinvale"))
        write(os.path.join(board, "Event_Default.psu"), SILENT_SCRIPT)
        line = (f"FAIL: waited {EVENT_DEADLINE_S} s for the script's echo: a \"di\" event of "
                "DI byte 1 = 04 on the event stream")
        for kind in EXAMPLE_KINDS:
            with self.subTest(kind.file):
                began = time.monotonic()
                status, out, err = self.run_example(
                    kind, kind.args(os.path.join(board, "TestPinvale"), HOST_TOOL),
                    self.environment(), EVENT_DEADLINE_S + MARGIN_S)
                self.assertEqual(status, 1, out + err)
                self.assertIn(line, out.splitlines(), out + err)
                self.assertGreaterEqual(time.monotonic() - began, EVENT_DEADLINE_S)

    def test_no_programs_anywhere_is_an_error_naming_every_place_looked_in(self):
        self.require_clean_system_path()
        for kind in EXAMPLE_KINDS:
            with self.subTest(kind.file):
                status, out, err = self.run_example(kind, [], self.environment(), 30)
                expected = ""
                for (name, variable, in_build), option in zip(PROGRAMS, kind.options):
                    expected += (
                        f"{kind.file}: {name} not found; looked in:\n"
                        f"  {option}: not given\n"
                        f"  ${variable}: not set\n"
                        f"  PATH: {SYSTEM_PATH}\n"
                        f"  {self.root}/build/release/{in_build}\n"
                        f"  {self.root}/build/test/{in_build}\n"
                        f"Build it (scripts/run or scripts/test) or name it ({option}, "
                        f"${variable}).\n")
                self.assertEqual((status, out, err), (2, "", expected))

    def test_a_program_named_that_is_not_there_is_an_error(self):
        missing = os.path.join(self.root, "nowhere", "TestPinvale")
        for kind in EXAMPLE_KINDS:
            cases = [
                (kind.args(missing, HOST_TOOL), {}, f"{missing} ({kind.options[0]})"),
                ([], {"TESTPINVALE": missing, "PINVALE_HOST": HOST_TOOL},
                 f"{missing} ($TESTPINVALE)"),
            ]
            for args, variables, named in cases:
                with self.subTest(kind.file, named=named):
                    status, out, err = self.run_example(
                        kind, args, self.environment(**variables), 30)
                    self.assertEqual((status, out, err),
                                     (2, "", f"{kind.file}: {named}: no such program\n"))

    def test_the_client_example_without_the_client_says_so(self):
        shutil.rmtree(os.path.join(self.root, "clients"))
        status, out, err = self.run_example(EXAMPLE_KINDS[0], [], self.environment(), 30)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, f"ci_test.py: benchkit not found in {self.root}/clients/python nor "
                              "installed (examples/ci_test_stdlib.py needs nothing but Python)\n")

    def test_with_no_arguments_the_build_folder_is_found_and_the_test_runs(self):
        self.require_clean_system_path()
        build = os.path.join(self.root, "build", "test")
        os.makedirs(os.path.join(build, "tools"))
        os.symlink(os.path.dirname(PROGRAM), os.path.join(build, "window"))
        os.symlink(os.path.dirname(HOST_TOOL), os.path.join(build, "tools", "pinvale-host"))
        for kind in EXAMPLE_KINDS:
            with self.subTest(kind.file):
                status, out, err = self.run_example(kind, [], self.environment(), 120)
                self.assertEqual(status, 0, out + err)
                self.assertIn(f"TestPinvale:  {build}/window/TestPinvale", out.splitlines())
                self.assertIn(f"pinvale-host: {build}/tools/pinvale-host/pinvale-host",
                              out.splitlines())
                self.assertNotIn("FAIL", out)

    def test_each_place_is_looked_in_before_the_next(self):
        self.require_clean_system_path()
        # Fakes that end at once: the line naming the program is all that counts.
        places = {
            "option": os.path.join(self.root, "option", "TestPinvale"),
            "variable": os.path.join(self.root, "variable", "TestPinvale"),
            "PATH": os.path.join(self.root, "path", "TestPinvale"),
            "build/release": os.path.join(self.root, "build", "release", "window", "TestPinvale"),
            "build/test": os.path.join(self.root, "build", "test", "window", "TestPinvale"),
        }
        host = os.path.join(self.root, "host", "pinvale-host")
        write(host, FAKE_PROGRAM, 0o755)
        order = list(places)
        for kind in EXAMPLE_KINDS:
            for first, then in zip(order, order[1:]):
                with self.subTest(kind.file, first=first, then=then):
                    for path in places.values():
                        if os.path.exists(path):
                            os.remove(path)
                    for place in (first, then):
                        write(places[place], FAKE_PROGRAM, 0o755)
                        write(os.path.join(os.path.dirname(places[place]), "Event_Default.psu"),
                              SILENT_SCRIPT)
                    args = kind.args(places["option"]) if "option" in (first, then) else []
                    variables = {"PINVALE_HOST": host}
                    if "variable" in (first, then):
                        variables["TESTPINVALE"] = places["variable"]
                    path = SYSTEM_PATH
                    if "PATH" in (first, then):
                        path = os.path.dirname(places["PATH"]) + ":" + SYSTEM_PATH
                    status, out, err = self.run_example(
                        kind, args, self.environment(path, **variables), 30)
                    self.assertEqual(status, 1, out + err)
                    self.assertIn(f"TestPinvale:  {places[first]}", out.splitlines(), out + err)


if __name__ == "__main__":
    unittest.main()
