// The engine's sockets on real UDP on 127.0.0.1: the reply socket's sends and
// their ends, the device socket's batches and a receive that fails.
#include "DeviceSocket.h"
#include "ReplySocket.h"

#include "BoardLoop_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

std::span<const uint8_t> Text(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The host's end on 127.0.0.1, and a receive that waits a little for a
// datagram on its way (loopback delivers at once, but not in the same call).
struct THost {
    net::TUdpSocket socket;
    THost() { socket.Bind(net::kLoopback, 0); }
    uint16_t Port() const { return socket.Local().port; }
    std::string Next(net::TDatagramEnds* ends = nullptr) {
        Bytes buffer(64);
        for (int i = 0; i < 2000; ++i) {
            const long n = socket.Receive(buffer, ends);
            if (n >= 0) return std::string(buffer.begin(), buffer.begin() + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "(nothing)";
    }
};

// Waits until a datagram sent to 127.0.0.1 has surely arrived.
void LetArrive() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST(ReplySocket, SendsOpeningOnDemandAndKnowsTheEnds) {
    THost host;
    TReplySocket reply;
    EXPECT_FALSE(reply.IsOpen());
    reply.SendTo(Text("reply"), net::kLoopback, host.Port()); // a closed socket opens first
    EXPECT_TRUE(reply.IsOpen());
    net::TDatagramEnds got;
    EXPECT_EQ(host.Next(&got), "reply");
    const TDatagramEnds ends = reply.EndsTo(net::kLoopback, host.Port());
    EXPECT_EQ(ends.fromAddress, net::kLoopback);
    EXPECT_EQ(ends.fromPort, got.fromPort);
    EXPECT_EQ(ends.toAddress, net::kLoopback);
    EXPECT_EQ(ends.toPort, host.Port());
    reply.Close();
    EXPECT_FALSE(reply.IsOpen());
    reply.SendTo(Text("again"), net::kLoopback, host.Port());
    EXPECT_EQ(host.Next(), "again");
}

TEST(ReplySocket, OtherFailuresAreReportedAtOnceWithTheSystemsText) {
    THost host;
    TReplySocket reply;
    reply.Open();
    const auto start = std::chrono::steady_clock::now();
    try {
        reply.SendTo(Text("x"), net::kLoopback, 0); // no datagram goes to port 0
        ADD_FAILURE() << "sent to port 0";
    } catch (const std::runtime_error& e) {
        EXPECT_GT(std::string(e.what()).size(), 5u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Send buffer"), std::string::npos) << e.what();
    }
    // Not after the send wait: it is for a full buffer alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(TReplySocket::kSendWaitMs / 2));
}

class DeviceSocketTest : public ::testing::Test {
protected:
    loop::TFakeLoop loop;
    TDeviceSocket device{loop};
    std::vector<std::string> got, errors;

    void SetUp() override {
        device.OnDatagram = [this](std::span<const uint8_t> d) {
            got.emplace_back(d.begin(), d.end());
        };
        device.OnError = [this](const std::string& text) { errors.push_back(text); };
        device.Bind(0);
    }
    void SendToDevice(net::TUdpSocket& from, std::string_view text) {
        from.SendTo(Text(text), {net::kLoopback, device.LocalPort()}, 1000);
    }
};

TEST_F(DeviceSocketTest, HandlesABatchAtAWakeUpAndTheRestAtTheNext) {
    ASSERT_TRUE(loop.Watching(device.Native()));
    net::TUdpSocket host;
    host.Bind(net::kLoopback, 0);
    for (int i = 0; i < TDeviceSocket::kBatch + 2; ++i)
        SendToDevice(host, std::to_string(i));
    LetArrive();
    ASSERT_TRUE(loop.Readable(device.Native()));
    ASSERT_EQ(got.size(), static_cast<size_t>(TDeviceSocket::kBatch));
    EXPECT_EQ(got.front(), "0");
    ASSERT_TRUE(loop.Readable(device.Native()));
    ASSERT_EQ(got.size(), static_cast<size_t>(TDeviceSocket::kBatch + 2));
    EXPECT_EQ(got.back(), std::to_string(TDeviceSocket::kBatch + 1));
    EXPECT_TRUE(errors.empty());
    const net::TNativeSocket was = device.Native();
    device.Close();
    EXPECT_FALSE(loop.Watching(was));
    EXPECT_FALSE(device.IsOpen());
}

#if defined(__linux__)
// A port unreachable that the system reports on the socket (IP_RECVERR): the
// next receive fails. The batch ends there, the failure is reported, and the
// datagram behind it comes at the next wake-up.
TEST_F(DeviceSocketTest, AFailedReceiveEndsTheBatchAndIsReported) {
    const int fd = static_cast<int>(device.Native());
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    net::TUdpSocket gone;
    gone.Bind(net::kLoopback, 0);
    sockaddr_in nobody{};
    nobody.sin_family = AF_INET;
    nobody.sin_addr.s_addr = htonl(net::kLoopback);
    nobody.sin_port = htons(gone.Local().port);
    gone.Close();
    ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody),
              1);
    net::TUdpSocket host;
    host.Bind(net::kLoopback, 0);
    LetArrive(); // the port unreachable
    SendToDevice(host, "after");
    LetArrive();
    EXPECT_TRUE(loop.Readable(device.Native()));
    EXPECT_EQ(errors, std::vector<std::string>{"Connection refused"});
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(loop.Readable(device.Native()));
    EXPECT_EQ(got, std::vector<std::string>{"after"});
    EXPECT_EQ(errors.size(), 1u);
}
#endif
