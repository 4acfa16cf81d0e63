#include "DeviceSocket.h"

#include "BoardProtocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

int BindUdpSocket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(error));
    }
    return fd;
}

void TDeviceSocket::Bind(uint16_t port) {
    Close();
    const int fd = BindUdpSocket(port);
    m_Fd = fd;
    // The local address each datagram came to, for a recording.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    m_nBoundPort = LocalPort();
    m_Buffer.resize(board::kReceiveBuffer);
    m_Watch = m_Loop.WatchReadable(fd, [this] { Drain(); });
}

void TDeviceSocket::Close() {
    m_Watch.Reset();
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
}

uint16_t TDeviceSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (m_Fd < 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    return ntohs(a.sin_port);
}

// The loop never calls it again from a nested loop inside a handler (a modal
// box): this drain picks the rest up.
void TDeviceSocket::Drain() {
    // The handler could close the socket: check the descriptor on every turn.
    for (int handled = 0; handled < kBatch && m_Fd >= 0; ++handled) {
        const ssize_t n = ReceiveOne();
        if (n < 0) break; // EAGAIN: the queue is empty (other errors: try at the next wake)
        if (OnDatagram)
            OnDatagram(std::span<const uint8_t>(m_Buffer.data(), static_cast<size_t>(n)));
    }
    // Level-triggered: with datagrams still waiting the watch runs again on
    // the loop's next pass, after whatever else is due.
}

ssize_t TDeviceSocket::ReceiveOne() {
    if (!m_bWantEnds) return ::recv(m_Fd, m_Buffer.data(), static_cast<size_t>(m_Buffer.size()), 0);
    sockaddr_in from{};
    iovec io{m_Buffer.data(), static_cast<size_t>(m_Buffer.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_Fd, &msg, 0);
    if (n < 0) return n;
    m_LastEnds = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), 0, m_nBoundPort};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            m_LastEnds.toAddress = ntohl(info.ipi_addr.s_addr);
        }
    return n;
}
