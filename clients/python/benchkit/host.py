"""The host's side of the link for tests that play the host themselves: a UDP
socket on 127.0.0.1 that the board reports to (docs/simulator.md, "The
protocol", has the datagrams)."""

from __future__ import annotations

import socket
import time

from .board import __tracebackhide__  # noqa: F401 (pytest reads it)

# FirstConnection: the board's greeting at Start and every 4 s while the
# host is silent.
GREETING = bytes([0x01, 0x00, 0x00, 0x00])


class Host:
    """A UDP socket bound to 127.0.0.1 (`port`: the board's server port) that
    sends to the board's device port (`device_port`, None until known)."""

    def __init__(self, port: int = 0, device_port: int | None = None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind(("127.0.0.1", port))
        except OSError:
            self.sock.close()
            raise
        self.port: int = self.sock.getsockname()[1]
        self.device_port = device_port

    def __enter__(self) -> Host:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Host(port={self.port}, device_port={self.device_port})"

    def send(self, datagram: bytes | bytearray | list[int]) -> None:
        """Sends one datagram to the board (e.g. EventNotify on: 04 00 01 00 01)."""
        if self.device_port is None:
            raise ValueError("the board's device port is not known: Host(device_port=PORT)")
        self.sock.sendto(bytes(datagram), ("127.0.0.1", self.device_port))

    def receive(self, timeout: float = 5.0, greetings: bool = False) -> bytes:
        """The next datagram from the board, skipping its greetings unless
        `greetings`; TimeoutError when none came within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            self.sock.settimeout(max(deadline - time.monotonic(), 1e-6))
            try:
                datagram = self.sock.recv(65536)
            except (TimeoutError, socket.timeout):
                raise TimeoutError(f"no datagram from the board at 127.0.0.1:{self.port} "
                                   f"within {timeout:g} s") from None
            if greetings or datagram != GREETING:
                return datagram

    def drain(self) -> list[bytes]:
        """Every datagram that already waits (greetings too), taken away."""
        taken = []
        self.sock.setblocking(False)
        try:
            while True:
                taken.append(self.sock.recv(65536))
        except BlockingIOError:
            return taken
        finally:
            self.sock.setblocking(True)

    def close(self) -> None:
        self.sock.close()
