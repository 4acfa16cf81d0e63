// TUdpSocket's send wait on a socket whose send buffer is really full: a
// full buffer delays a datagram, it does not lose it. A UDP socket on
// loopback never fills (each datagram leaves its buffer as it is sent), so
// the wait runs on a connected Unix datagram pair that does.
#include "UdpSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class FullSocket : public ::testing::Test {
protected:
    int pair[2] = {-1, -1};
    int queued = 0;

    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
        while (::send(pair[0], "x", 1, 0) == 1)
            ++queued;
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    }
    void TearDown() override {
        ::close(pair[0]);
        ::close(pair[1]);
    }
    // Sends "reply" as TUdpSocket::SendTo does, waiting at most `waitMs`.
    void SendReply(int waitMs) {
        net::sys::SendWaiting(
            [this] {
                if (::send(pair[0], "reply", 5, 0) == 5) return true;
                EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
                return false;
            },
            [this](int ms) {
                pollfd p{pair[0], POLLOUT, 0};
                ::poll(&p, 1, ms);
            },
            waitMs);
    }
    // Everything waiting at the receiving side, in order.
    std::vector<std::string> Received() {
        std::vector<std::string> all;
        char b[64];
        for (ssize_t n; (n = ::recv(pair[1], b, sizeof b, 0)) > 0;)
            all.emplace_back(b, static_cast<size_t>(n));
        return all;
    }
};

} // namespace

TEST_F(FullSocket, SendWaitsUntilThereIsRoom) {
    std::thread host([this] { // reads one datagram a little later
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char b[8];
        ::recv(pair[1], b, sizeof b, 0);
    });
    EXPECT_NO_THROW(SendReply(10000));
    host.join();
    const std::vector<std::string> rest = Received();
    ASSERT_EQ(rest.size(), static_cast<size_t>(queued));
    EXPECT_EQ(rest.back(), "reply");
}

TEST_F(FullSocket, SendFailsOnlyAfterTheBound) {
    const auto start = std::chrono::steady_clock::now();
    try {
        SendReply(100);
        ADD_FAILURE() << "sent into a full buffer";
    } catch (const net::TSocketError& e) {
        EXPECT_STREQ(e.what(), "Send buffer still full after 100 ms");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(Received().size(), static_cast<size_t>(queued));
}
