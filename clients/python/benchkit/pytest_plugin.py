"""The pytest plugin: the `pinvale` fixture, a started TestPinvale for each test.

Loaded with `-p benchkit.pytest_plugin`, or by itself where benchkit is
installed (its pytest11 entry point). The fixture's board is start_board()'s,
with the options of the test's `pinvale` mark, in a folder of pytest's own
temporary ones (kept as pytest keeps them). A failing test's report holds the
board's log from the test's start (the section "pinvale log"); the board is
closed after the test however it ended.

With `--pinvale-scope module` (or `pinvale_scope = module` in the ini file)
one board serves every test of a module and is reset (POST /api/v1/reset)
before each test but the first; its options then come from the module's mark
(`pytestmark = pytest.mark.pinvale(...)`).
"""

from __future__ import annotations

import os
import weakref
from typing import Any, Generator, Iterator, Literal

import pytest

from .launch import StartedBoard, find_program, start_board

Scope = Literal["function", "module"]
SCOPES: tuple[Scope, ...] = ("function", "module")
_BOARD = pytest.StashKey[tuple[StartedBoard, int]]()  # a test's board, the event its log starts after
_used: weakref.WeakSet[StartedBoard] = weakref.WeakSet()  # boards a test had already


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("pinvale", "TestPinvale boards (benchkit)")
    group.addoption("--pinvale", dest="pinvale_exe", metavar="PATH", default=None,
                    help="the TestPinvale program (default: the pinvale_exe ini value, then "
                         "$PINVALE, $TESTPINVALE, PATH, the repository's build folders)")
    group.addoption("--pinvale-scope", dest="pinvale_scope", choices=SCOPES, default=None,
                    help="function: a fresh board for each test (the default); module: one "
                         "board per module, reset before each of its tests")
    parser.addini("pinvale_exe", "the TestPinvale program (relative to the ini file)",
                  default="")
    parser.addini("pinvale_scope", "function (the default) or module, as --pinvale-scope",
                  default="function")
    parser.addini("pinvale_log_lines", "how many of the board's last log lines a failing "
                  "test's report holds (default 200)", default="200")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "pinvale(**options): start_board() options of the pinvale fixture's board "
                   "(script=, device_count=, faults=, host=False, ...)")
    scope_of(config)
    try:
        int(config.getini("pinvale_log_lines"))
    except ValueError:
        raise pytest.UsageError(f"pinvale_log_lines = {config.getini('pinvale_log_lines')}: "
                                "not a number of lines") from None


def scope_of(config: pytest.Config) -> Scope:
    """The fixture's scope: --pinvale-scope, else the ini file's pinvale_scope."""
    scope = config.getoption("pinvale_scope") or config.getini("pinvale_scope").strip()
    for known in SCOPES:
        if scope == known:
            return known
    raise pytest.UsageError(f"pinvale_scope = {scope}: it is function or module")


def _program(config: pytest.Config) -> str:
    exe: str | None = config.getoption("pinvale_exe")
    if not exe and config.getini("pinvale_exe"):
        exe = str(config.getini("pinvale_exe"))
        if config.inipath is not None:
            exe = os.path.join(config.inipath.parent, exe)
    return find_program(given=exe, label="--pinvale or pinvale_exe")


def _options(node: pytest.Item | pytest.Collector) -> dict[str, Any]:
    mark = node.get_closest_marker("pinvale")
    if mark is None:
        return {}
    if mark.args:
        raise pytest.UsageError(f"{node.nodeid}: pinvale marks take start_board() options "
                                "by name only, e.g. pytest.mark.pinvale(script=...)")
    return dict(mark.kwargs)


def _scope(fixture_name: str, config: pytest.Config) -> Scope:
    return scope_of(config)


@pytest.fixture(scope=_scope)
def _pinvale_board(request: pytest.FixtureRequest,
                   tmp_path_factory: pytest.TempPathFactory
                   ) -> Iterator[tuple[StartedBoard, dict[str, Any]]]:
    options = _options(request.node)
    board = start_board(_program(request.config), cwd=str(tmp_path_factory.mktemp("pinvale")),
                        **options)
    try:
        yield board, options
    finally:
        board.close()


@pytest.fixture
def pinvale(request: pytest.FixtureRequest,
            _pinvale_board: tuple[StartedBoard, dict[str, Any]]) -> Iterator[StartedBoard]:
    """A started, running TestPinvale (benchkit.StartedBoard) for this test."""
    board, options = _pinvale_board
    again = board in _used  # a module's board that served a test before
    if _options(request.node) != options:  # (the same node unless module-scoped)
        pytest.fail(f"{request.node.nodeid} has pinvale options of its own, but its module's "
                    "tests share one board (pinvale_scope = module): mark the module instead "
                    "(pytestmark = pytest.mark.pinvale(...))", pytrace=False)
    # (Set before the reset, so that a failing reset's report has the log too.)
    request.node.stash[_BOARD] = (board, board.state()["seq"] if again else 0)
    if again:
        board.reset()
        if board.host:
            board.host.drain()
    _used.add(board)
    yield board


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(item: pytest.Item,
                              call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    if report.failed and report.when in ("setup", "call"):
        entry = item.stash.get(_BOARD, None)
        if entry is not None:
            keep = int(item.config.getini("pinvale_log_lines"))
            report.sections.append(("pinvale log", log_section(*entry, keep)))


def log_section(board: StartedBoard, since: int, keep: int) -> str:
    """The board's log after event `since` (its last `keep` lines), and what
    the program printed if it ended."""
    text = (f"TestPinvale at {board.url} (device port {board.device_port}, server port "
            f"{board.server_port}); its log after event {since} (UTC):\n")
    try:
        lines = board.log(since=since)
    except Exception as e:  # the board may be what failed
        text += f"(the log could not be read: {e})\n"
    else:
        shown = lines[len(lines) - keep:] if keep > 0 else []
        if len(shown) < len(lines):
            text += f"({len(lines) - len(shown)} lines before these; pinvale_log_lines = {keep})\n"
        text += "".join(f"{line.time[11:23]} {line.text}\n" for line in shown)
    if not board.running:
        text += f"The program ended with status {board.process.returncode}"
        text += f"; on standard error:\n{board.stderr}" if board.stderr else ".\n"
    return text
