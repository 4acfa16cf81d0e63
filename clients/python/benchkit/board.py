"""One TestPinvale's control API as Python calls (docs/remote-control.md).

Every call is one HTTP request on a fresh connection to the board's address
and nowhere else, answered within the board's `timeout` (a wait for a bit
within its own time and that); the answer's JSON comes back decoded. An answer
of 400 or more raises ApiError with the API's own error text.
"""

from __future__ import annotations

import http.client
import json
import math
import socket
import time
import urllib.parse
from typing import TYPE_CHECKING, Any, NamedTuple

# A JSON object of the API's, decoded.
Json = dict[str, Any]

if TYPE_CHECKING:
    from .events import EventStream

# The longest wait one request may ask the board for (the API's timeout_ms
# limit); a longer wait is asked for in turns.
MAX_WAIT_MS = 600_000


class ApiError(Exception):
    """The API refused a request: `status` (400-503), `error` (the API's text,
    as its answer's "error" holds it), `body` (the whole answer, decoded when
    it was JSON), and the request's `method` and `path`."""

    __module__ = "benchkit"  # as it is imported

    def __init__(self, method: str, path: str, status: int, error: str, body: Any):
        super().__init__(f"{method} {path}: {status} {error}")
        self.method, self.path, self.status, self.error, self.body = \
            method, path, status, error, body


class WaitTimeout(TimeoutError):
    """A wait for a bit ran out: what was waited for (`kind` "di" or "do",
    `addr`, `bit`, `wanted`, `timeout` in seconds) and the bit as it stood then
    (`value`)."""

    __module__ = "benchkit"  # as it is imported

    def __init__(self, kind: str, addr: int, bit: int, wanted: int, value: int | None,
                 timeout: float):
        super().__init__(f"waited {timeout:g} s for {kind} {addr}.{bit} to be {wanted}: "
                         f"it is still {value}")
        self.kind, self.addr, self.bit, self.wanted, self.value, self.timeout = \
            kind, addr, bit, wanted, value, timeout


def __tracebackhide__(excinfo: Any) -> bool:
    """pytest: a failure the board answered (a refusal, a wait that ran out, a
    board that is gone) is shown at the test's own line, not inside benchkit."""
    return excinfo is not None and bool(
        excinfo.errisinstance((ApiError, TimeoutError, ConnectionError)))


class LogLine(NamedTuple):
    """One line of the board's log: its event number, UTC time and text."""
    seq: int
    time: str
    text: str


class Log(list[LogLine]):
    """The log's lines after a point, every page of them. `next` is the
    `since` that reads on after them; `lost` counts the events after the
    point that the board no longer holds."""

    def __init__(self, lines: list[LogLine], next_since: int, lost: int):
        super().__init__(lines)
        self.next, self.lost = next_since, lost

    def texts(self) -> list[str]:
        """The lines' texts."""
        return [line.text for line in self]


def _bit(value: Any) -> Any:
    """A Boolean as the API's 0 or 1; anything else as given (the API judges it)."""
    return int(value) if isinstance(value, bool) else value


class Board:
    """The control API of one TestPinvale at `url` (http://127.0.0.1:PORT/, as
    the program prints it), with its bearer token if it has one. `timeout` is
    how long each request may take to be answered, in seconds."""

    def __init__(self, url: str, token: str | None = None, timeout: float = 10.0):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "http" or not parts.hostname:
            raise ValueError(f"{url!r}: the board's address is http://HOST:PORT/ "
                             "(the control API speaks plain HTTP)")
        self.url = urllib.parse.urlunsplit(("http", parts.netloc, parts.path.rstrip("/") + "/",
                                            "", ""))
        self.token = token
        self.timeout = timeout
        self._host = parts.hostname
        self._port = parts.port or 80
        self._netloc = parts.netloc.rpartition("@")[2]
        self._prefix = parts.path.rstrip("/") + "/api/v1"

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.url!r})"

    # Requests ---------------------------------------------------------------------

    def headers(self) -> dict[str, str]:
        """The headers every request carries (the token's)."""
        return {"Authorization": f"Bearer {self.token}"} if self.token else {}

    def request(self, method: str, path: str, body: Any = None, *,
                timeout: float | None = None) -> Any:
        """One request of the API (`path` below /api/v1, e.g. "/state") and its
        decoded answer. A change carries `body` as JSON ({} when None)."""
        limit = self.timeout if timeout is None else timeout
        headers = self.headers()
        data = None
        if method != "GET":
            data = json.dumps({} if body is None else body).encode()
            headers["Content-Type"] = "application/json"
        shown = f"{method} /api/v1{path}"
        conn = http.client.HTTPConnection(self._host, self._port, timeout=limit)
        try:
            conn.request(method, self._prefix + path, body=data, headers=headers)
            answer = conn.getresponse()
            status, payload = answer.status, answer.read()
        except (TimeoutError, socket.timeout):
            raise TimeoutError(f"waited {limit:g} s for the answer to {shown} "
                               f"from {self.url}") from None
        except (OSError, http.client.HTTPException) as e:
            raise ConnectionError(f"{shown} at {self.url}: {e}") from e
        finally:
            conn.close()
        try:
            decoded = json.loads(payload) if payload else None
        except ValueError:
            decoded = payload.decode(errors="replace")
        if status >= 400:
            error = decoded.get("error", "") if isinstance(decoded, dict) else str(decoded or "")
            raise ApiError(method, "/api/v1" + path, status, error, decoded)
        return decoded

    # The board --------------------------------------------------------------------

    def call(self, method: str, path: str, body: Any = None, *,
             timeout: float | None = None) -> Json:
        """As request, for an answer that is a JSON object."""
        answer = self.request(method, path, body, timeout=timeout)
        if not isinstance(answer, dict):
            raise ApiError(method, "/api/v1" + path, 200, "the answer is no JSON object", answer)
        return answer

    def state(self) -> Json:
        """GET /state: `seq`, `running`, `link`, `boardCount`, `script`, `record`,
        `faults`, `boards` (16 × {addr, di, do}) and the rest."""
        return self.call("GET", "/state")

    def start(self) -> Json:
        """Start DIO; the state."""
        return self.call("POST", "/start")

    def stop(self) -> Json:
        """Stop DIO (also when stopped); the state."""
        return self.call("POST", "/stop")

    def reset(self, wait: float = 10.0) -> Json:
        """A fresh board for the next test (stopped, recording ended, faults
        removed, images and the host's switches cleared, started); the state.
        While a script routine runs the board refuses (409); this asks again
        every 50 ms for up to `wait` seconds before it lets that ApiError out."""
        deadline = time.monotonic() + wait
        while True:
            try:
                return self.call("POST", "/reset")
            except ApiError as e:
                if e.status != 409 or "Script Thread is Running" not in e.error or \
                        time.monotonic() >= deadline:
                    raise
            time.sleep(0.05)

    def key(self, n: int) -> None:
        """Key button n (1-9): Event_OnKey_n runs on a script worker."""
        self.request("POST", f"/key/{n}")

    def script(self, use: bool, file: str | None = None) -> Json:
        """Use Script on or off, with a script of the scripts folder (for the
        next Start); the `script` state."""
        body: dict[str, Any] = {"use": use}
        if file is not None:
            body["file"] = file
        return self.call("PUT", "/script", body)

    # Bits -------------------------------------------------------------------------

    def set_di(self, addr: int, bit: int, value: int | bool) -> int:
        """Sets one input bit (reported to the host); the input byte after it."""
        return int(self.call("PUT", f"/di/{addr}/{bit}", {"value": _bit(value)})["di"])

    def write_di(self, addr: int, byte: int) -> int:
        """Writes one input byte (reported to the host); the byte."""
        return int(self.call("PUT", f"/di/{addr}", {"value": byte})["di"])

    def di(self, addr: int, bit: int | None = None) -> int:
        """An input bit (0 or 1), or the whole byte when no bit is given."""
        return self._read("di", addr, bit)

    def do(self, addr: int, bit: int | None = None) -> int:
        """An output bit (0 or 1), or the whole byte when no bit is given."""
        return self._read("do", addr, bit)

    def wait_do(self, addr: int, bit: int, value: int | bool, timeout: float) -> int:
        """Waits until output bit `addr`.`bit` has `value`, at most `timeout`
        seconds; the value. A pulse counts: the board follows every change.
        WaitTimeout (a TimeoutError) when the time is up first."""
        return self._wait("do", addr, bit, value, timeout)

    def wait_di(self, addr: int, bit: int, value: int | bool, timeout: float) -> int:
        """As wait_do, for an input bit (a script's, say)."""
        return self._wait("di", addr, bit, value, timeout)

    def _read(self, kind: str, addr: int, bit: int | None) -> int:
        path = f"/{kind}/{addr}" + ("" if bit is None else f"/{bit}")
        return int(self.call("GET", path)["value"])

    def _wait(self, kind: str, addr: int, bit: int, value: int | bool, timeout: float) -> int:
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or \
                not math.isfinite(timeout) or timeout < 0:
            raise ValueError(f"timeout must be a number of seconds, 0 or more: {timeout!r}")
        wanted = _bit(value)
        deadline = time.monotonic() + timeout
        while True:
            # The board waits in milliseconds, at most MAX_WAIT_MS a request.
            ms = min(MAX_WAIT_MS, max(0, math.ceil((deadline - time.monotonic()) * 1000)))
            try:
                return int(self.call("GET", f"/{kind}/{addr}/{bit}?until={wanted}&timeout_ms={ms}",
                                     timeout=ms / 1000 + self.timeout)["value"])
            except ApiError as e:
                if e.status != 408:
                    raise
                if ms == MAX_WAIT_MS and time.monotonic() < deadline:
                    continue
                stood = e.body.get("value") if isinstance(e.body, dict) else None
                raise WaitTimeout(kind, addr, bit, wanted, stood, timeout) from None

    # Recording and faults -----------------------------------------------------------

    def record(self, file: str) -> Json:
        """Records the link into a new capture file of the recordings folder;
        {recording, file} (the file's real path)."""
        return self.call("PUT", "/record", {"file": file})

    def stop_recording(self) -> Json:
        """Ends the recording (nothing when none runs); {recording, file}."""
        return self.call("DELETE", "/record")

    def faults(self) -> list[Json]:
        """The faults in the order they act: {id, spec, fired, active} each."""
        faults: list[Json] = self.call("GET", "/faults")["faults"]
        return faults

    def add_fault(self, spec: str) -> Json:
        """Adds a fault (docs/faults.md) after those set; the fault object,
        {id, spec, fired, active}."""
        added: Json = self.call("POST", "/faults", {"spec": spec})["added"]
        return added

    def remove_fault(self, fault_id: int) -> Json:
        """Removes fault #fault_id; the fault as it stood."""
        removed: Json = self.call("DELETE", f"/faults/{fault_id}")["removed"]
        return removed

    def clear_faults(self) -> None:
        """Removes every fault."""
        self.request("DELETE", "/faults")

    # The log and the events ---------------------------------------------------------

    def log(self, since: int = 0, page_size: int | None = None) -> Log:
        """Every log line after event number `since` that the board holds now,
        read page by page (`page_size` lines a request; the board's 1000 when
        None). A list of LogLine with `next` (the `since` to read on from) and
        `lost`; `state()["seq"]` is where a test that wants only its own lines
        begins."""
        lines: list[LogLine] = []
        lost, first = 0, True
        while True:
            query = f"/log?since={since}" + (f"&limit={page_size}" if page_size else "")
            page = self.call("GET", query)
            if first:
                lost, first = page["lost"], False
            lines += [LogLine(line["seq"], line["time"], line["text"]) for line in page["lines"]]
            since = page["next"]
            if not page["more"]:
                return Log(lines, since, lost)

    def events(self, since: int | None = None, reconnect: float = 10.0) -> EventStream:
        """The event stream after event number `since` (None: from now on), an
        iterator of Event that resumes after a dropped connection where it
        stood (Last-Event-ID) for up to `reconnect` seconds."""
        from .events import EventStream
        return EventStream(self, since, reconnect)
