// What the network benchmarks share: a host's UDP sockets on 127.0.0.1 and
// the percentile of a set of round trips.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A UDP socket bound to 127.0.0.1:port (0: a port the system chooses).
inline int UdpSocket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    return fd;
}

inline uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// A loopback port nobody uses right now.
inline uint16_t FreePort() {
    const int fd = UdpSocket(0);
    const uint16_t port = LocalPort(fd);
    ::close(fd);
    return port;
}

inline void SendTo(int fd, const uint8_t* data, size_t size, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// One datagram, or -1 after `ms` without one.
inline ssize_t Receive(int fd, uint8_t* buf, size_t size, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    return ::recv(fd, buf, size, 0);
}

// One datagram, or -1 after `ms` without one, looked for without sleeping:
// the caller stays awake between a request and its answer, so a round trip
// it times holds no wake-up of its own (on a virtual machine, waking a
// sleeping CPU costs tens to hundreds of microseconds).
inline ssize_t ReceiveAwake(int fd, uint8_t* buf, size_t size, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) return -1;
    }
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

} // namespace bench
