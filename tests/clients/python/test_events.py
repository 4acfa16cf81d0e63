"""Board.events(): the event stream as an iterator with deadlines, resumed
after the connection drops (a proxy in front of the API cuts it) with
Last-Event-ID, so that no event is missed or given twice."""

import socket
import time

import pytest

import benchkit
from helpers import CuttingProxy


@pytest.fixture
def proxy(board):
    p = CuttingProxy(int(board.url.rsplit(":", 1)[1].rstrip("/")))
    yield p
    p.close()


def ids_up_to(board, since, last):
    """Every event number after `since` up to `last`, read directly."""
    ids = []
    with board.events(since=since) as stream:
        while not ids or ids[-1] < last:
            ids.append(stream.next(5).id)
    return ids


def test_events_from_now_on_and_after_a_number(board):
    board.set_di(0, 1, 1)
    with board.events() as stream:
        board.set_di(0, 2, 1)
        first = stream.wait_for("di", timeout=5)
        assert first.data["value"] == 0x06  # not the change before the stream began
        assert first.data["seq"] == first.id
    with board.events(since=0) as stream:
        events = [stream.next(5) for _ in range(3)]
    assert [(e.id, e.type) for e in events] == [(1, "log"), (2, "link"), (3, "log")]
    assert (events[0].data["text"], events[1].data["state"]) == ("Start", "waiting")


def test_a_read_that_times_out_leaves_the_stream_working(board):
    with board.events() as stream:
        began = time.monotonic()
        with pytest.raises(TimeoutError) as caught:
            stream.next(0.3)
        assert str(caught.value) == f"no event from {board.url} within 0.3 s"
        assert 0.3 <= time.monotonic() - began < 2
        board.write_di(5, 0x11)
        assert stream.wait_for("di", addr=5, timeout=5).data["value"] == 0x11
        with pytest.raises(TimeoutError, match=r"^waited 0.2 s for an event \(type do, addr=1\)$"):
            stream.wait_for("do", timeout=0.2, addr=1)
        board.write_di(5, 0x12)
        texts = []
        for event in stream:  # a plain iterator too
            if event.type == "log":
                texts.append(event.data["text"])
            if event.type == "di":
                break
        assert "WriteDI: Addr=5, Count=1, Value=12" in texts


def test_a_dropped_stream_resumes_after_its_last_event(board, proxy):
    start = board.state()["seq"]
    with benchkit.Board(proxy.url).events() as stream:
        board.write_di(0, 1)
        seen = [stream.wait_for("di", value=1, timeout=5)]
        proxy.cut()
        for value in (2, 3, 4):  # while it is cut
            board.write_di(0, value)
        # Cut again in the middle of an event: it comes whole after the next resume.
        proxy.cut_at(b'"value":7}')
        board.write_di(0, 7)
        board.write_di(0, 8)
        while (seen[-1].type, seen[-1].data.get("value")) != ("di", 8):
            seen.append(stream.next(5))
    # Every event from the first one waited for on, in order, once.
    assert [e.id for e in seen] == ids_up_to(board, seen[0].id - 1, seen[-1].id)
    assert [e.data["value"] for e in seen if e.type == "di"] == [1, 2, 3, 4, 7, 8]
    asked = proxy.event_requests()
    assert len(asked) == 3, asked
    after = [int(r.split("Last-Event-ID: ")[1].split()[0]) for r in asked]
    seven = next(e.id for e in seen if e.type == "di" and e.data["value"] == 7)
    assert after[0] == start
    assert seen[0].id <= after[1] < after[2] < seven


def test_a_stream_whose_board_is_gone_gives_up(program, tmp_path):
    board = benchkit.start_board(program, cwd=str(tmp_path))
    stream = board.events(reconnect=0.5)
    board.set_di(0, 0, 1)
    last = stream.wait_for("di", timeout=5).id
    board.close()
    began = time.monotonic()
    with pytest.raises(ConnectionError, match=r"Connection refused\) and could not be resumed "
                                              r"after event \d+ within 0.5 s$"):
        while True:
            stream.next(5)
    assert time.monotonic() - began < 3
    assert stream.last_id >= last
    stream.close()


def flood(board, count, size=8192):
    """`count` datagrams of `size` bytes at the board, each two long log
    lines, a few at a time so that none is lost in the socket's buffer."""
    junk = bytes([0x22, 0, 0xFF, 0xFF]) + bytes(size - 4)  # WriteDO, a size it is not
    seq = board.state()["seq"]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(0, count, 8):
            for _ in range(8):
                s.sendto(junk, ("127.0.0.1", board.device_port))
            deadline = time.monotonic() + 10
            while board.state()["seq"] < seq + 16 and time.monotonic() < deadline:
                time.sleep(0.002)
            seq += 16


def test_a_stream_that_resumes_too_late_is_told_what_it_lost(board):
    flood(board, 1600)  # past the journal's 64 MiB
    with board.events(since=0) as stream:
        lost = stream.next(10)
        after = stream.next(10)
    assert (lost.type, lost.id) == ("lost", None)
    assert lost.data["lost"] > 0
    assert after.id == lost.data["lost"] + 1
    log = board.log(page_size=100)
    assert log.lost == lost.data["lost"]
