"""benchkit against the real TestPinvale ($TESTPINVALE, the test build's): a
fresh board per test with its host socket on 127.0.0.1."""

import os
import re

import pytest

import benchkit

PROGRAM = os.environ.get("TESTPINVALE", "")
SANITIZER = re.compile(r"Sanitizer|runtime error:")


def check_quiet(board):
    """A sanitizer's report in the program fails the test that ran it."""
    assert not SANITIZER.search(board.stderr), "the program reported:\n" + board.stderr


@pytest.fixture
def program():
    if not PROGRAM:
        pytest.skip("TESTPINVALE names the program")
    return PROGRAM


@pytest.fixture
def board(program, tmp_path):
    with benchkit.start_board(program, cwd=str(tmp_path / "board")) as b:
        yield b
    check_quiet(b)
