// pinvale-host replay: a recorded session as a regression test.
//
//   pinvale-host replay FILE.pcap [--board IP:PORT] [--listen PORT]
//                                 [--speed X | --as-fast] [--wait MS]
//                                 [--max-gap S] [--settle MS] [--timing MS]
//
// Sends the host's requests of the recording to a board, simulated or real,
// at the recorded pace (--speed 2: twice as fast; --as-fast: each request
// once the settle time after the one before is over), and compares the
// board's messages after each request with those the recording holds after
// it until the next request (traffic/ReplayPlan.h says which are left out).
// At a pace, a request's messages are those that come until the next one is
// due; after the last request, and after each with --as-fast, those that
// come within the settle time: --settle, by default three times the longest
// a recorded request waited for its last message, 200 ms to 10 s. Either way
// the replay waits for as many as were recorded up to --wait ms after the
// request. With --timing MS a message that comes more than MS later after
// its request than it was recorded after its own is a difference too.
// Each difference is printed with its request, the expected and the received
// message; the exit status is 1 when any differs.
// --board and --listen default to the recorded board endpoint and host port.
// A wait of 5 s or more before a request is announced on one line; a wait
// over --max-gap seconds (3600) is taken for a bad time stamp and refused
// before anything is sent; time stamps that go backwards wait nothing.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <span>

// A datagram's bytes as the board's codec reads them.
inline std::span<const uint8_t> ByteView(const QByteArray& d) {
    return {reinterpret_cast<const uint8_t*>(d.constData()), static_cast<size_t>(d.size())};
}

// The codec's datagram as a Qt byte array, for the socket.
inline QByteArray ToByteArray(std::span<const uint8_t> d) {
    return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
}

// Runs the replay; returns the exit status. Throws std::invalid_argument for
// a usage error and std::runtime_error for a file or socket failure.
int RunReplay(const QStringList& args);
