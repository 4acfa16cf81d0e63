// TDeviceSocket: the board's listening UDP socket on the board's loop.
//
// The board's TUdpSocket (platform/net) watched by the loop (WatchReadable on
// its Native()). QUdpSocket would do the same job but costs two extra system
// calls per datagram (a peek before and after each read), which on a polling
// host is most of the board's own time. The sender's address is read only
// for a recording: the board answers the configured host endpoint.
//
// Each wake-up handles at most kBatch datagrams, one at a time in arrival
// order, and then returns to the event loop; the watch wakes it again while
// datagrams wait. So a host that floods the board cannot starve the link
// check, the operator's commands or a signal to stop: they run between two
// batches. A receive that fails ends its batch and is reported (OnError);
// the datagrams behind it wait for the next wake-up.
#pragma once

#include "BoardLoop.h"
#include "EngineInterfaces.h"
#include "UdpSocket.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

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
    // throws net::TSocketError (a std::runtime_error) with the system's
    // message when it cannot.
    void Bind(uint16_t port);
    void Close();
    bool IsOpen() const { return m_Socket.IsOpen(); }
    uint16_t LocalPort() const { return m_Socket.Local().port; }
    // The socket as the loop watches it (kNoSocket while closed).
    net::TNativeSocket Native() const { return m_Socket.Native(); }

    // Called once per datagram, in arrival order; larger datagrams arrive cut
    // to the receive buffer. The view points into the socket's one receive
    // buffer, which the next datagram overwrites: it is valid only during the
    // call, and whatever keeps any of its bytes copies them first.
    std::function<void(std::span<const uint8_t>)> OnDatagram;
    // Called with the system's text when a receive fails; that batch ends.
    std::function<void(const std::string&)> OnError;

    // With ends wanted (a recorder is listening), each datagram's sender and
    // the local address it came to are read too, and LastEnds gives them
    // during OnDatagram; without, LastEnds stays empty and the receive costs
    // no more than before.
    void SetWantEnds(bool want) { m_bWantEnds = want; }
    const TDatagramEnds& LastEnds() const { return m_LastEnds; }

private:
    void Drain();

    loop::IBoardLoop& m_Loop;
    net::TUdpSocket m_Socket;
    loop::TWatch m_Watch;
    std::vector<uint8_t> m_Buffer;
    bool m_bWantEnds = false;
    TDatagramEnds m_LastEnds;
};
