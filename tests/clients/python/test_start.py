"""benchkit.start_board: a headless TestPinvale on free ports of 127.0.0.1,
its options as the program's, its end; and find_program's search order
(exe, $PINVALE, $TESTPINVALE, PATH, the repository's build folders) with the
error that names every place looked in."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import textwrap

import pytest

import benchkit
import benchkit.launch
from conftest import check_quiet

PACKAGE = os.path.dirname(benchkit.__file__)
SYSTEM_PATH = "/usr/bin:/bin"


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def fake(path, body="exit 3"):
    return write(path, f"#!/bin/sh\n{body}\n", 0o755)


# The started board --------------------------------------------------------------------

def test_a_started_board_and_its_end(program):
    board = benchkit.start_board(program)
    assert board.url.startswith("http://127.0.0.1:")
    assert board.server_port == board.host.port != board.device_port
    assert board.host.receive(greetings=True) == benchkit.GREETING
    assert board.state()["running"] and board.running
    folder = board.folder
    assert os.path.isdir(folder)
    assert board.close() == 0
    assert board.process.returncode == 0 and not board.running
    assert not os.path.exists(folder)  # its own temporary folder
    assert board.host.sock.fileno() == -1
    assert board.close() == 0
    check_quiet(board)


def test_options_become_the_programs(program, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write(str(tmp_path / "scripts" / "quiet.psu"), "procedure Event_OnInit;\nbegin\nend;\n")
    with benchkit.start_board(program, script="scripts/quiet.psu", device_count=3,
                              faults=["delay ms=1 cmd=ReadDO", "drop cmd=ReadDO count=1"],
                              record="link.pcap", token="t0k", read_di_log=True,
                              recordings="caps", scripts="scripts", cwd="board") as board:
        state = board.state()
        seen = {
            "script": (state["script"]["use"], state["script"]["file"]),
            "boardCount": state["boardCount"],
            "faults": [f["spec"].split(" seed=")[0] for f in state["faults"]],
            "record": state["record"],
            "readDILog": state["readDILog"],
            "folders": state["folders"],
            "folder": board.folder,
        }
        assert board.token == "t0k"
    assert seen == {
        "script": (True, str(tmp_path / "scripts" / "quiet.psu")),
        "boardCount": 3,
        "faults": ["delay ms=1 dir=both cmd=ReadDO p=1", "drop dir=both cmd=ReadDO p=1 count=1"],
        "record": {"recording": True, "file": str(tmp_path / "link.pcap")},
        "readDILog": True,
        "folders": {"recordings": str(tmp_path / "caps"), "scripts": str(tmp_path / "scripts")},
        "folder": str(tmp_path / "board"),
    }
    assert os.path.isfile(tmp_path / "board" / "TestPinvale.out")  # a folder given stays


def test_without_a_host_socket_the_server_port_is_free_for_the_host(program):
    with benchkit.start_board(program, host=False) as board:
        assert board.host is None
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as host:
            host.bind(("127.0.0.1", board.server_port))
            host.settimeout(6)  # the greeting comes again every 4 s
            assert host.recv(64) == benchkit.GREETING


def test_a_device_port_that_is_taken(program, monkeypatch):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("127.0.0.1", 0))
        port = taken.getsockname()[1]
        with pytest.raises(benchkit.BoardError, match=f"could not take device port {port}: "
                                                      "Can not Create"):
            benchkit.start_board(program, device_port=port)
        # A free port chosen for it and taken meanwhile: another one.
        chosen = iter([port, benchkit.free_udp_port()])
        monkeypatch.setattr(benchkit.launch, "free_udp_port", lambda: next(chosen))
        with benchkit.start_board(program) as board:
            assert board.device_port != port and board.state()["running"]


def test_a_board_that_does_not_start(program, tmp_path):
    bad = write(str(tmp_path / "bad.psu"), "procedure Event_OnInit;\nbegin\n  x :=\nend;\n")
    with pytest.raises(benchkit.BoardError, match=r"(?s)board did not start; its log:.*SCRIPT LOAD NG"):
        benchkit.start_board(program, script=bad)
    ends = fake(str(tmp_path / "ends" / "TestPinvale"), "echo 'no such thing' >&2\nexit 3")
    with pytest.raises(benchkit.BoardError) as caught:
        benchkit.start_board(ends)
    assert str(caught.value) == (f"{ends} ended (status 3) before its control API started; "
                                 "on standard error:\nno such thing")
    pid_file = tmp_path / "silent.pid"
    silent = fake(str(tmp_path / "silent" / "TestPinvale"), f"echo $$ >{pid_file}\nexec sleep 60")
    with pytest.raises(benchkit.BoardError, match=r"waited 0.5 s for .*'s control API"):
        benchkit.start_board(silent, timeout=0.5)
    assert not os.path.exists(f"/proc/{pid_file.read_text().strip()}")  # ended, not left over


def test_a_board_that_ends_badly(program, tmp_path, monkeypatch):
    board = benchkit.start_board(program)
    os.kill(board.process.pid, signal.SIGKILL)
    board.process.wait()
    with pytest.raises(benchkit.BoardError, match=r"ended by signal 9"):
        board.close()
    assert board.close() == -9  # said once
    # One that does not end when its input does: killed after the wait.
    with benchkit.start_board(program) as real:
        stubborn = fake(str(tmp_path / "stubborn"),
                        f"echo 'TestPinvale: control API at {real.url}' >&2\n"
                        "trap '' TERM\nexec sleep 60 </dev/null")
        monkeypatch.setattr(benchkit.launch, "_QUIT_S", 0.5)
        board = benchkit.start_board(stubborn)
        with pytest.raises(benchkit.BoardError, match=r"was killed: it did not end within 0.5 s"):
            board.close()
    # A test's own failure comes first, the board's is a note on it.
    board = benchkit.start_board(program)
    with pytest.raises(ZeroDivisionError) as caught:
        with board:
            os.kill(board.process.pid, signal.SIGKILL)
            board.process.wait()
            1 / 0
    assert any("ended by signal 9" in note for note in caught.value.__notes__)


# Finding the program ------------------------------------------------------------------------

@pytest.fixture
def repository(tmp_path):
    """A copy of the package where it lies in a repository, no build beside it."""
    root = tmp_path / "repo"
    shutil.copytree(PACKAGE, root / "clients" / "python" / "benchkit",
                    ignore=shutil.ignore_patterns("__pycache__"))
    return root


def find(root, env, given=None):
    """find_program() of the copy at `root`: (status, output)."""
    code = textwrap.dedent("""
        import sys, benchkit
        try:
            print(benchkit.find_program(given=sys.argv[1] or None))
        except benchkit.ProgramNotFound as e:
            print(e)
            sys.exit(2)
    """)
    p = subprocess.run([sys.executable, "-c", code, given or ""], capture_output=True, text=True,
                       env={"PATH": env.pop("PATH", SYSTEM_PATH),
                            "PYTHONPATH": str(root / "clients" / "python"), **env})
    return p.returncode, p.stdout + p.stderr


def require_clean_system_path():
    if shutil.which("TestPinvale", path=SYSTEM_PATH):
        pytest.skip(f"TestPinvale is installed on {SYSTEM_PATH}: PATH would find it")


PLACES = ["exe", "$PINVALE", "$TESTPINVALE", "PATH", "build/release", "build/test"]


@pytest.mark.parametrize("first, then", list(zip(PLACES, PLACES[1:])))
def test_each_place_is_looked_in_before_the_next(repository, first, then):
    require_clean_system_path()
    paths = {
        "exe": repository / "given" / "TestPinvale",
        "$PINVALE": repository / "pinvale" / "TestPinvale",
        "$TESTPINVALE": repository / "testpinvale" / "TestPinvale",
        "PATH": repository / "path" / "TestPinvale",
        "build/release": repository / "build" / "release" / "window" / "TestPinvale",
        "build/test": repository / "build" / "test" / "window" / "TestPinvale",
    }
    for place in (first, then):
        fake(str(paths[place]))
    env = {}
    if {first, then} & {"$PINVALE", "$TESTPINVALE"}:
        env.update({k[1:]: str(paths[k]) for k in (first, then) if k.startswith("$")})
    if "PATH" in (first, then):
        env["PATH"] = f"{paths['PATH'].parent}:{SYSTEM_PATH}"
    given = str(paths["exe"]) if "exe" in (first, then) else None
    assert find(repository, env, given) == (0, f"{paths[first]}\n")


def test_nowhere_is_an_error_naming_every_place_looked_in(repository):
    require_clean_system_path()
    assert find(repository, {}) == (2, textwrap.dedent(f"""\
        TestPinvale not found; looked in:
          the exe argument: not given
          $PINVALE: not set
          $TESTPINVALE: not set
          PATH: {SYSTEM_PATH}
          {repository}/build/release/window/TestPinvale
          {repository}/build/test/window/TestPinvale
        Build it (scripts/run or scripts/test) or name it (the exe argument, $PINVALE).
        """))
    # Outside a repository (installed): no build folders.
    installed = repository.parent / "site"
    shutil.copytree(repository / "clients" / "python" / "benchkit", installed / "benchkit")
    code = "import benchkit\ntry:\n benchkit.find_program()\nexcept FileNotFoundError as e:\n print(e)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={"PATH": SYSTEM_PATH, "PYTHONPATH": str(installed)}).stdout
    assert "build" not in out and out.startswith("TestPinvale not found")


@pytest.mark.parametrize("place", ["exe", "PINVALE", "TESTPINVALE"])
def test_a_program_named_must_be_there(repository, place):
    missing = str(repository / "nowhere" / "TestPinvale")
    env = {} if place == "exe" else {place: missing}
    label = "the exe argument" if place == "exe" else "$" + place
    assert find(repository, env, missing if place == "exe" else None) == \
        (2, f"{missing} ({label}): no such program\n")


def test_the_example_script_beside_the_program_or_installed(tmp_path):
    beside = write(str(tmp_path / "build" / "window" / "Event_Default.psu"), "")
    assert benchkit.example_script(str(tmp_path / "build" / "window" / "TestPinvale")) == beside
    installed = write(str(tmp_path / "usr" / "share" / "doc" / "benchkit" / "examples" /
                          "Event_Default.psu"), "")
    assert benchkit.example_script(str(tmp_path / "usr" / "bin" / "TestPinvale")) == installed
