"""The board's event stream (GET /api/v1/events, Server-Sent Events) as an
iterator that survives a dropped connection.

The stream is read from a plain socket rather than through http.client: a
read that times out on a socket file leaves it unusable, and a test reads
with deadlines. An event counts once its blank line has come, and only then
does its id become the one to resume after: an event cut off in the middle
comes again whole, an event read is never given twice.
"""

from __future__ import annotations

import json
import socket
import time
from typing import TYPE_CHECKING, Any, Callable, NamedTuple

from .board import ApiError
from .board import __tracebackhide__  # noqa: F401 (pytest reads it)

if TYPE_CHECKING:
    from .board import Board

# A line (or a chunk's size line, or the answer's header) longer than this is
# no stream of the board's.
_MAX_HEADER = 64 * 1024


class Event(NamedTuple):
    """One event: its number (`id`; None for a `lost` event), its type ("log",
    "di", "do", "link", "lost") and its data (`seq`, `time` and the type's
    fields: `text`; `addr`, `value`; `state`; `lost`)."""
    id: int | None
    type: str
    data: dict[str, Any]


class _Dropped(Exception):
    """The connection ended or broke: resume after the last event."""


class EventStream:
    """The events after `since` (None: after the board's last event now), as
    they come: `for event in stream`, or `next(timeout)` and `wait_for(...)`
    with deadlines. A dropped connection is opened again with Last-Event-ID,
    retried for up to `reconnect` seconds before ConnectionError. Not for use
    from several threads at once; close it (or use `with`) when done."""

    def __init__(self, board: Board, since: int | None = None, reconnect: float = 10.0):
        self._board = board
        self.reconnect = reconnect
        self.last_id: int = board.state()["seq"] if since is None else since
        self._sock: socket.socket | None = None
        self._raw = b""        # bytes read, not yet taken out of the chunks
        self._text = b""       # the stream's text, not yet split into lines
        self._chunked = False
        self._left = 0         # bytes of the current chunk still to come
        self._crlf = 0         # bytes of the CRLF after it still to come
        self._fields: dict[str, str] = {}
        self._ended = False    # the board ended the stream (its last chunk came)
        self._connect()

    def __enter__(self) -> EventStream:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __iter__(self) -> EventStream:
        return self

    def __next__(self) -> Event:
        return self.next()

    def close(self) -> None:
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    # Reading --------------------------------------------------------------------

    def next(self, timeout: float | None = None) -> Event:
        """The next event; TimeoutError when none came within `timeout` seconds
        (None: no limit; the board's comments keep a quiet stream open)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            event = self._take_event()
            if event is not None:
                return event
            try:
                if self._ended:
                    raise _Dropped("the board ended the stream")
                self._read_more(deadline, timeout)
            except _Dropped as e:
                self._resume(deadline, timeout, e)

    def wait_for(self, type: str | None = None, timeout: float = 10.0,
                 where: Callable[[Event], bool] | None = None, **fields: Any) -> Event:
        """Reads on until an event of that type whose data has those fields
        (`wait_for("do", addr=1, value=4)`) and for which `where` holds;
        that event. TimeoutError naming what was waited for when `timeout`
        seconds pass first (the events read meanwhile are gone)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                event = self.next(max(0.0, deadline - time.monotonic()))
            except TimeoutError:
                wanted = ", ".join([f"type {type}"] * bool(type) +
                                   [f"{k}={v!r}" for k, v in fields.items()] +
                                   ["a condition"] * bool(where)) or "any event"
                raise TimeoutError(f"waited {timeout:g} s for an event ({wanted})") from None
            if (type is None or event.type == type) and \
                    all(event.data.get(k) == v for k, v in fields.items()) and \
                    (where is None or where(event)):
                return event

    # The connection ---------------------------------------------------------------

    def _connect(self) -> None:
        """Opens the stream after `last_id`; ApiError when the board refuses,
        ConnectionError when it cannot be reached."""
        b = self._board
        shown = f"GET /api/v1/events at {b.url}"
        try:
            sock = socket.create_connection((b._host, b._port), timeout=b.timeout)
        except OSError as e:
            raise ConnectionError(f"{shown}: {e}") from e
        try:
            headers = {"Host": b._netloc, "Accept": "text/event-stream",
                       "Last-Event-ID": str(self.last_id), **b.headers()}
            request = f"GET {b._prefix}/events HTTP/1.1\r\n" + \
                "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
            sock.sendall(request.encode())
            status, answer, rest = _read_head(sock, shown)
            if status != 200:
                length = int(answer.get("content-length", "0"))
                while len(rest) < length:
                    data = sock.recv(65536)
                    if not data:
                        break
                    rest += data
                try:
                    body = json.loads(rest[:length])
                    error = body.get("error", "")
                except ValueError:
                    body = error = rest[:length].decode(errors="replace")
                raise ApiError("GET", "/api/v1/events", status, error, body)
        except BaseException:
            sock.close()
            raise
        self._sock = sock
        self._chunked = "chunked" in answer.get("transfer-encoding", "").lower()
        self._raw, self._text, self._left, self._crlf, self._fields = b"", b"", 0, 0, {}
        self._ended = False
        self._feed(rest)

    def _resume(self, deadline: float | None, timeout: float | None, why: Exception) -> None:
        """Opens the stream again after the last event read, retrying for up
        to `reconnect` seconds (within `deadline`)."""
        self.close()
        give_up = time.monotonic() + self.reconnect
        pause = 0.05
        while True:
            try:
                self._connect()
                return
            except ApiError as e:
                if e.status != 503:  # only a board that is busy or closing may let us in later
                    raise
                why = e
            except OSError as e:
                why = e
            now = time.monotonic()
            if now >= give_up:
                raise ConnectionError(f"the event stream of {self._board.url} broke ({why}) and "
                                      f"could not be resumed after event {self.last_id} within "
                                      f"{self.reconnect:g} s") from why
            if deadline is not None and now >= deadline:
                raise TimeoutError(f"no event within {timeout:g} s: the event stream of "
                                   f"{self._board.url} is reconnecting")
            time.sleep(min(pause, give_up - now, (deadline or give_up) - now))
            pause = min(pause * 2, 1.0)

    def _read_more(self, deadline: float | None, timeout: float | None) -> None:
        """Reads what comes; TimeoutError at the deadline, _Dropped when the
        connection ends."""
        if self._sock is None:
            raise _Dropped("closed")
        left = None if deadline is None else deadline - time.monotonic()
        try:
            if left is not None and left <= 0:
                raise TimeoutError
            self._sock.settimeout(left)
            data = self._sock.recv(65536)
        except (TimeoutError, socket.timeout):
            raise TimeoutError(f"no event from {self._board.url} within {timeout} s") from None
        except OSError as e:
            raise _Dropped(e) from e
        if not data:
            raise _Dropped("the board ended the connection")
        self._feed(data)

    def _feed(self, data: bytes) -> None:
        """Takes the stream's text out of the chunked framing."""
        if not self._chunked:
            self._text += data
            return
        raw = self._raw + data
        while raw:
            if self._left:
                piece = raw[:self._left]
                self._text += piece
                self._left -= len(piece)
                raw = raw[len(piece):]
                if not self._left:
                    self._crlf = 2
            elif self._crlf:
                skipped = raw[:self._crlf]
                self._crlf -= len(skipped)
                raw = raw[len(skipped):]
            else:
                end = raw.find(b"\r\n")
                if end < 0:
                    self._ended = len(raw) > _MAX_HEADER  # no chunk size line
                    break
                try:
                    size = int(raw[:end].split(b";")[0].strip(), 16)
                except ValueError:
                    size = 0  # no chunk size: read the stream again
                raw = raw[end + 2:]
                if size == 0:  # the stream's end
                    self._ended, raw = True, b""
                    break
                self._left = size
        self._raw = raw

    def _take_event(self) -> Event | None:
        """The next whole event in the text read, if there is one."""
        while True:
            end = self._text.find(b"\n")
            if end < 0:
                return None
            line = self._text[:end].rstrip(b"\r").decode("utf-8", errors="replace")
            self._text = self._text[end + 1:]
            if line == "":
                fields, self._fields = self._fields, {}
                if "data" not in fields:
                    continue
                ident = int(fields["id"]) if fields.get("id", "").isdigit() else None
                if ident is not None:
                    if ident <= self.last_id:
                        continue  # had it already
                    self.last_id = ident
                return Event(ident, fields.get("event", "message"), json.loads(fields["data"]))
            if line.startswith(":"):
                continue  # a comment: the board's keep-alive
            name, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if name == "data" and "data" in self._fields:
                self._fields["data"] += "\n" + value
            else:
                self._fields[name] = value


def _read_head(sock: socket.socket, shown: str) -> tuple[int, dict[str, str], bytes]:
    """An answer's status, its header fields (lower-case names) and the bytes
    read after them."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        try:
            data = sock.recv(65536)
        except OSError as e:
            raise ConnectionError(f"{shown}: {e}") from e
        if not data or len(raw) > _MAX_HEADER:
            raise ConnectionError(f"{shown}: no answer")
        raw += data
    head, _, rest = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    try:
        status = int(lines[0].split()[1])
    except (IndexError, ValueError):
        raise ConnectionError(f"{shown}: not an HTTP answer: {lines[0][:80]!r}") from None
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return status, fields, rest
