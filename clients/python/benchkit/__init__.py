"""benchkit: drive TestPinvale's simulated boards from Python tests (docs/python.md).

    board = benchkit.Board("http://127.0.0.1:8080/")      # a board that runs already
    with benchkit.start_board(script="Event_Default.psu") as board:   # one of its own
        board.set_di(0, 1, 1)
        board.wait_do(1, 2, 1, timeout=5)

Python's standard library only. The pytest plugin (benchkit.pytest_plugin)
gives each test a fresh board: the `pinvale` fixture.
"""

from .board import ApiError, Board, Log, LogLine, WaitTimeout
from .events import Event, EventStream
from .host import GREETING, Host
from .launch import (BoardError, ProgramNotFound, StartedBoard, example_script, find_program,
                     free_udp_port, start_board)

__all__ = [
    "ApiError", "Board", "BoardError", "Event", "EventStream", "GREETING", "Host", "Log",
    "LogLine", "ProgramNotFound", "StartedBoard", "WaitTimeout", "example_script",
    "find_program", "free_udp_port", "start_board",
]
