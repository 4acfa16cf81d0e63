// TReplySocket: the board's sending UDP socket, from which every reply,
// report and greeting leaves for the configured host endpoint.
//
// The board's TUdpSocket (platform/net) on a system-chosen port. A datagram
// must not vanish because the send buffer is momentarily full: where a
// blocking send would wait, SendTo waits for room, up to kSendWaitMs in all,
// and only then counts the send as failed. The wait blocks the main thread,
// as the platform's synchronous send did; a full buffer on a working network
// clears in microseconds.
#pragma once

#include "EngineInterfaces.h"
#include "UdpSocket.h"

#include <cstdint>
#include <span>

class TReplySocket {
public:
    static constexpr int kSendWaitMs = 1000;

    // Binds a system-chosen port on every local IPv4 address; throws
    // net::TSocketError (a std::runtime_error) with the system's message when
    // it cannot.
    void Open();
    void Close() { m_Socket.Close(); }
    bool IsOpen() const { return m_Socket.IsOpen(); }

    // Sends one datagram to an IPv4 address (host byte order) and port. A
    // closed socket opens first, as the platform's client did. Throws
    // net::TSocketError when the datagram could not be sent: "Send buffer
    // still full after 1000 ms", or the system's message.
    void SendTo(std::span<const uint8_t> bytes, uint32_t address, uint16_t port);

    // The ends of the last datagram SendTo sent: this socket's port and the
    // local address the system sends from towards that destination.
    TDatagramEnds EndsTo(uint32_t address, uint16_t port);

private:
    net::TUdpSocket m_Socket;
    uint16_t m_nPort = 0;
    // The source address last found for m_SourceFor (a routing look-up).
    uint32_t m_SourceFor = 0, m_Source = 0;
};
