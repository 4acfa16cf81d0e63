#include "ReplySocket.h"

#include "DeviceSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

int SendDatagramWaiting(int fd, std::span<const uint8_t> bytes, const sockaddr* to,
                        socklen_t toSize, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const ssize_t n =
            ::sendto(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL, to, toSize);
        if (n >= 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        // ENOBUFS: the interface's queue is full, while the socket itself may
        // poll writable; only a short pause lets it drain.
        if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) return error;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return EAGAIN;
        // A socket may report writable only once much of its buffer is free,
        // while one datagram would fit sooner: the send is retried at least
        // every 10 ms.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10))) < 0 && errno != EINTR)
            return errno;
    }
}

void TReplySocket::Open() {
    Close();
    m_Fd = BindUdpSocket(0);
    sockaddr_in a{};
    socklen_t size = sizeof a;
    m_nPort =
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

void TReplySocket::Close() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
}

void TReplySocket::SendTo(std::span<const uint8_t> bytes, uint32_t address, uint16_t port) {
    if (m_Fd < 0) Open();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    const int error = SendDatagramWaiting(m_Fd, bytes, reinterpret_cast<const sockaddr*>(&to),
                                          sizeof to, kSendWaitMs);
    if (error == EAGAIN)
        throw std::runtime_error("Send buffer still full after " + std::to_string(kSendWaitMs) +
                                 " ms");
    if (error != 0) throw std::runtime_error(std::strerror(error));
}

namespace {
// The local address the system would send from towards `to`: a connected
// datagram socket's own address (connecting sends nothing).
uint32_t SourceAddressTowards(uint32_t to) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to);
    a.sin_port = htons(9);
    socklen_t size = sizeof a;
    uint32_t source = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        source = ntohl(a.sin_addr.s_addr);
    ::close(fd);
    return source;
}
} // namespace

TDatagramEnds TReplySocket::EndsTo(uint32_t address, uint16_t port) {
    if (m_SourceFor != address || m_Source == 0) {
        m_Source = SourceAddressTowards(address);
        m_SourceFor = address;
    }
    return {m_Source, m_nPort, address, port};
}
