// TDeviceSocket: the board's listening UDP socket on the board's loop.
//
// A plain non-blocking IPv4 socket watched by the loop (WatchReadable). QUdpSocket
// would do the same job but costs two extra system calls per datagram (a peek
// before and after each read), which on a polling host is most of the board's
// own time. The sender's address is never read: the board answers the
// configured host endpoint.
//
// Each wake-up handles at most kBatch datagrams, one at a time in arrival
// order, and then returns to the event loop; the watch wakes it again while
// datagrams wait. So a host that floods the board cannot starve the link
// check, the operator's commands or a signal to stop: they run between two
// batches.
#pragma once

#include "BoardLoop.h"
#include "EngineInterfaces.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// A non-blocking IPv4 UDP socket bound to `port` (0: system-chosen) on every
// local address; throws std::runtime_error with the system's message.
int BindUdpSocket(uint16_t port);

class TDeviceSocket {
public:
    // Datagrams handled per wake-up: small enough that other work waits at
    // most a few milliseconds under a flood, large enough that the poll
    // between batches costs next to nothing.
    static constexpr int kBatch = 32;

    explicit TDeviceSocket(loop::IBoardLoop& loop) : m_Loop(loop) {}
    ~TDeviceSocket() { Close(); }
    TDeviceSocket(const TDeviceSocket&) = delete;
    TDeviceSocket& operator=(const TDeviceSocket&) = delete;

    // Binds `port` on every local IPv4 address (0: a system-chosen port);
    // throws std::runtime_error with the system's message when it cannot.
    void Bind(uint16_t port);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }
    uint16_t LocalPort() const;

    // Called once per datagram, in arrival order; larger datagrams arrive cut
    // to the receive buffer. The view points into the socket's one receive
    // buffer, which the next datagram overwrites: it is valid only during the
    // call, and whatever keeps any of its bytes copies them first.
    std::function<void(std::span<const uint8_t>)> OnDatagram;

    // With ends wanted (a recorder is listening), each datagram's sender and
    // the local address it came to are read too, and LastEnds gives them
    // during OnDatagram; without, LastEnds stays empty and the receive costs
    // no more than before.
    void SetWantEnds(bool want) { m_bWantEnds = want; }
    const TDatagramEnds& LastEnds() const { return m_LastEnds; }

private:
    void Drain();
    ssize_t ReceiveOne();

    loop::IBoardLoop& m_Loop;
    int m_Fd = -1;
    loop::TWatch m_Watch;
    std::vector<uint8_t> m_Buffer;
    uint16_t m_nBoundPort = 0;
    bool m_bWantEnds = false;
    TDatagramEnds m_LastEnds;
};
