// The system's part of TUdpSocket (UdpSocket_posix.cpp, UdpSocket_windows.cpp):
// each call one system call or a few, failures thrown as TSocketError.
#pragma once

#include "UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace net::sys {

// Throws the system's error `code` with its text (UdpSocket.cpp).
[[noreturn]] void Fail(int code);

TNativeSocket OpenBound(uint32_t address, uint16_t port);
void Close(TNativeSocket s);
TEndpoint LocalOf(TNativeSocket s);
// One receive: the length, or -1 when nothing waits. `ends` gets the sender
// and the destination address (its port is the caller's).
long ReceiveOne(TNativeSocket s, std::span<uint8_t> buffer, TDatagramEnds* ends);
// One send: true when it went, false when the send buffer is full.
bool SendOnce(TNativeSocket s, std::span<const uint8_t> bytes, TEndpoint to);
// Waits at most `ms` for room to send.
void WaitWritable(TNativeSocket s, int ms);
// `s` connected to `to` (nothing is sent): its local address; 0 when none.
uint32_t SourceOf(TNativeSocket s, uint32_t to);

// One resolver look-up: true with the first IPv4 address, false when the
// name is known but has none of IPv4; throws the other failures.
bool ResolveOne(const std::string& name, uint32_t& address);

// TUdpSocket::SendTo's wait: tries `sendOnce` (true: sent, false: the send
// buffer is full) until it sends, waiting for room by `waitWritable(ms)` in
// between, for at most `waitMs` in all; then throws "Send buffer still full
// after <waitMs> ms".
template <class Send, class Wait> void SendWaiting(Send sendOnce, Wait waitWritable, int waitMs) {
    if (sendOnce()) return; // the usual case, without reading the clock
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!sendOnce()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw TSocketError(0, "Send buffer still full after " + std::to_string(waitMs) + " ms");
        // A socket may report writable only once much of its buffer is free,
        // while one datagram would fit sooner: the send is retried at least
        // every 10 ms.
        waitWritable(static_cast<int>(std::min<long long>(left, 10)));
    }
}

} // namespace net::sys
