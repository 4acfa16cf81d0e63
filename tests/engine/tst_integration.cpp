// The board over real UDP on 127.0.0.1: the device socket, the event loop and the timer.
#include "BoardFixture.h"

#include "DeviceSocket.h"
#include "Tick.h"

#include <algorithm>
#include <functional>

namespace {

class Integration : public EngineTest {
protected:
    net::TUdpSocket sender; // the host's sending side; replies must not come back here

    void SetUp() override {
        EngineTest::SetUp();
        sender.Bind(net::kLoopback, 0);
    }
    void Send(const TBytes& datagram) {
        sender.SendTo(datagram, {net::kLoopback, engine.BoundDevicePort()}, 1000);
    }
    // Sends a datagram to the device port and returns what reaches the host endpoint.
    TBytes Exchange(const TBytes& datagram, int ms = 2000) {
        Send(datagram);
        return hostSocket.Next(ms);
    }
    // Serves the event loop until the log holds `line`.
    bool WaitForLog(const std::string& line, int ms = 2000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!Contains(log, line) && std::chrono::steady_clock::now() < end)
            Serve(loop, 5);
        return Contains(log, line);
    }
    bool SenderGotNothing() {
        TBytes buffer(16);
        return sender.Receive(buffer) < 0;
    }
};

} // namespace

TEST_F(Integration, RepliesGoToTheHostEndpointNotTheSender) {
    Start();
    EXPECT_EQ(Exchange(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    EXPECT_TRUE(SenderGotNothing());
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
}

TEST_F(Integration, DatagramsAreHandledInArrivalOrder) {
    Start();
    for (int bit = 0; bit < 8; ++bit)
        Send(Bytes({0x24, 0, 3, 0, 1, bit, 1}));
    for (int bit = 0; bit < 8; ++bit)
        EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, bit}));
    EXPECT_EQ(engine.DOByte(1), 0xFF);
}

TEST_F(Integration, EventNotifyBringsDIReports) {
    Start();
    EXPECT_EQ(Exchange(Bytes({4, 0, 1, 0, 1})), Bytes({5, 0, 2, 0, 0, 0}));
    engine.WriteDI_Index(26, 1);
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 3, 1, 0x04}));
    EXPECT_EQ(Exchange(Bytes({0x10, 0, 2, 0, 2, 2})), Bytes({0x11, 0, 6, 0, 0, 0, 2, 2, 0, 0x04}));
}

TEST_F(Integration, SizeMismatchAndUnknownCodeGetNoReply) {
    Start();
    EXPECT_TRUE(Exchange(Bytes({2, 0, 2, 0, 0, 0, 0}), 200).empty());
    EXPECT_TRUE(WaitForLog("Size Mismatch (6:7): 02 00 02 00 00 00 00 "));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(Exchange(Bytes({0x77, 0, 0, 0}), 200).empty());
    EXPECT_TRUE(WaitForLog("<< 77 00 00 00 "));
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
}

TEST_F(Integration, OversizedDatagramIsCutToTheReceiveBuffer) {
    Start();
    TBytes big = board::BuildDatagram(0x22, std::vector<uint8_t>(9000, 1));
    big[2] = big[3] = 0xFF; // claims the largest payload
    Send(big);
    EXPECT_TRUE(hostSocket.Silent(300));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].rfind("Size Mismatch (65539:8192): 22 00 FF FF ", 0), 0u)
        << log[1].substr(0, 60);
}

TEST_F(Integration, TheTimerNoticesLinkLoss) {
    Start();
    EXPECT_FALSE(Exchange(Bytes({2, 0, 0, 0})).empty());
    tick += 4000; // the real timer's next check judges second 4 of its grid
    EXPECT_EQ(hostSocket.Next(5000), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(states.back(), lsDisconnected);
    EXPECT_FALSE(engine.Connected());
}

TEST_F(Integration, SilentHostIsGreetedEveryFourSecondsNeverThree) {
    engine.SetClock(os::GetTickCount);
    using Clock = std::chrono::steady_clock;
    const auto sinceStart = Clock::now(); // before the engine reads its first tick
    const auto elapsedMs = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - sinceStart).count();
    };
    Start();
    // A busy machine only delays a check, so greeting n arrives no earlier than
    // 4n s after Start (less 1 ms of tick rounding); waiting is bounded.
    std::vector<double> arrivals;
    while (arrivals.size() < 3 && elapsedMs() < 20000) {
        const TBytes d = hostSocket.Next(500);
        if (d.empty()) continue;
        EXPECT_EQ(d, Bytes({1, 0, 0, 0}));
        arrivals.push_back(elapsedMs());
    }
    ASSERT_GE(arrivals.size(), 2u) << "the link check stopped greeting";
    for (size_t n = 1; n <= arrivals.size(); ++n)
        EXPECT_GT(arrivals[n - 1], 4000.0 * static_cast<double>(n) - 1.0) << "greeting " << n;
}

TEST_F(Integration, OtherWorkRunsBetweenBatchesOfAFlood) {
    Start();
    // Queued before the board reads any: the flood a busy host leaves waiting.
    const int flood = 4 * TDeviceSocket::kBatch;
    std::vector<TBytes> sent;
    for (int i = 0; i < flood; ++i) {
        sent.push_back(Bytes({0x77, i, 0, 0})); // unknown codes: logged, never answered
        Send(sent.back());
    }
    // Work that keeps asking for another turn, as the link check and the
    // operator's commands do; it notes how far the flood had got each time.
    const auto handled = [&] { return static_cast<int>(log.size()); };
    std::vector<int> handledWhenRun;
    std::vector<loop::TTimer> turns;
    std::function<void()> other = [&] {
        handledWhenRun.push_back(handled());
        if (handled() < flood) turns.push_back(loop.StartTimer(0, other, false));
    };
    turns.push_back(loop.StartTimer(0, other, false));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (handled() < flood && std::chrono::steady_clock::now() < end)
        Serve(loop, 5);
    ASSERT_EQ(handled(), flood);
    const auto midway = std::count_if(handledWhenRun.begin(), handledWhenRun.end(),
                                      [&](int n) { return n > 0 && n < flood; });
    EXPECT_GE(midway, 2) << "other work waited for the whole flood";
    for (int i = 0; i < flood; ++i) // still one at a time, in arrival order
        EXPECT_EQ(log[i], "<< " + board::HexText(sent[i])) << i;
}
