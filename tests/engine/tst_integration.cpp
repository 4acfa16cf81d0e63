// The board over real UDP on 127.0.0.1: the device socket, the event loop and the timer.
#include "EngineFixture.h"

#include "DeviceSocket.h"
#include "Tick.h"

#include <QTimer>

namespace {

class Integration : public EngineTest {
protected:
    QUdpSocket sender; // the host's sending side; replies must not come back here

    void SetUp() override {
        EngineTest::SetUp();
        sender.bind(QHostAddress::LocalHost, 0);
    }
    // Sends a datagram to the device port and returns what reaches the host endpoint.
    QByteArray Exchange(const QByteArray& datagram, int ms = 2000) {
        sender.writeDatagram(datagram, QHostAddress::LocalHost, engine.BoundDevicePort());
        return hostSocket.Next(ms);
    }
    // Serves the event loop until the log holds `line`.
    bool WaitForLog(const QString& line, int ms = 2000) {
        QElapsedTimer t;
        t.start();
        while (!log.contains(line) && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return log.contains(line);
    }
};

} // namespace

TEST_F(Integration, RepliesGoToTheHostEndpointNotTheSender) {
    Start();
    EXPECT_EQ(Exchange(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    EXPECT_FALSE(sender.hasPendingDatagrams());
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
}

TEST_F(Integration, DatagramsAreHandledInArrivalOrder) {
    Start();
    for (int bit = 0; bit < 8; ++bit)
        sender.writeDatagram(Bytes({0x24, 0, 3, 0, 1, bit, 1}), QHostAddress::LocalHost,
                             engine.BoundDevicePort());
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
    EXPECT_TRUE(Exchange(Bytes({2, 0, 2, 0, 0, 0, 0}), 200).isEmpty());
    EXPECT_TRUE(WaitForLog("Size Mismatch (6:7): 02 00 02 00 00 00 00 "));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(Exchange(Bytes({0x77, 0, 0, 0}), 200).isEmpty());
    EXPECT_TRUE(WaitForLog("<< 77 00 00 00 "));
    EXPECT_EQ(states, std::vector<TLinkState>{lsConnected});
}

TEST_F(Integration, OversizedDatagramIsCutToTheReceiveBuffer) {
    Start();
    QByteArray big = ToByteArray(board::BuildDatagram(0x22, std::vector<uint8_t>(9000, 1)));
    big[2] = big[3] = '\xFF'; // claims the largest payload
    sender.writeDatagram(big, QHostAddress::LocalHost, engine.BoundDevicePort());
    EXPECT_TRUE(hostSocket.Silent(300));
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith("Size Mismatch (65539:8192): 22 00 FF FF "))
        << qPrintable(log[1].left(60));
}

TEST_F(Integration, TheTimerNoticesLinkLoss) {
    Start();
    EXPECT_FALSE(Exchange(Bytes({2, 0, 0, 0})).isEmpty());
    tick += 4000; // the real timer's next check judges second 4 of its grid
    EXPECT_EQ(hostSocket.Next(5000), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(states.back(), lsDisconnected);
    EXPECT_FALSE(engine.Connected());
}

TEST_F(Integration, SilentHostIsGreetedEveryFourSecondsNeverThree) {
    engine.SetClock(os::GetTickCount);
    QElapsedTimer sinceStart; // started before the engine reads its first tick
    sinceStart.start();
    Start();
    // A busy machine only delays a check, so greeting n arrives no earlier than
    // 4n s after Start (less 1 ms of tick rounding); waiting is bounded.
    std::vector<double> arrivals;
    while (arrivals.size() < 3 && sinceStart.elapsed() < 20000) {
        const QByteArray d = hostSocket.Next(500);
        if (d.isEmpty()) continue;
        EXPECT_EQ(d, Bytes({1, 0, 0, 0}));
        arrivals.push_back(static_cast<double>(sinceStart.nsecsElapsed()) / 1e6);
    }
    ASSERT_GE(arrivals.size(), 2u) << "the link check stopped greeting";
    for (size_t n = 1; n <= arrivals.size(); ++n)
        EXPECT_GT(arrivals[n - 1], 4000.0 * static_cast<double>(n) - 1.0) << "greeting " << n;
}

TEST_F(Integration, OtherWorkRunsBetweenBatchesOfAFlood) {
    Start();
    // Queued before the board reads any: the flood a busy host leaves waiting.
    const int flood = 4 * TDeviceSocket::kBatch;
    QList<QByteArray> sent;
    for (int i = 0; i < flood; ++i) {
        sent << Bytes({0x77, i, 0, 0}); // unknown codes: logged, never answered
        sender.writeDatagram(sent.last(), QHostAddress::LocalHost, engine.BoundDevicePort());
    }
    // Work that keeps asking for another turn, as the link check and the
    // operator's commands do; it notes how far the flood had got each time.
    std::vector<qsizetype> handledWhenRun;
    std::function<void()> other = [&] {
        handledWhenRun.push_back(log.size());
        if (log.size() < flood) QTimer::singleShot(0, other);
    };
    QTimer::singleShot(0, other);
    QElapsedTimer t;
    t.start();
    while (log.size() < flood && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(log.size(), flood);
    const auto midway = std::count_if(handledWhenRun.begin(), handledWhenRun.end(),
                                      [&](qsizetype n) { return n > 0 && n < flood; });
    EXPECT_GE(midway, 2) << "other work waited for the whole flood";
    for (int i = 0; i < flood; ++i) // still one at a time, in arrival order
        EXPECT_EQ(log[i], QString::fromStdString("<< " + board::HexText(View(sent[i])))) << i;
}
