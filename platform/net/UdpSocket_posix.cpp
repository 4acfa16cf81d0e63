// TUdpSocket on POSIX sockets: a non-blocking descriptor closed on exec.
#include "UdpSystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

bool StartSockets() {
    return true;
}

bool ParseDotted(const std::string& text, uint32_t& address) {
    in_addr dotted{};
    // inet_pton takes only the full four-part form, so "127.1" is refused; `address` is written on
    // success alone.
    if (::inet_pton(AF_INET, text.c_str(), &dotted) != 1) return false;
    address = ntohl(dotted.s_addr);
    return true;
}

namespace sys {

bool ResolveOne(const std::string& name, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error == EAI_NONAME || error == EAI_NODATA || error == EAI_ADDRFAMILY)
        throw TSocketError(0, "Host not found");
    // getaddrinfo returns codes of its own, not errno values, so the text comes from gai_strerror
    // and Fail is not used.
    if (error != 0) throw TSocketError(0, ::gai_strerror(error));
    const bool any = found != nullptr;
    if (any) address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return any;
}

namespace {

int Fd(TNativeSocket s) {
    return static_cast<int>(s);
}

// Both fields go from host to network byte order. Address 0 becomes the any-address, and port 0
// lets bind choose one.
sockaddr_in Address(TEndpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

} // namespace

TNativeSocket OpenBound(uint32_t address, uint16_t port) {
    // Both flags are set at creation, so a program started from another thread in between cannot
    // inherit the descriptor.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(errno);
    const sockaddr_in a = Address({address, port});
    const int on = 1;
    // IP_PKTINFO makes recvmsg report each datagram's destination, which getsockname cannot tell
    // for a socket bound to address 0.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        ::close(fd);
        Fail(error);
    }
    return fd;
}

void Close(TNativeSocket s) {
    ::close(Fd(s));
}

TEndpoint LocalOf(TNativeSocket s) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// Returns 0 for an empty datagram, which is a real one, unlike -1. A 1500-byte datagram read into
// 512 bytes returns 512, and the rest is dropped.
long ReceiveOne(TNativeSocket s, std::span<uint8_t> buffer, TDatagramEnds* ends) {
    for (;;) {
        ssize_t n = 0;
        if (!ends) {
            n = ::recv(Fd(s), buffer.data(), buffer.size(), 0);
        } else {
            sockaddr_in from{};
            iovec io{buffer.data(), buffer.size()};
            // Room for one in_pktinfo with its header and padding; with less, the system would cut
            // the record and toAddress could not be read.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            n = ::recvmsg(Fd(s), &msg, 0);
            if (n >= 0) {
                *ends = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), 0, 0};
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        // CMSG_DATA need not be aligned for in_pktinfo, so the bytes are copied
                        // out.
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        ends->toAddress = ntohl(info.ipi_addr.s_addr);
                    }
            }
        }
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        Fail(errno);
    }
}

bool SendOnce(TNativeSocket s, std::span<const uint8_t> bytes, TEndpoint to) {
    const sockaddr_in a = Address(to);
    for (;;) {
        if (::sendto(Fd(s), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&a), sizeof a) >= 0)
            return true;
        if (errno == EINTR) continue;
        // ENOBUFS: the interface's queue is full, while the socket itself may
        // poll writable; only a short pause lets it drain.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return false;
        Fail(errno);
    }
}

// Room, a timeout and a signal all end the wait alike, since SendWaiting sends again and keeps the
// time itself.
void WaitWritable(TNativeSocket s, int ms) {
    pollfd p{Fd(s), POLLOUT, 0};
    if (::poll(&p, 1, ms) < 0 && errno != EINTR) Fail(errno);
}

uint32_t SourceOf(TNativeSocket s, uint32_t to) {
    const sockaddr_in a = Address({to, 9});
    // Connecting a datagram socket sends nothing: the system picks a route and with it the local
    // address that LocalOf reads. The socket stays connected to that peer, so it must not be one
    // in use for others.
    if (::connect(Fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 0;
    return LocalOf(s).address;
}

} // namespace sys

} // namespace net
