/*
 * Puts one TCP client on two socket APIs: both halves of the #ifdef define the same few helpers,
 * and the TcpSocket methods are written once on top of them. Connect makes the socket
 * non-blocking, so sending and receiving return at once and the waiting is done in Wait, under the
 * caller's limit. m_handle is the only state: kNone means closed, anything else is a socket this
 * object owns and must close once.
 */
#include "rv/Socket.h"

#include "UdpSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

#include <algorithm>
#include <utility>

namespace rv::net {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kSendFlags = 0;

bool WouldBlock() {
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}

void CloseNative(Native s) {
    closesocket(s);
}

bool SetNonBlocking(Native s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// select, not WSAPoll: WSAPoll does not report a refused connection.
// 1 ready, 0 timed out, -1 failed (for a connect: refused).
int Wait(Native s, bool forWrite, int timeoutMs) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument and reports a refused connect in the third set, so that
    // set is checked before the count.
    const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed,
                         &limit);
    if (n < 0 || FD_ISSET(s, &failed)) return -1;
    return n > 0 ? 1 : 0;
}
#else
using Native = int;
// Without this flag, sending to a peer that has closed would raise SIGPIPE, which by default ends
// the process; with it send just fails.
constexpr int kSendFlags = MSG_NOSIGNAL;

bool WouldBlock() {
    // EINPROGRESS is how a non-blocking connect says it has started, so Connect can share this
    // test with send and recv.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR;
}

void CloseNative(Native s) {
    ::close(s);
}

bool SetNonBlocking(Native s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

// 1 ready (or hung up: the next call says which), 0 timed out, -1 failed.
int Wait(Native s, bool forWrite, int timeoutMs) {
    pollfd p{s, short(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}
#endif

// Waits for a connect in progress; true once it is established.
bool FinishConnect(Native s, int timeoutMs) {
    // Writable only means the attempt is over; SO_ERROR below tells whether it succeeded.
    if (Wait(s, true, timeoutMs) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return false;
    return error == 0;
}

} // namespace

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, kNone)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, kNone);
    }
    return *this;
}

bool TcpSocket::IsOpen() const {
    return m_handle != kNone;
}

bool TcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    if (!::net::StartSockets()) return false; // Winsock, once per process
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    // Addresses are tried in the resolver's order and the first to accept wins; timeoutMs starts
    // afresh for each.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const Native s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == Native(kNone)) continue;
#ifndef _WIN32
        ::fcntl(s, F_SETFD, FD_CLOEXEC); // a server started later must not inherit it
#endif
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        if (SetNonBlocking(s) &&
            (::connect(s, a->ai_addr, socklen_t(a->ai_addrlen)) == 0 ||
             (WouldBlock() && FinishConnect(s, timeoutMs)))) {
            // From here the object owns the socket, and the break skips the CloseNative that a
            // failed attempt gets.
            m_handle = Handle(s);
            break;
        }
        CloseNative(s);
    }
    freeaddrinfo(found);
    return IsOpen();
}

bool TcpSocket::SendAll(std::span<const uint8_t> bytes, int timeoutMs) {
    if (!IsOpen()) return false;
    const Native s = Native(m_handle);
    while (!bytes.empty()) {
        const auto n = ::send(s, reinterpret_cast<const char*>(bytes.data()),
                              int(std::min<size_t>(bytes.size(), 1 << 30)), kSendFlags);
        if (n > 0) {
            // send may take only part: of 10 bytes with 4 taken, the last 6 go round again.
            bytes = bytes.subspan(size_t(n));
            continue;
        }
        if (n < 0 && WouldBlock() && Wait(s, true, timeoutMs) == 1) continue;
        return false;
    }
    return true;
}

long TcpSocket::Receive(std::span<uint8_t> buffer, int timeoutMs) {
    if (!IsOpen()) return -1;
    const Native s = Native(m_handle);
    const int ready = Wait(s, false, timeoutMs);
    if (ready <= 0) return ready;
    const auto n = ::recv(s, reinterpret_cast<char*>(buffer.data()),
                          int(std::min<size_t>(buffer.size(), 1 << 30)), 0);
    if (n > 0) return long(n);
    // Readiness can be gone by the time recv runs; that counts as nothing received, not as a lost
    // connection.
    if (n < 0 && WouldBlock()) return 0;
    return -1; // 0: the peer closed
}

// Leaves m_handle alone, so the system cannot give its number to another socket while a reader
// still uses it.
void TcpSocket::Shutdown() {
    if (!IsOpen()) return;
#ifdef _WIN32
    ::shutdown(Native(m_handle), SD_BOTH);
#else
    ::shutdown(m_handle, SHUT_RDWR);
#endif
}

void TcpSocket::Close() {
    if (!IsOpen()) return;
    CloseNative(Native(m_handle));
    m_handle = kNone;
}

} // namespace rv::net
