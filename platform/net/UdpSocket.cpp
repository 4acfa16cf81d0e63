/*
 * Owns one native UDP socket by its handle, with kNoSocket meaning closed, and leaves the system
 * calls to the functions in sys. Bind opens the socket and must come before Receive or SendTo,
 * which throw otherwise. Errors raised here without a system code are a TSocketError with code 0.
 */
#include "UdpSocket.h"

#include "UdpSystem.h"

#include "SystemError.h"

#include <utility>

namespace net {

namespace {

[[noreturn]] void NotOpen() {
    throw TSocketError(0, "The socket is not open");
}

} // namespace

void sys::Fail(int code) {
    throw TSocketError(code, os::SystemErrorText(code));
}

uint32_t ResolveHost(const std::string& name) {
    // Windows' resolver takes an empty name for the machine itself; Linux's,
    // as the board always has, for no host.
    if (name.empty()) throw TSocketError(0, "Host not found");
    uint32_t address = 0;
    if (!sys::ResolveOne(name, address))
        throw TSocketError(0, "No IPv4 address for host '" + name + "'");
    return address;
}

// The source is left at kNoSocket, so the handle has one owner to close it.
TUdpSocket::TUdpSocket(TUdpSocket&& other) noexcept
    : m_Native(std::exchange(other.m_Native, kNoSocket)), m_nPort(other.m_nPort) {}

TUdpSocket& TUdpSocket::operator=(TUdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_Native = std::exchange(other.m_Native, kNoSocket);
        m_nPort = other.m_nPort;
    }
    return *this;
}

void TUdpSocket::Bind(uint32_t address, uint16_t port) {
    // The old socket goes first, so if opening the new one throws, this object stays closed.
    Close();
    m_Native = sys::OpenBound(address, port);
    // Read back because port 0 lets the system pick one; Receive reports this stored port as the
    // datagram's destination.
    m_nPort = sys::LocalOf(m_Native).port;
}

void TUdpSocket::Close() {
    if (IsOpen()) sys::Close(std::exchange(m_Native, kNoSocket));
}

TEndpoint TUdpSocket::Local() const {
    return IsOpen() ? sys::LocalOf(m_Native) : TEndpoint{};
}

long TUdpSocket::Receive(std::span<uint8_t> buffer, TDatagramEnds* ends) {
    if (!IsOpen()) NotOpen();
    const long n = sys::ReceiveOne(m_Native, buffer, ends);
    if (ends && n >= 0) ends->toPort = m_nPort;
    return n;
}

void TUdpSocket::SendTo(std::span<const uint8_t> bytes, TEndpoint to, int waitMs) {
    if (!IsOpen()) NotOpen();
    sys::SendWaiting([&] { return sys::SendOnce(m_Native, bytes, to); },
                     [&](int ms) { sys::WaitWritable(m_Native, ms); }, waitMs);
}

uint32_t TUdpSocket::SourceAddressTowards(uint32_t to) {
    // A connected datagram socket's own address (connecting sends nothing).
    try {
        TUdpSocket probe;
        probe.Bind(0, 0);
        return sys::SourceOf(probe.m_Native, to);
    } catch (const TSocketError&) {
        // A TSocketError from the probe becomes 0, so callers must check for 0 before using the
        // address.
        return 0;
    }
}

} // namespace net
