// TUdpSocket: one IPv4 UDP socket for the board's device and reply sockets,
// on POSIX sockets or Winsock alike.
//
// The socket never blocks a receive: Receive takes one waiting datagram or
// says none waits, and the board loop's WatchReadable (given Native()) says
// when to call it. A receive may also read where the datagram came from and
// the local address it was sent to (IP_PKTINFO on both systems), which a
// recording needs. A send waits while the send buffer is full, up to a limit,
// so a datagram never vanishes because the buffer was full for a moment.
//
// What it does as the engine's own sockets do: bound to one address (0: every
// local address), no SO_REUSEADDR (a port in use stays refused), the system's
// buffer sizes, no broadcast, not inherited by programs started later. On
// Windows a datagram sent to a closed port makes the system report "port
// unreachable" as a failure of the next receive (WSAECONNRESET); that report
// is switched off (SIO_UDP_CONNRESET), as Linux never gives it to a socket
// that is not connected.
//
// Failures throw TSocketError with the system's own text (strerror's, or
// FormatMessage's on Windows). One file per system: UdpSocket_posix.cpp,
// UdpSocket_windows.cpp; the rest here and in UdpSocket.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace net {

// A socket as the system knows it (a descriptor, or a SOCKET on Windows), as
// loop::IBoardLoop::WatchReadable takes it.
using TNativeSocket = std::intptr_t;
inline constexpr TNativeSocket kNoSocket = -1;

// An IPv4 address and port, both in host byte order.
struct TEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const TEndpoint&) const = default;
};

inline constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1

// A datagram's ends: where it came from and the local address and port it
// was sent to.
struct TDatagramEnds {
    uint32_t fromAddress = 0;
    uint16_t fromPort = 0;
    uint32_t toAddress = 0;
    uint16_t toPort = 0;
};

// A failure of the system: its error number and its own text as what().
class TSocketError : public std::runtime_error {
public:
    TSocketError(int code, const std::string& text) : std::runtime_error(text), m_nCode(code) {}
    // errno, or WSAGetLastError's value; 0 for the socket's own checks.
    int Code() const { return m_nCode; }

private:
    int m_nCode;
};

// Starts the system's sockets once per process (Winsock; nothing to do on
// POSIX) and leaves them started; false when the system refuses.
bool StartSockets();

// `text` as a dotted IPv4 address ("127.0.0.1"): true with the address in
// `address`; false for anything else (a host name, say).
bool ParseDotted(const std::string& text, uint32_t& address);

// The first IPv4 address the system's resolver gives for a host name. Throws
// TSocketError: "Host not found" when the resolver knows no such name, "No
// IPv4 address for host '<name>'" when it knows none of IPv4 for it, or the
// resolver's own text. An empty name is no host, on both systems.
uint32_t ResolveHost(const std::string& name);

class TUdpSocket {
public:
    TUdpSocket() = default;
    ~TUdpSocket() { Close(); }
    TUdpSocket(TUdpSocket&& other) noexcept;
    TUdpSocket& operator=(TUdpSocket&& other) noexcept;
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds a new socket to `address` (0: every local address) and `port`
    // (0: one the system chooses), closing the one held before.
    void Bind(uint32_t address, uint16_t port);
    void Close();
    bool IsOpen() const { return m_Native != kNoSocket; }
    // For the board loop's watch; kNoSocket while closed.
    TNativeSocket Native() const { return m_Native; }
    // The address and port bound (the port the system chose for 0).
    TEndpoint Local() const;

    // Takes the next waiting datagram into `buffer`: its length (a longer
    // datagram arrives cut to the buffer), or -1 when none waits. With `ends`
    // it also reads the datagram's ends into it.
    long Receive(std::span<uint8_t> buffer, TDatagramEnds* ends = nullptr);

    // Sends one datagram to `to`. While the send buffer is full it waits for
    // room and tries again, for at most `waitMs` in all; then it fails with
    // "Send buffer still full after <waitMs> ms".
    void SendTo(std::span<const uint8_t> bytes, TEndpoint to, int waitMs);

    // The local address the system sends from towards `to` (a routing
    // look-up; nothing is sent); 0 when it has no route.
    static uint32_t SourceAddressTowards(uint32_t to);

private:
    TNativeSocket m_Native = kNoSocket;
    uint16_t m_nPort = 0; // bound, kept: a datagram's ends need it each time
};

} // namespace net
