// The reply socket's send: a full send buffer delays a datagram, it does not lose it.
#include "ReplySocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::span<const uint8_t> Text(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A connected datagram pair whose sending side is full: the next send would block.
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
    EXPECT_EQ(SendDatagramWaiting(pair[0], Text("reply"), nullptr, 0, 10000), 0);
    host.join();
    const std::vector<std::string> rest = Received();
    ASSERT_EQ(rest.size(), static_cast<size_t>(queued));
    EXPECT_EQ(rest.back(), "reply");
}

TEST_F(FullSocket, SendFailsOnlyAfterTheBound) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendDatagramWaiting(pair[0], Text("reply"), nullptr, 0, 100), EAGAIN);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(Received().size(), static_cast<size_t>(queued));
}

TEST(ReplySocket, OtherFailuresAreReportedAtOnce) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    // Not connected and no address given: nowhere to send.
    EXPECT_EQ(SendDatagramWaiting(fd, Text("x"), nullptr, 0, 10000), EDESTADDRREQ);
    ::close(fd);
}
