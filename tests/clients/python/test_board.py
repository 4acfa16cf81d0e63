"""Every call of benchkit.Board against a started TestPinvale, with a real host
socket on 127.0.0.1 that the board reports to: what each call changes, what
it returns, waits and their deadlines, and the errors the API answers."""

import math
import os
import socket
import threading
import time

import pytest

import benchkit
import benchkit.board
from helpers import EVENT_NOTIFY_ON, CuttingProxy, di_report, write_do_bit

KEY_SCRIPT = """
procedure Event_OnKey_1;
begin
  f_SetDI(13, 1);
end;
"""


@pytest.fixture
def proxy(board):
    p = CuttingProxy(int(board.url.rsplit(":", 1)[1].rstrip("/")))
    yield p
    p.close()


def later(seconds, action, *args):
    t = threading.Timer(seconds, action, args)
    t.start()
    return t


# The board and its bits ---------------------------------------------------------------

def test_start_stop_and_state(board):
    state = board.state()
    assert (state["running"], state["link"], len(state["boards"])) == (True, "waiting", 16)
    assert board.stop()["running"] is False
    assert board.state()["link"] == "stopped"
    assert board.start()["running"] is True


def test_inputs_are_reported_to_the_host(board):
    host = board.host
    host.send(EVENT_NOTIFY_ON)
    assert host.receive() == bytes([0x05, 0, 2, 0, 0, 0])
    assert board.set_di(2, 3, 1) == 0x08
    assert host.receive() == di_report(2, 0x08)
    assert board.set_di(2, 0, True) == 0x09
    assert host.receive() == di_report(2, 0x09)
    assert board.write_di(3, 0xA1) == 0xA1
    assert host.receive() == di_report(3, 0xA1)
    assert (board.di(2, 3), board.di(2, 1), board.di(2), board.di(3)) == (1, 0, 0x09, 0xA1)


def test_outputs_the_host_writes_are_read(board):
    board.host.send(write_do_bit(1, 2, 1))
    assert board.host.receive() == bytes([0x25, 0, 4, 0, 0, 0, 1, 2])
    assert (board.do(1, 2), board.do(1, 3), board.do(1)) == (1, 0, 0x04)


@pytest.mark.parametrize("kind", ["do", "di"])
def test_a_wait_ends_when_the_bit_comes(board, kind):
    change = ((lambda: board.host.send(write_do_bit(4, 5, 1))) if kind == "do"
              else (lambda: board.set_di(4, 5, 1)))
    wait = board.wait_do if kind == "do" else board.wait_di
    began = time.monotonic()
    timer = later(0.3, change)
    assert wait(4, 5, 1, timeout=5) == 1
    assert 0.25 <= time.monotonic() - began < 4
    timer.join()
    assert wait(4, 5, True, timeout=0) == 1  # there already: at once


def test_a_wait_that_runs_out_says_what_it_waited_for(board, proxy):
    b = benchkit.Board(proxy.url)
    began = time.monotonic()
    with pytest.raises(benchkit.WaitTimeout) as caught:
        b.wait_do(1, 2, 1, timeout=0.3)
    elapsed = time.monotonic() - began
    e = caught.value
    assert isinstance(e, TimeoutError)
    assert str(e) == "waited 0.3 s for do 1.2 to be 1: it is still 0"
    assert (e.kind, e.addr, e.bit, e.wanted, e.value, e.timeout) == ("do", 1, 2, 1, 0, 0.3)
    assert 0.3 <= elapsed < 3
    # The seconds became the API's milliseconds.
    assert proxy.requests[-1].startswith("GET /api/v1/do/1/2?until=1&timeout_ms=300 ")


def test_a_wait_past_the_apis_longest_is_asked_for_in_turns(board, proxy, monkeypatch):
    monkeypatch.setattr(benchkit.board, "MAX_WAIT_MS", 200)
    b = benchkit.Board(proxy.url)
    began = time.monotonic()
    with pytest.raises(benchkit.WaitTimeout):
        b.wait_di(0, 0, 1, timeout=0.5)
    assert time.monotonic() - began >= 0.5
    asked = [int(r.split("timeout_ms=")[1].split()[0]) for r in proxy.requests]
    # (The last turn is what the first two left of the 500 ms.)
    assert asked[:2] == [200, 200] and len(asked) == 3 and 0 < asked[2] <= 100, asked
    # A bit that comes during a later turn still ends the wait.
    timer = later(0.3, board.set_di, 0, 0, 1)
    assert b.wait_di(0, 0, 1, timeout=2) == 1
    timer.join()


@pytest.mark.parametrize("timeout", [-1, math.nan, math.inf, "5", None, True])
def test_a_wait_takes_seconds_only(board, proxy, timeout):
    with pytest.raises(ValueError, match="timeout must be a number of seconds"):
        benchkit.Board(proxy.url).wait_do(0, 0, 1, timeout)
    assert proxy.requests == []


# Script, recording, faults, reset --------------------------------------------------------

def test_script_choice_and_keys(board):
    with open(os.path.join(board.folder, "keys.psu"), "w") as f:
        f.write(KEY_SCRIPT)
    board.stop()
    chosen = board.script(True, "keys.psu")
    assert (chosen["use"], chosen["file"]) == (True, os.path.join(board.folder, "keys.psu"))
    board.start()
    assert board.key(1) is None
    assert board.wait_di(1, 5, 1, timeout=5) == 1  # f_SetDI(13, 1): byte 1, bit 5
    board.stop()
    assert board.script(False)["use"] is False
    assert board.script(True)["file"] == os.path.join(board.folder, "keys.psu")


def test_recording(board):
    started = board.record("shift.pcap")
    path = os.path.join(board.folder, "recordings", "shift.pcap")
    assert started == {"recording": True, "file": path}
    board.host.send(EVENT_NOTIFY_ON)
    board.host.receive()
    assert board.stop_recording() == {"recording": False, "file": ""}
    with open(path, "rb") as f:
        assert f.read(4) in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1")  # pcap, us or ns
    assert board.stop_recording() == {"recording": False, "file": ""}


def test_faults_are_objects(board):
    first = board.add_fault("drop dir=out cmd=EventNotifyReply count=1")
    assert (first["id"], first["fired"], first["active"]) == (1, 0, True)
    assert first["spec"].startswith("drop dir=out")
    second = board.add_fault("delay ms=1 cmd=ReadDO")
    assert second["id"] == 2
    board.host.send(EVENT_NOTIFY_ON)  # its reply is dropped
    with pytest.raises(TimeoutError):
        board.host.receive(timeout=0.5)
    assert [(f["id"], f["fired"], f["active"]) for f in board.faults()] == \
        [(1, 1, False), (2, 0, True)]
    assert board.remove_fault(1)["id"] == 1
    assert [f["id"] for f in board.faults()] == [2]
    assert board.clear_faults() is None
    assert board.faults() == []


def test_reset_gives_a_fresh_running_board(board):
    board.write_di(0, 0xFF)
    board.add_fault("delay ms=1")
    board.record("r.pcap")
    board.stop()
    state = board.reset()
    assert (state["running"], state["faults"], state["record"]["recording"]) == (True, [], False)
    assert board.di(0) == 0


def test_reset_waits_for_a_script_routine(board):
    with open(os.path.join(board.folder, "slow.psu"), "w") as f:
        f.write("procedure Event_OnKey_1;\nbegin\n  Sleep(800);\nend;\n")
    board.stop()
    board.script(True, "slow.psu")
    board.start()
    board.key(1)
    with pytest.raises(benchkit.ApiError) as caught:
        board.reset(wait=0)
    assert (caught.value.status, caught.value.error) == \
        (409, "Can not Execute. Script Thread is Running.")
    began = time.monotonic()
    assert board.reset()["running"] is True
    assert time.monotonic() - began < 5


# The log -----------------------------------------------------------------------------------

def test_the_log_is_read_page_by_page(board):
    mark = board.state()["seq"]
    for i in range(12):
        board.set_di(1, 0, (i + 1) & 1)
    whole = board.log()
    paged = board.log(page_size=5)
    assert paged == whole and (paged.next, paged.lost) == (whole.next, 0)
    assert whole.texts()[0] == "Start"
    assert whole.next >= whole[-1].seq
    mine = board.log(since=mark)
    assert mine.texts().count("Change DI: Addr=1, bitLoc=0, Value=1") == 6
    assert all(line.seq > mark for line in mine)
    assert board.log(since=whole.next) == []


# Errors ------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, status, text", [
    (lambda b: b.remove_fault(7), 404, "DELETE /api/v1/faults/7: 404 no fault #7"),
    (lambda b: b.set_di(16, 0, 1), 422, "PUT /api/v1/di/16/0: 422 addr must be a number from 0 to 15"),
    (lambda b: b.key(1), 409, "POST /api/v1/key/1: 409 no script in use"),
    (lambda b: (b.stop(), b.set_di(0, 0, 1)), 409, "PUT /api/v1/di/0/0: 409 Not Start"),
    (lambda b: (b.stop(), b.script(True, "missing.psu")), 422,
     "PUT /api/v1/script: 422 missing.psu is not in the scripts folder"),
    (lambda b: b.record("/tmp/x.pcap"), 422,
     "PUT /api/v1/record: 422 file must be a name inside the recordings folder, not an absolute path"),
])
def test_an_api_error_carries_status_and_text(board, call, status, text):
    with pytest.raises(benchkit.ApiError) as caught:
        call(board)
    e = caught.value
    assert (e.status, str(e)) == (status, text)
    assert e.error == e.body["error"] == text.split(f"{status} ", 1)[1]


def test_a_fault_the_parser_refuses(board):
    with pytest.raises(benchkit.ApiError) as caught:
        board.add_fault("bogus")
    assert caught.value.status == 422 and caught.value.error


def test_a_token_board(program, tmp_path):
    with benchkit.start_board(program, token="s3cret", cwd=str(tmp_path)) as board:
        assert board.state()["running"]
        for token, text in [(None, "a bearer token is required"),
                            ("wrong", "the bearer token is wrong")]:
            other = benchkit.Board(board.url, token)
            for call in (other.state, other.events):
                with pytest.raises(benchkit.ApiError) as caught:
                    call()
                assert (caught.value.status, caught.value.error) == (401, text)
        with board.events() as stream:
            board.set_di(0, 0, 1)
            assert stream.wait_for("di", addr=0, timeout=5).data["value"] == 1


def test_nothing_there_is_a_connection_error():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # bound, never listening
        b = benchkit.Board(f"http://127.0.0.1:{port}")
        with pytest.raises(ConnectionError, match=f"GET /api/v1/state at http://127.0.0.1:{port}/"):
            b.state()
        with pytest.raises(ConnectionError):
            b.events()


@pytest.mark.parametrize("url", ["https://127.0.0.1:8080/", "127.0.0.1:8080", "http:///x"])
def test_an_address_that_is_no_boards(url):
    with pytest.raises(ValueError, match="http://HOST:PORT/"):
        benchkit.Board(url)
