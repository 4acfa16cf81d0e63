// TUdpSocket on Winsock: a non-blocking, non-inheritable SOCKET; the ends of
// a datagram read by WSARecvMsg.
#include "UdpSystem.h"

#define WIN32_LEAN_AND_MEAN
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace net {

// Started once per process and left started: sockets may be made from any
// thread at any time.
bool StartSockets() {
    // The language runs a static's initialiser once, with other threads waiting for it, so
    // WSAStartup is called a single time and its outcome, good or bad, is returned from then on.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool ParseDotted(const std::string& text, uint32_t& address) {
    in_addr dotted{};
    if (inet_pton(AF_INET, text.c_str(), &dotted) != 1) return false;
    address = ntohl(dotted.s_addr);
    return true;
}

namespace sys {

bool ResolveOne(const std::string& name, uint32_t& address) {
    // A name may be resolved before a socket is opened, and getaddrinfo fails until Winsock is
    // started.
    if (!StartSockets()) Fail(WSASYSNOTREADY);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error == EAI_NONAME || error == EAI_NODATA) throw TSocketError(0, "Host not found");
    // Winsock's resolver codes are ordinary Winsock error numbers, so Fail can take them.
    if (error != 0) Fail(error);
    const bool any = found != nullptr;
    // The hints ask for AF_INET only, so the cast holds; the address is copied out before the list
    // is freed.
    if (any) address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return any;
}

namespace {

// kNoSocket, which is -1, turns into INVALID_SOCKET here, as both have all bits set.
SOCKET Native(TNativeSocket s) {
    return static_cast<SOCKET>(s);
}

sockaddr_in Address(TEndpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

// WSARecvMsg is reached through its socket's provider, once per process.
LPFN_WSARECVMSG RecvMsg(SOCKET s) {
    // The first socket's look-up serves every later one. OpenBound makes it and fails on null, so
    // ReceiveOne can call the pointer without a test.
    static LPFN_WSARECVMSG found = [s] {
        GUID id = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG f = nullptr;
        DWORD size = 0;
        if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &f, sizeof f, &size,
                     nullptr, nullptr) != 0)
            return LPFN_WSARECVMSG(nullptr);
        return f;
    }();
    return found;
}

} // namespace

TNativeSocket OpenBound(uint32_t address, uint16_t port) {
    if (!StartSockets()) Fail(WSASYSNOTREADY);
    // Non-inheritance is set at creation, leaving no gap in which a process started by another
    // thread could take the handle.
    const SOCKET s =
        WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) Fail(WSAGetLastError());
    const sockaddr_in a = Address({address, port});
    u_long nonBlocking = 1;
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    const DWORD on = 1;
    // A failing step stops the chain, so no later step replaces the error it set.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        // A send's port unreachable must not fail the next receive.
        WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned,
                 nullptr, nullptr) != 0 ||
        bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        !RecvMsg(s)) {
        // Read before closesocket, which may replace it.
        const int error = WSAGetLastError();
        closesocket(s);
        Fail(error);
    }
    return static_cast<TNativeSocket>(s);
}

void Close(TNativeSocket s) {
    closesocket(Native(s));
}

TEndpoint LocalOf(TNativeSocket s) {
    sockaddr_in a{};
    int size = sizeof a;
    if (getsockname(Native(s), reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

long ReceiveOne(TNativeSocket s, std::span<uint8_t> buffer, TDatagramEnds* ends) {
    const SOCKET socket = Native(s);
    // Winsock fails a datagram longer than the buffer with WSAEMSGSIZE, having
    // filled the buffer with its start: it arrives cut, as on POSIX.
    const auto length = static_cast<ULONG>(buffer.size());
    if (!ends) {
        const int n =
            recv(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(length), 0);
        if (n >= 0) return n;
        const int error = WSAGetLastError();
        if (error == WSAEMSGSIZE) return static_cast<long>(length);
        if (error == WSAEWOULDBLOCK) return -1;
        Fail(error);
    }
    sockaddr_in from{};
    WSABUF data{length, reinterpret_cast<char*>(buffer.data())};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = {sizeof control, control};
    DWORD n = 0;
    // With no OVERLAPPED given, the call finishes at once on this non-blocking socket: 0 with the
    // length in n, or an error.
    if (RecvMsg(socket)(socket, &msg, &n, nullptr, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return -1;
        if (error != WSAEMSGSIZE) Fail(error);
        // A cut datagram still goes on to have its ends read: 1500 bytes into a 512-byte buffer
        // give n = 512.
        n = length;
    }
    *ends = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), 0, 0};
    // toAddress stays 0 if no IP_PKTINFO record comes. toPort stays 0 here, since the record holds
    // no port, and is the caller's to fill.
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            ends->toAddress = ntohl(info.ipi_addr.s_addr);
        }
    return static_cast<long>(n);
}

bool SendOnce(TNativeSocket s, std::span<const uint8_t> bytes, TEndpoint to) {
    const sockaddr_in a = Address(to);
    if (sendto(Native(s), reinterpret_cast<const char*>(bytes.data()),
               static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&a),
               sizeof a) != SOCKET_ERROR)
        return true;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAENOBUFS) return false;
    Fail(error);
}

void WaitWritable(TNativeSocket s, int ms) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Native(s), &writable);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores select's first argument. A timeout returns 0 and is no failure, as
    // SendWaiting tries again and checks its own deadline.
    if (select(0, nullptr, &writable, nullptr, &limit) == SOCKET_ERROR) Fail(WSAGetLastError());
}

uint32_t SourceOf(TNativeSocket s, uint32_t to) {
    const sockaddr_in a = Address({to, 9});
    // A datagram connect only fixes the peer and the local address, and LocalOf then reads the
    // latter. A failure, such as no route, gives 0.
    if (connect(Native(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 0;
    return LocalOf(s).address;
}

} // namespace sys

} // namespace net
