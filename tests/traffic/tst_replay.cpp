// pinvale-host replay against the real TestPinvale: a recorded session
// replays clean against the same simulator, and a changed one is caught; and
// the replay's pace on odd time stamps.
#include "HeadlessFixture.h"
#include "PcapFile.h"

namespace {

QString HostToolPath() {
#ifdef PINVALE_HOST_PATH
    return QStringLiteral(PINVALE_HOST_PATH);
#else
    return qEnvironmentVariable("KIT_BINARY_DIR") + QStringLiteral("/tools/pinvale-host/pinvale-host");
#endif
}

} // namespace

class Replay : public HeadlessTest {
protected:
    QString file = dir.filePath("session.pcap");

    // Records a session of every request kind, malformed ones included.
    void RecordSession() {
        Launch({"--record", file});
        const QList<QByteArray> requests = {
            Bytes({0xA0, 0, 0, 0}),                      // VersionInfo
            Bytes({0x04, 0, 1, 0, 1}),                   // EventNotify on
            Bytes({0x22, 0, 4, 0, 1, 2, 0x5A, 0xC3}),    // WriteDO bytes 1-2
            Bytes({0x12, 0, 2, 0, 0, 4}),                // ReadDO
            Bytes({0x24, 0, 3, 0, 3, 7, 1}),             // WriteDOBit
            Bytes({0x10, 0, 2, 0, 0, 8}),                // ReadDI
            Bytes({0x20, 0, 2, 0, 0, 16}),               // ClearDO
            Bytes({0x30, 0, 1, 0, 9}),                   // SetTimeout
            Bytes({0x02, 0, 0, 0}),                      // KeepConnection
        };
        for (const QByteArray& r : requests)
            ASSERT_FALSE(Exchange(r).isEmpty()) << qPrintable(board::HexText(r));
        Send(Bytes({0x77, 0, 0, 0}));          // unknown code: no answer
        Send(Bytes({0x10, 0, 5, 0, 0}));       // size mismatch
        Send(Bytes({0x10, 0, 2, 0, 15, 9}));   // beyond the images: refused
        EXPECT_EQ(Exchange(Bytes({0x12, 0, 2, 0, 1, 2})), Bytes({0x13, 0, 6, 0, 0, 0, 1, 2, 0, 0}));
        Command("quit");
        Finish();
    }

    // Runs pinvale-host replay against a fresh board started with `boardArgs`.
    int RunReplay(const QStringList& boardArgs, const QStringList& replayArgs, QString& output) {
        const quint16 hostPort = hostSocket.Port();
        Launch(boardArgs);
        hostSocket.socket.close(); // the replay listens on the recorded host port
        QProcess replay;
        replay.start(HostToolPath(), QStringList{"replay", file} + replayArgs);
        EXPECT_TRUE(replay.waitForFinished(30000));
        output = QString::fromUtf8(replay.readAllStandardOutput() + replay.readAllStandardError());
        Command("quit");
        Finish();
        hostSocket.socket.bind(QHostAddress::LocalHost, hostPort); // for the next board
        return replay.exitCode();
    }
};

TEST_F(Replay, ARecordedSessionReplaysClean) {
    RecordSession();
    for (const QStringList& pace : {QStringList{"--as-fast"}, QStringList{"--speed", "4"}}) {
        QString output;
        EXPECT_EQ(RunReplay({}, pace, output), 0) << qPrintable(output);
        EXPECT_TRUE(output.endsWith("replay: 13 requests, 0 differences\n")) << qPrintable(output);
    }
}

TEST_F(Replay, AChangedBoardIsCaught) {
    RecordSession();
    QString output;
    // Four boards instead of eight: VersionInfoReply is shorter and says 4.
    EXPECT_EQ(RunReplay({"--device-count", "4"}, {"--as-fast"}, output), 1) << qPrintable(output);
    EXPECT_TRUE(output.contains("difference at request 1 (+0.000 s): A0 00 00 00 \n"
                                "              VersionInfo\n"
                                "  expected:   A1 00 33 00"))
        << qPrintable(output);
    EXPECT_TRUE(output.contains("  got:        A1 00 23 00")) << qPrintable(output);
    EXPECT_TRUE(output.endsWith("replay: 13 requests, 1 difference\n")) << qPrintable(output);
}

TEST_F(Replay, ABoardThatDoesNotAnswerIsCaught) {
    RecordSession();
    hostSocket.socket.close(); // the replay listens on the recorded host port
    QProcess replay;           // and nothing on the board's port now
    replay.start(HostToolPath(), {"replay", file, "--as-fast", "--wait", "100"});
    ASSERT_TRUE(replay.waitForFinished(30000));
    const QString output = QString::fromUtf8(replay.readAllStandardOutput());
    EXPECT_EQ(replay.exitCode(), 1) << replay.readAllStandardError().toStdString();
    EXPECT_TRUE(output.contains("  got:        (nothing)\n")) << qPrintable(output);
    EXPECT_TRUE(output.endsWith("replay: 13 requests, 10 differences\n")) << qPrintable(output);
}

TEST_F(Replay, UsageAndFileErrors) {
    const QString notCapture = dir.filePath("text.pcap");
    QFile f(notCapture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a capture at all, but long enough");
    f.close();
    struct {
        QStringList args;
        int status;
        QByteArray says;
    } cases[] = {
        {{"replay"}, 2, "replay needs a capture file"},
        {{"replay", "a.pcap", "--speed", "0"}, 2, "--speed takes a factor above 0"},
        {{"replay", "a.pcap", "--speed", "2", "--as-fast"}, 2, "exclude each other"},
        {{"replay", "a.pcap", "--board", "nowhere"}, 2, "--board takes IP:PORT"},
        {{"replay", dir.filePath("missing.pcap")}, 1, "cannot read"},
        {{"replay", notCapture}, 1, ("cannot read " + notCapture + ": not a pcap capture file\n").toUtf8()},
    };
    for (const auto& k : cases) {
        QProcess p;
        p.start(HostToolPath(), k.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), k.status) << qPrintable(k.args.join(' '));
        EXPECT_TRUE(p.readAllStandardError().contains(k.says)) << qPrintable(k.args.join(' '));
    }
}

namespace {

// A capture of KeepConnection requests alone to `boardPort` on 127.0.0.1, stamped `timesNs`.
void WriteRequests(const QString& path, const QList<int64_t>& timesNs, quint16 boardPort) {
    traffic::TPcapWriter w;
    w.Open(path);
    for (const int64_t t : timesNs)
        ASSERT_TRUE(w.Write({0x7F000001, 40000, 0x7F000001, boardPort}, Bytes({2, 0, 0, 0}),
                            timespec{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)}));
    w.Close();
}

constexpr int64_t kS = 1000000000;

} // namespace

// The replay's pace on recorded time stamps that are far apart, go backwards
// or are plainly wrong. The "board" is a socket of the test's own that notes
// when each request came; none is answered, and none is expected.
TEST(ReplayPace, LongGapsAreAnnouncedOrRefusedAndBackwardsWaitsNothing) {
    const int64_t t = 1700000000 * kS;
    const struct {
        const char* name;
        QList<int64_t> times;
        QStringList args;
        int status;
        const char* says;
        int arrivals;          // requests the board got
        int lastGapMs[2];      // between the last two it got: at least, below
        int announced;         // "replay: waiting" lines
    } cases[] = {
        {"a stamp 136 years on", {1000 * kS, 4294967295 * kS, 1001 * kS}, {}, 1,
         "pinvale-host: request 2 would wait 4294966295.0 s after request 1 (a bad time stamp?), "
         "over the 3600 s limit: --max-gap SECONDS raises it, --as-fast ignores the time stamps\n",
         0, {0, 0}, 0},
        {"the same --as-fast", {1000 * kS, 4294967295 * kS, 1001 * kS}, {"--as-fast"}, 0,
         "replay: 3 requests, 0 differences\n", 3, {0, 1000}, 0},
        {"one stamp in 1970", {t, 0, t + kS / 2}, {}, 0, "replay: 3 requests, 0 differences\n", 3,
         {400, 1000}, 0},
        {"the clock set back an hour", {t, t - 3600 * kS, t - 3599 * kS}, {}, 0,
         "replay: 3 requests, 0 differences\n", 3, {900, 2000}, 0},
        {"a gap over --max-gap", {t, t + 2 * kS}, {"--max-gap", "1.5"}, 1,
         "pinvale-host: request 2 would wait 2.0 s after request 1 (a bad time stamp?), over the "
         "1.5 s limit",
         0, {0, 0}, 0},
        {"a long wait, announced", {t, t + 2 * kS, t + 13 * kS}, {"--speed", "2"}, 0,
         "replay: waiting 5.5 s for request 3 (as recorded, --speed 2)\n", 3, {5400, 7000}, 1},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath("requests.pcap");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QUdpSocket board;
        ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
        WriteRequests(file, k.times, board.localPort());
        QProcess replay;
        replay.start(HostToolPath(), QStringList{"replay", file} + k.args);
        ASSERT_TRUE(replay.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivedMs;
        const auto take = [&] {
            while (board.hasPendingDatagrams()) {
                board.receiveDatagram();
                arrivedMs << clock.elapsed();
            }
        };
        while (!replay.waitForFinished(5) && clock.elapsed() < 30000)
            take();
        take();
        if (replay.state() != QProcess::NotRunning) {
            replay.kill();
            replay.waitForFinished();
            ADD_FAILURE() << "still waiting after 30 s";
            continue;
        }
        const QString output =
            QString::fromUtf8(replay.readAllStandardOutput() + replay.readAllStandardError());
        EXPECT_EQ(replay.exitCode(), k.status) << qPrintable(output);
        EXPECT_TRUE(output.contains(k.says)) << qPrintable(output);
        EXPECT_EQ(output.count("replay: waiting"), k.announced) << qPrintable(output);
        if (k.status != 0) {
            EXPECT_FALSE(output.contains("replay: ")) << "refused before it began";
        }
        EXPECT_EQ(arrivedMs.size(), k.arrivals);
        if (k.arrivals >= 2 && arrivedMs.size() == k.arrivals) {
            const qint64 gap = arrivedMs.last() - arrivedMs[arrivedMs.size() - 2];
            EXPECT_GE(gap, k.lastGapMs[0]);
            EXPECT_LT(gap, k.lastGapMs[1]);
        }
    }
}
