"""Starting a headless TestPinvale for a test, and finding the kit's programs.

start_board runs `TestPinvale --headless` with the control API on a port the
system chooses and the board's UDP ports free ones of 127.0.0.1, waits until
the API answers and the board runs, and hands back a StartedBoard: the API's
calls, the ports, the process and (unless host=False) a Host socket the board
reports to. Closing it ends the board's input, which quits it, and waits.
"""

from __future__ import annotations

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
from typing import IO, Iterable, Sequence, Union

from .board import Board
from .host import Host

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
# The repository this package lies in (clients/python/benchkit), if it does:
# its build folders are the last place the programs are looked for.
REPOSITORY = (os.path.normpath(os.path.join(PACKAGE_DIR, "..", "..", ".."))
              if PACKAGE_DIR.replace(os.sep, "/").endswith("/clients/python/benchkit") else None)
# Where the kit's programs lie below a build folder.
IN_BUILD = {"TestPinvale": "window/TestPinvale",
            "pinvale-host": "tools/pinvale-host/pinvale-host"}
EXAMPLE_SCRIPT = "Event_Default.psu"

FilePath = Union[str, "os.PathLike[str]"]
_ANNOUNCED = re.compile(r"control API at (http://\S+/)")
# How long a board has to end once its input ended, before it is killed.
_QUIT_S = 10


class ProgramNotFound(FileNotFoundError):
    """A program is nowhere: the text says every place looked in."""

    __module__ = "benchkit"  # as it is imported


class BoardError(RuntimeError):
    """The board did not start, or ended badly (not with status 0 when
    closed): what went wrong, with what it printed on standard error."""

    __module__ = "benchkit"  # as it is imported


def default_builds() -> list[str]:
    """The repository's build folders (build/release, then build/test), when
    this package lies in one."""
    if REPOSITORY is None:
        return []
    return [os.path.join(REPOSITORY, "build", preset) for preset in ("release", "test")]


def _executable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(name: str = "TestPinvale", given: str | None = None,
                 label: str = "the exe argument",
                 variables: Sequence[str] = ("PINVALE", "TESTPINVALE"),
                 in_build: str | None = None, builds: Sequence[str] | None = None) -> str:
    """The program `name`, as an absolute path: `given` (named by `label`),
    else the first of the `variables` that is set, else the one on PATH,
    else the first build folder's (`builds`, default_builds(); `in_build` is
    its path below one, IN_BUILD's by default). A program named by `given` or
    a variable must be there; ProgramNotFound names every place looked in."""
    for shown, path in [(label, given)] + [("$" + v, os.environ.get(v)) for v in variables]:
        if path:
            if not _executable(path):
                raise ProgramNotFound(f"{path} ({shown}): no such program")
            return os.path.abspath(path)
    on_path = shutil.which(name)
    if on_path:
        return os.path.abspath(on_path)
    in_build = in_build or IN_BUILD.get(name)
    candidates = [os.path.join(b, in_build) for b in
                  (default_builds() if builds is None else builds)] if in_build else []
    for path in candidates:
        if _executable(path):
            return path
    looked = [f"{label}: not given"] + [f"${v}: not set" for v in variables] + \
        [f"PATH: {os.environ.get('PATH') or '(empty)'}"] + candidates
    named = ", ".join([label] + ["$" + v for v in variables[:1]])
    raise ProgramNotFound(f"{name} not found; looked in:\n" + "".join(f"  {p}\n" for p in looked) +
                          f"Build it (scripts/run or scripts/test) or name it ({named}).")


def example_script(program: str) -> str:
    """The kit's example event script (every output bit the host sets comes
    back on the same input bit): beside `program` (a build), in the kit's
    installed examples (PREFIX/share/doc/benchkit/examples, `program` being
    PREFIX/bin/TestPinvale), else the repository's script/."""
    folder = os.path.dirname(os.path.abspath(program))
    candidates = [os.path.join(folder, EXAMPLE_SCRIPT),
                  os.path.join(os.path.dirname(folder), "share", "doc", "benchkit", "examples",
                               EXAMPLE_SCRIPT)]
    if REPOSITORY is not None:
        candidates.append(os.path.join(REPOSITORY, "script", EXAMPLE_SCRIPT))
    for path in candidates:
        if os.path.isfile(path):
            return path
    raise FileNotFoundError(f"{EXAMPLE_SCRIPT} not found; looked in:\n" +
                            "".join(f"  {p}\n" for p in candidates))


def free_udp_port() -> int:
    """A UDP port of 127.0.0.1 that nobody uses now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class StartedBoard(Board):
    """A Board whose program this process started: also `program`, `process`
    (its subprocess.Popen), `device_port` (where the host sends), `server_port`
    (where the board reports), `host` (a Host bound to the server port, or
    None), `folder` (its working folder) and `stderr` (what it printed there).
    A context manager: closing quits the board and waits for it."""

    program: str
    process: subprocess.Popen[bytes]
    device_port: int
    server_port: int
    host: Host | None
    folder: str

    def __init__(self, url: str, token: str | None, timeout: float):
        super().__init__(url, token, timeout)
        self._lines: list[str] = []
        self._status: int | None = None
        self._remove_folder = False
        self._out: IO[bytes] | None = None
        self._reader: threading.Thread | None = None

    def __enter__(self) -> StartedBoard:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: object) -> None:
        if error is None:
            self.close()
            return
        try:  # the test's own failure comes first
            self.close()
        except BoardError as e:
            error.add_note(str(e))

    @property
    def stderr(self) -> str:
        """What the program printed on standard error so far."""
        return "".join(self._lines)

    @property
    def running(self) -> bool:
        """Whether the program still runs."""
        return self.process.poll() is None

    def close(self) -> int:
        """Ends the board's input (it stops and quits), waits up to 10 s for
        it (then kills it) and frees its sockets and folder; its exit status.
        BoardError, once, when that is not 0."""
        if self._status is not None:
            return self._status
        try:
            if self.process.stdin:
                self.process.stdin.close()
        except OSError:
            pass  # it ended already
        killed = False
        try:
            self.process.wait(_QUIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            killed = True
        if self._reader:
            self._reader.join(5)
        if self.process.stderr:
            self.process.stderr.close()
        if self.host:
            self.host.close()
        if self._out:
            self._out.close()
        if self._remove_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        self._status = self.process.returncode
        if self._status != 0:
            if killed:
                how = f"was killed: it did not end within {_QUIT_S:g} s of its input's end"
            elif self._status < 0:
                how = f"ended by signal {-self._status}"
            else:
                how = f"exited with status {self._status}"
            raise BoardError(f"TestPinvale ({self.url}) {how}" + _printed(self.stderr))
        return self._status


def _printed(text: str) -> str:
    return f"; on standard error:\n{text.rstrip()}" if text.strip() else ""


def _absolute(path: FilePath) -> str:
    return os.path.abspath(path)


def start_board(exe: FilePath | None = None, *, script: FilePath | None = None,
                device_count: int | None = None, faults: Iterable[str] | str = (),
                record: FilePath | None = None, token: str | None = None,
                read_di_log: bool = False, recordings: FilePath | None = None,
                scripts: FilePath | None = None, host: bool = True,
                server_port: int | None = None, device_port: int | None = None,
                cwd: FilePath | None = None, args: Iterable[str] = (), timeout: float = 30.0,
                request_timeout: float = 10.0) -> StartedBoard:
    """A headless TestPinvale, started and answering (docs/python.md has the
    options and the options of the program they become). `exe`: the program,
    else find_program()'s. Paths are taken from this process's working folder;
    the board's own (`cwd`, a temporary folder removed at close when None) is
    the default scripts folder, and its recordings/ the recordings folder.
    BoardError when it does not come up within `timeout` seconds or its board
    does not run (a script that does not compile, say)."""
    program = find_program(given=None if exe is None else os.fspath(exe))
    faults = [faults] if isinstance(faults, str) else list(faults)
    folder = os.path.abspath(cwd) if cwd else tempfile.mkdtemp(prefix="pinvale-")
    os.makedirs(folder, exist_ok=True)
    # The folders are always given: a settings file's [Control] folders are
    # no concern of a test's.
    command = [program, "--headless", "--server-ip", "127.0.0.1", "--control", "127.0.0.1:0",
               "--control-scripts", _absolute(scripts) if scripts else folder,
               "--control-recordings",
               _absolute(recordings) if recordings else os.path.join(folder, "recordings")]
    command += ["--script", _absolute(script)] if script else ["--no-script"]
    if device_count is not None:
        command += ["--device-count", str(device_count)]
    for spec in faults:
        command += ["--fault", spec]
    if record:
        command += ["--record", _absolute(record)]
    if token:
        command += ["--control-token", token]
    if read_di_log:
        command.append("--read-di-log")
    command += list(args)
    # A free device port may be taken before the board binds it: then again.
    attempts = 1 if device_port else 3
    try:
        for attempt in range(attempts):
            try:
                board = _start(program, command, folder, host, server_port,
                               device_port or free_udp_port(), token, timeout, request_timeout)
            except _PortTaken as e:
                if attempt + 1 == attempts:
                    raise BoardError(str(e)) from None
                continue
            board._remove_folder = not cwd
            return board
    except BaseException:
        if not cwd:
            shutil.rmtree(folder, ignore_errors=True)
        raise
    raise AssertionError("not reached")


class _PortTaken(Exception):
    """The board could not bind its device port."""


def _start(program: str, command: list[str], folder: str, with_host: bool,
           server_port: int | None, device_port: int, token: str | None, timeout: float,
           request_timeout: float) -> StartedBoard:
    host = Host(server_port or 0, device_port) if with_host else None
    if host is not None:
        server_port = host.port
    elif not server_port:
        server_port = free_udp_port()
    command = command + ["--server-port", str(server_port), "--device-port", str(device_port)]
    out = open(os.path.join(folder, "TestPinvale.out"), "wb")
    try:
        process = subprocess.Popen(command, cwd=folder, stdin=subprocess.PIPE, stdout=out,
                                   stderr=subprocess.PIPE)
    except OSError as e:
        out.close()
        if host:
            host.close()
        raise BoardError(f"cannot start {program}: {e}") from e
    lines: list[str] = []
    found: list[str] = []
    known = threading.Event()  # the API's address, or the end of standard error

    def read_errors() -> None:
        assert process.stderr is not None
        for raw in process.stderr:
            line = raw.decode(errors="replace")
            lines.append(line)
            m = _ANNOUNCED.search(line)
            if m and not found:
                found.append(m.group(1))
                known.set()
        known.set()

    reader = threading.Thread(target=read_errors, name="pinvale-stderr", daemon=True)
    reader.start()
    board = StartedBoard("http://127.0.0.1:1/", token, request_timeout)
    board.program, board.process, board.folder, board.host = program, process, folder, host
    board.device_port, board.server_port = device_port, server_port
    board._lines, board._out, board._reader = lines, out, reader
    try:
        if not known.wait(timeout):
            raise BoardError(f"waited {timeout:g} s for {program}'s control API (its line "
                             "\"control API at ...\" on standard error)")
        if not found:
            process.wait(_QUIT_S)
            raise BoardError(f"{program} ended (status {process.returncode}) before its control "
                             "API started" + _printed("".join(lines)))
        Board.__init__(board, found[0], token, request_timeout)
        _wait_running(board)
    except BaseException:
        if process.poll() is None:
            process.kill()  # a board that did not come up is not waited for
        try:
            board.close()
        except BoardError:
            pass  # the first failure says it
        raise
    return board


def _wait_running(board: StartedBoard) -> None:
    """The board ran its Start before the API answers anything of the board's
    (both on its main thread): _PortTaken when the device port was taken
    (the board counts as started, its link as stopped), BoardError when the
    Start failed."""
    state = board.state()
    if state["running"] and state["link"] != "stopped":
        return
    lines = board.log().texts()
    taken = [text for text in lines if text.startswith("Can not Create")]
    if taken:
        raise _PortTaken(f"TestPinvale could not take device port {board.device_port}: " +
                         "; ".join(taken))
    raise BoardError("TestPinvale's board did not start; its log:\n" + "\n".join(lines))
