// A TCP client socket for the kit's own NATS client, on POSIX sockets or
// Winsock alike. Non-blocking underneath: every wait has a limit, so a peer
// that stops reading or answering never holds a thread for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rv::net {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket() { Close(); }
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to `host` (a name or an address) at `port` within
    // `timeoutMs`; false when no address of the host accepts.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs);
    bool IsOpen() const;

    // Sends every byte, waiting at most `timeoutMs` for room at a time;
    // false on a failure or when the peer takes nothing for that long.
    bool SendAll(std::span<const uint8_t> bytes, int timeoutMs);
    // Waits up to `timeoutMs` for bytes: their count, 0 when none came, -1
    // when the connection ended or failed.
    long Receive(std::span<uint8_t> buffer, int timeoutMs);
    // Ends both directions (a FIN to the peer), waking a reader; the socket
    // stays open until Close.
    void Shutdown();
    void Close();

private:
#ifdef _WIN32
    using Handle = uintptr_t; // SOCKET
#else
    using Handle = int;
#endif
    static constexpr Handle kNone = Handle(-1);
    Handle m_handle = kNone;
};

} // namespace rv::net
