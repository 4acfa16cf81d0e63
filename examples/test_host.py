"""A whole test of a host against TestPinvale, with pytest and benchkit.

    PYTHONPATH=clients/python python3 -m pytest -p benchkit.pytest_plugin examples/test_host.py

Each test gets a fresh board (the plugin's `pinvale` fixture) that runs the
example event script, the machine: every output the host sets comes back on
the same input 50 ms later. The host under test is the kit's pinvale-host; a
test of your own host starts your program the same way, pointed at the
board's device port and listening on its server port. docs/python.md
explains every step.
"""

import subprocess
from pathlib import Path

import pytest

import benchkit

MACHINE = Path(__file__).resolve().parent.parent / "script" / "Event_Default.psu"

# Every test's board: the machine's script, and no host socket of benchkit's
# (the host under test listens on the board's server port itself).
pytestmark = pytest.mark.pinvale(script=MACHINE, host=False)


@pytest.fixture(scope="session")
def host_tool():
    return benchkit.find_program("pinvale-host", variables=("PINVALE_HOST",))


def run_host(host_tool, board, *commands):
    """The host's run against `board`: what it printed (every datagram it got)."""
    return subprocess.run([host_tool, "--board", f"127.0.0.1:{board.device_port}",
                           "--listen", str(board.server_port), *commands],
                          capture_output=True, text=True, timeout=30, check=True).stdout


def test_the_host_sets_an_output_and_the_machine_answers(pinvale, host_tool):
    pinvale.write_di(0, 0x05)  # an input the host reads
    with pinvale.events() as events:
        # DI reports on, output 2 of byte 1 on, read input byte 0, listen a second.
        printed = run_host(host_tool, pinvale, "event-notify", "on", "write-do-bit", "1", "2",
                           "1", "read-di", "0", "1", "listen", "1")
        events.wait_for("do", timeout=10, addr=1, value=0x04)  # the host's write
        events.wait_for("di", timeout=10, addr=1, value=0x04)  # the machine's answer
    assert "<< 11 00 05 00 00 00 00 01 05" in printed  # the host read the input
    assert "<< 11 00 05 00 00 00 01 01 04" in printed  # and got the machine's report
    assert pinvale.do(1) == 0x04


def test_every_output_comes_back_on_its_input(pinvale, host_tool):
    run_host(host_tool, pinvale, "write-do-bit", "3", "7", "1")
    assert pinvale.wait_di(3, 7, 1, timeout=5) == 1
    run_host(host_tool, pinvale, "write-do-bit", "3", "7", "0")
    assert pinvale.wait_di(3, 7, 0, timeout=5) == 0
