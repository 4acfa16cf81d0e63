"""What the client's tests need besides the board: the host's datagrams, and a
TCP proxy in front of the board's API that shows each request's header and
cuts its connections when told to."""

import re
import socket
import threading

EVENT_NOTIFY_ON = [0x04, 0, 1, 0, 1]


def write_do_bit(addr, bit, value):
    return [0x24, 0, 3, 0, addr, bit, value]


def di_report(addr, value):
    """The datagram the board sends the host when one DI byte changes."""
    return bytes([0x11, 0, 5, 0, 0, 0, addr, 1, value])


class CuttingProxy:
    """127.0.0.1:`port` in front of the API at 127.0.0.1:`target`. Each
    connection's request header is kept (`requests`, as sent) and passed on
    with the Host the board expects. `cut()` closes every open connection;
    `cut_at(marker)` closes the next one whose answer holds `marker`, after
    passing on the answer up to the middle of it."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self.requests = []
        self.lock = threading.Lock()
        self.open = []
        self.marker = None
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                client.close()
                return
            head += data
        with self.lock:
            self.requests.append(head.partition(b"\r\n\r\n")[0].decode())
        upstream = socket.create_connection(("127.0.0.1", self.target))
        upstream.sendall(re.sub(rb"(?im)^Host: [^\r\n]*", f"Host: 127.0.0.1:{self.target}".encode(),
                                head))
        pair = (client, upstream)
        with self.lock:
            self.open.append(pair)
        threading.Thread(target=self._pipe, args=(client, upstream, False), daemon=True).start()
        self._pipe(upstream, client, True)

    def _pipe(self, source, sink, answers):
        seen = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                marker = self.marker if answers else None
                at = (seen[-64:] + data).find(marker) if marker else -1
                if at >= 0:
                    self.marker = None
                    kept = len(seen[-64:])
                    sink.sendall(data[:max(0, at - kept + len(marker) // 2)])
                    break
                seen = (seen + data)[-64:]
                sink.sendall(data)
        except OSError:
            pass
        self._close(source, sink)

    def _close(self, *socks):
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def cut(self):
        with self.lock:
            pairs, self.open = self.open, []
        for pair in pairs:
            self._close(*pair)

    def cut_at(self, marker):
        self.marker = marker

    def event_requests(self):
        return [r for r in self.requests if r.startswith("GET /api/v1/events")]

    def close(self):
        self.listener.close()
        self.cut()
