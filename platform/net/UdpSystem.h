// The system's part of TUdpSocket (UdpSocket_posix.cpp, UdpSocket_windows.cpp):
// each call one system call or a few, failures thrown as TSocketError.
#pragma once

#include "UdpSocket.h"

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

} // namespace net::sys
