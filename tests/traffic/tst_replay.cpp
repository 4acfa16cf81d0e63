// pinvale-host replay against the real TestPinvale: a recorded session
// replays clean against the same simulator, and a changed, a late-talking or
// (with --timing) a slow one is caught; and the replay's pace on odd time
// stamps and its settle time.
#include "HeadlessQt.h"
#include "PcapFile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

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
    QString file = QtPath(dir, "session.pcap");

    // Records a session of every request kind, malformed ones included.
    void RecordSession() {
        Launch({"--record", file.toStdString()});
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
            ASSERT_FALSE(Exchange(r).isEmpty()) << board::HexText(View(r));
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
        Launch(StdArgs(boardArgs));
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
    for (const QStringList& pace :
         {QStringList{"--as-fast"}, QStringList{"--speed", "4"}, QStringList{}}) {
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

// Event_Default.psu answers each output change with a DI report 50 ms later.
// A plain board's recording ends just after an output change; replayed, the
// report comes within the settle time after the request that changed the
// output (--as-fast) or after the last one (paced), and is extra.
TEST_F(Replay, LateMessagesAreCaught) {
    Launch({"--record", file.toStdString()});
    ASSERT_EQ(Exchange(Bytes({0x04, 0, 1, 0, 1})), Bytes({0x05, 0, 2, 0, 0, 0})); // EventNotify on
    ASSERT_EQ(Exchange(Bytes({0x24, 0, 3, 0, 1, 1, 1})), // WriteDOBit: output 9 on
              Bytes({0x25, 0, 4, 0, 0, 0, 1, 1}));
    ASSERT_EQ(Exchange(Bytes({0x02, 0, 0, 0})), Bytes({0x03, 0, 2, 0, 0, 0})); // KeepConnection
    Command("quit");
    Finish();
    const struct {
        QStringList pace;
        const char* at;
    } cases[] = {
        {{"--as-fast"}, "difference at request 2 (+"},
        {{}, "difference at request 3 (+"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(qPrintable(k.pace.join(' ')));
        QString output;
        EXPECT_EQ(RunReplay({"--script", KIT_EVENT_DEFAULT_PSU}, k.pace, output), 1)
            << qPrintable(output);
        const QRegularExpression extra(
            QRegularExpression::escape(k.at) + "[^\n]*\n[^\n]*\n" +
            QRegularExpression::escape("  expected:   (nothing)\n"
                                       "  got:        11 00 05 00 00 00 01 01 02 \n"));
        EXPECT_TRUE(output.contains(extra)) << qPrintable(output);
        EXPECT_TRUE(output.endsWith("replay: 3 requests, 1 difference\n")) << qPrintable(output);
    }
}

// A delay fault holds every board message back 300 ms: the same messages, so
// only a replay that compares timing fails. The plain board stays within it.
TEST_F(Replay, TimingIsComparedWhenAsked) {
    RecordSession();
    const QStringList delayed = {"--fault", "delay ms=300 dir=out"};
    const struct {
        const char* name;
        QStringList board, args;
        int status;
        const char* ends;
    } cases[] = {
        {"delayed, --as-fast", delayed, {"--as-fast"}, 0, "13 requests, 0 differences\n"},
        {"delayed, paced", delayed, {}, 0, "13 requests, 0 differences\n"},
        {"delayed, --as-fast --timing 100", delayed, {"--as-fast", "--timing", "100"}, 1,
         "13 requests, 10 differences\n"},
        {"delayed, paced --timing 100", delayed, {"--timing", "100"}, 1,
         "13 requests, 10 differences\n"},
        {"plain, --as-fast --timing 100", {}, {"--as-fast", "--timing", "100"}, 0,
         "13 requests, 0 differences\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QString output;
        EXPECT_EQ(RunReplay(k.board, k.args, output), k.status) << qPrintable(output);
        EXPECT_TRUE(output.endsWith(k.ends)) << qPrintable(output);
        if (k.status != 0) {
            // Each reply is the recorded one, later by the fault's 300 ms.
            EXPECT_TRUE(output.contains("difference at request 1 (+0.000 s): A0 00 00 00 \n"
                                        "              VersionInfo\n"
                                        "  expected:   A1 00 33 00"))
                << qPrintable(output);
            static const QRegularExpression late(
                "\n              0\\.(\\d{3}) s after the request\n"
                "  got:        A1 00 33 00[^\n]*\n[^\n]*\n"
                "              0\\.(\\d{3}) s after the request: "
                "later than recorded by more than --timing 100 ms\n");
            const QRegularExpressionMatch m = late.match(output);
            ASSERT_TRUE(m.hasMatch()) << qPrintable(output);
            EXPECT_LT(m.captured(1).toInt(), 100);
            EXPECT_GE(m.captured(2).toInt(), 290);
        }
    }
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
    const QString notCapture = QtPath(dir, "text.pcap");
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
        {{"replay", "a.pcap", "--settle", "-1"}, 2, "--settle takes milliseconds (0 to 3600000)"},
        {{"replay", "a.pcap", "--settle", "0.5s"}, 2, "--settle takes milliseconds (0 to 3600000)"},
        {{"replay", "a.pcap", "--settle", "3600001"}, 2, "--settle takes milliseconds (0 to"},
        {{"replay", "a.pcap", "--timing", "soon"}, 2, "--timing takes milliseconds (0 to 3600000)"},
        {{"replay", QtPath(dir, "missing.pcap")}, 1, "cannot read"},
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

struct TRecorded {
    int64_t timeNs;
    QByteArray payload;
    bool fromBoard = false;
};

// A capture on 127.0.0.1: the host's requests from port 40000 to `boardPort`
// and the board's messages back to 40000.
void WriteCapture(const QString& path, const QList<TRecorded>& datagrams, quint16 boardPort) {
    traffic::TPcapWriter w;
    w.Open(Path(path));
    for (const TRecorded& d : datagrams) {
        const traffic::TEnds ends = d.fromBoard
                                        ? traffic::TEnds{0x7F000001, boardPort, 0x7F000001, 40000}
                                        : traffic::TEnds{0x7F000001, 40000, 0x7F000001, boardPort};
        const timespec at{static_cast<time_t>(d.timeNs / 1000000000),
                          static_cast<long>(d.timeNs % 1000000000)};
        ASSERT_TRUE(w.Write(ends, View(d.payload), at));
    }
    w.Close();
}

// A capture of KeepConnection requests alone to `boardPort`, stamped `timesNs`.
void WriteRequests(const QString& path, const QList<int64_t>& timesNs, quint16 boardPort) {
    QList<TRecorded> requests;
    for (const int64_t t : timesNs)
        requests.append({t, Bytes({2, 0, 0, 0})});
    WriteCapture(path, requests, boardPort);
}

constexpr int64_t kS = 1000000000;
constexpr int64_t kMs = 1000000;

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

// The settle time's default is three times the recording's longest reply:
// here 300 ms after the one request, so 900 ms. The test's own board answers
// 600 ms after the request; --wait 0 leaves the settle time as the only wait.
TEST(ReplaySettle, TheDefaultFollowsTheLongestRecordedReply) {
    const int64_t t = 1700000000 * kS;
    const QByteArray reply = ToByteArray(board::BuildMessage(board::code::KeepConnectionReply));
    const struct {
        const char* name;
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {"the default, 900 ms", {}, 0, "replay: 1 requests, 0 differences\n"},
        {"--as-fast alike", {"--as-fast"}, 0, "replay: 1 requests, 0 differences\n"},
        {"--settle 300", {"--settle", "300"}, 1,
         "  got:        (nothing)\nreplay: 1 requests, 1 difference\n"},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath("slow.pcap");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QUdpSocket board;
        ASSERT_TRUE(board.bind(QHostAddress::LocalHost, 0));
        WriteCapture(file, {{t, Bytes({2, 0, 0, 0})}, {t + 300 * kMs, reply, true}},
                     board.localPort());
        const quint16 listen = FreePort();
        const QStringList args{"replay", file, "--listen", QString::number(listen), "--wait", "0"};
        QProcess replay;
        replay.start(HostToolPath(), args + k.args);
        ASSERT_TRUE(replay.waitForStarted());
        ASSERT_TRUE(board.waitForReadyRead(10000));
        board.receiveDatagram();
        QThread::msleep(600);
        board.writeDatagram(reply, QHostAddress::LocalHost, listen);
        ASSERT_TRUE(replay.waitForFinished(10000));
        const QString output =
            QString::fromUtf8(replay.readAllStandardOutput() + replay.readAllStandardError());
        EXPECT_EQ(replay.exitCode(), k.status) << qPrintable(output);
        EXPECT_TRUE(output.endsWith(k.says)) << qPrintable(output);
    }
}
