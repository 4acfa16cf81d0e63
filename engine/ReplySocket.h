// TReplySocket: the board's sending UDP socket, from which every reply,
// report and greeting leaves for the configured host endpoint.
//
// A plain non-blocking IPv4 socket on a system-chosen port. A datagram must
// not vanish because the send buffer is momentarily full: where a blocking
// send would wait, SendTo waits for the socket to become writable, up to
// kSendWaitMs in all, and only then counts the send as failed. The wait
// blocks the main thread, as the platform's synchronous send did; a full
// buffer on a working network clears in microseconds.
#pragma once

#include "EngineInterfaces.h"

#include <cstdint>
#include <span>

#include <sys/socket.h>

class TReplySocket {
public:
    static constexpr int kSendWaitMs = 1000;

    TReplySocket() = default;
    ~TReplySocket() { Close(); }
    TReplySocket(const TReplySocket&) = delete;
    TReplySocket& operator=(const TReplySocket&) = delete;

    // Binds a system-chosen port on every local IPv4 address; throws
    // std::runtime_error with the system's message when it cannot.
    void Open();
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }

    // Sends one datagram to an IPv4 address (host byte order) and port. A
    // closed socket opens first, as the platform's client did. Throws
    // std::runtime_error when the datagram could not be sent.
    void SendTo(std::span<const uint8_t> bytes, uint32_t address, uint16_t port);

    // The ends of the last datagram SendTo sent: this socket's port and the
    // local address the system sends from towards that destination.
    TDatagramEnds EndsTo(uint32_t address, uint16_t port);

private:
    int m_Fd = -1;
    uint16_t m_nPort = 0;
    // The source address last found for m_SourceFor (a routing look-up).
    uint32_t m_SourceFor = 0, m_Source = 0;
};

// Sends one datagram on a non-blocking socket (`to` may be null on a
// connected one). While the send buffer is full it waits for the socket to
// become writable and tries again, for at most `waitMs` in all. Returns 0, or
// the errno of the failure: EAGAIN when the buffer stayed full.
int SendDatagramWaiting(int fd, std::span<const uint8_t> bytes, const sockaddr* to,
                        socklen_t toSize, int waitMs);
