// TestPinvale --headless as a test rig runs it: a real process, real sockets.
#include "EngineFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace {

// A path set at build time wins. Otherwise KIT_BINARY_DIR is read at run time; if it is unset the
// result is "/window/TestPinvale", and SetUp skips the test unless that file exists.
QString ProgramPath() {
#ifdef TESTPINVALE_PATH
    return QStringLiteral(TESTPINVALE_PATH);
#else
    return qEnvironmentVariable("KIT_BINARY_DIR") + QStringLiteral("/window/TestPinvale");
#endif
}

class Headless : public ::testing::Test {
protected:
    // Plays the host: its port goes to the board as --server-port, so greetings, reports and
    // replies all arrive here.
    THostSocket hostSocket;
    quint16 devicePort = FreePort();
    QProcess board;
    QByteArray out;

    void SetUp() override {
        if (!QFileInfo::exists(ProgramPath())) GTEST_SKIP() << "TestPinvale not built";
    }
    // A test that stops before Finish leaves its process running. Waiting after the kill makes
    // sure it has ended before the QProcess member is destroyed.
    void TearDown() override {
        if (board.state() != QProcess::NotRunning) {
            board.kill();
            board.waitForFinished();
        }
    }
    // Returns once the greeting has arrived, which also means the device port is bound, so a test
    // may call Exchange right away.
    void Launch(QStringList extra = {}) {
        board.start(ProgramPath(),
                    QStringList{"--headless", "--server-port", QString::number(hostSocket.Port()),
                                "--device-port", QString::number(devicePort)} +
                        extra);
        ASSERT_TRUE(board.waitForStarted());
        ASSERT_EQ(hostSocket.Next(5000), Bytes({1, 0, 0, 0}));
    }
    // The newline ends the command. Nothing is awaited here; the caller sees the effect through
    // the host socket, the log or standard error.
    void Command(const char* line) { board.write(QByteArray(line) + '\n'); }
    // The request leaves from a temporary socket, yet the reply comes to hostSocket, as the board
    // answers the server port and not the sender. Reports still unread there should be taken
    // first, or one of them may be returned instead of the reply.
    QByteArray Exchange(const QByteArray& request) {
        QUdpSocket s;
        s.writeDatagram(request, QHostAddress::LocalHost, devicePort);
        return hostSocket.Next();
    }
    // Waits for the process to end; returns its stdout lines without time stamps.
    QStringList Finish() {
        EXPECT_TRUE(board.waitForFinished(5000));
        // Rules out a crash only; the exit code is left for the calling test to check.
        EXPECT_EQ(board.exitStatus(), QProcess::NormalExit);
        QStringList lines;
        // The capture keeps everything after the stamp's blank, trailing blanks included:
        // "12:34:56.789 >> 01 00 00 00 " gives ">> 01 00 00 00 ". A line without a stamp fails the
        // test and adds an empty text.
        static const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$");
        for (const QString& l :
             QString::fromUtf8(board.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const auto m = stamp.match(l);
            EXPECT_TRUE(m.hasMatch()) << qPrintable(l);
            lines << m.captured(1);
        }
        return lines;
    }
};

} // namespace

// Each case runs in a process of its own and must end by itself. 70000 lies above 65535, the
// highest UDP port, and 17 is one more than the 16 bytes of the images.
TEST_F(Headless, BadOptionValuesExitNonZero) {
    for (const QStringList& args :
         {QStringList{"--server-port", "abc"}, QStringList{"--device-count", "17"},
          QStringList{"--device-port", "70000"}, QStringList{"--nonsense"}}) {
        QProcess p;
        p.start(ProgramPath(), QStringList{"--headless"} + args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_NE(p.exitCode(), 0) << qPrintable(args.join(' '));
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
        // The complaint belongs on standard error alone, so a rig reading the log sees no line
        // from a board that never started.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST_F(Headless, ServesTheHostAndTakesOperatorCommands) {
    Launch({"--device-count", "4"});
    EXPECT_EQ(Exchange(Bytes({0xA0, 0, 0, 0})), board::BuildVersionInfoReply(4));
    // Bit 3 of byte 2 becomes 1, so the report carries address 2, count 1 and data 1 << 3 = 0x08.
    Command("di 2 3");
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x08}));
    Command("di 2 3"); // flips back
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x00}));
    // The value is hexadecimal and only its low 8 bits are stored: 1A1 becomes A1.
    Command("write-byte 3 1A1");
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 3, 1, 0xA1}));
    Command("do 1 7"); // sends nothing: poll until the board has read the command
    QByteArray reply;
    // Asks for DO byte 1 up to 100 times, until bit 7 shows as 0x80. The check after the loop
    // fails if it never does.
    for (int i = 0; i < 100 && reply != Bytes({0x13, 0, 5, 0, 0, 0, 1, 1, 0x80}); ++i)
        reply = Exchange(Bytes({0x12, 0, 2, 0, 1, 1}));
    EXPECT_EQ(reply, Bytes({0x13, 0, 5, 0, 0, 0, 1, 1, 0x80}));
    // The first two commands each put one line on standard error: one lacks its BIT, the other is
    // no hex number. The key command, with no script given, adds none, which the exact comparison
    // below confirms.
    Command("di 2");
    Command("write-byte 3 zz");
    Command("key 1");
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_EQ(board.exitCode(), 0);
    EXPECT_EQ(lines.first(), "Start");
    EXPECT_TRUE(lines.contains("Change DI: Addr=2, bitLoc=3, Value=1"));
    EXPECT_TRUE(lines.contains("WriteDI: Addr=3, Count=1, Value=A1"));
    EXPECT_TRUE(lines.contains("Change DO: Addr=1, bitLoc=7, Value=1"));
    EXPECT_EQ(lines.last(), "Stop");
    const QString errors = QString::fromUtf8(board.readAllStandardError());
    EXPECT_EQ(errors, "error: usage: di ADDR BIT\nerror: '$zz' is not a valid integer value\n")
        << qPrintable(errors);
}

TEST_F(Headless, StopAndStartFromStandardInput) {
    Launch();
    Command("stop");
    // Sent while the board is stopped: it must log "Not Start" and change or report nothing.
    Command("di 0 0");
    Command("start");
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    Command("quit");
    const QStringList lines = Finish();
    // The whole log is compared, so an additional line, such as a DI report from the stopped
    // phase, would fail the test. The last "Stop" comes from quit.
    EXPECT_EQ(lines,
              QStringList({"Start", "Send First Connection", ">> 01 00 00 00 ", "Stop", "Not Start",
                           "Start", "Send First Connection", ">> 01 00 00 00 ", "Stop"}));
}

TEST_F(Headless, EndOfInputAndSignalsCloseTheBoard) {
    // 0 stands for closing standard input, the others are signals to send. The same QProcess and
    // ports serve all three rounds, which works because Finish waits for the previous process to
    // end.
    for (int how : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(how);
        Launch();
        if (how == 0)
            board.closeWriteChannel();
        else
            ::kill(static_cast<pid_t>(board.processId()), how);
        const QStringList lines = Finish();
        EXPECT_EQ(board.exitCode(), 0);
        EXPECT_EQ(lines.last(), "Stop");
    }
}

TEST_F(Headless, ReadDILogOptionShowsPolls) {
    Launch({"--read-di-log"});
    EXPECT_EQ(Exchange(Bytes({0x10, 0, 2, 0, 0, 1})), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0}));
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_TRUE(lines.contains("<< 10 00 02 00 00 01 "));
    EXPECT_TRUE(lines.contains("SendDI"));
}

#ifdef PINVALE_HOST_PATH
TEST_F(Headless, PinvaleHostTalksToTheBoard) {
    // The host tool needs the server port itself: the board reports to a port we leave free.
    const quint16 listen = FreePort();
    // Launch can't be used here: it names hostSocket's port as the server port and waits for the
    // greeting there.
    board.start(ProgramPath(), {"--headless", "--server-port", QString::number(listen),
                                "--device-port", QString::number(devicePort)});
    ASSERT_TRUE(board.waitForStarted());
    // The greeting leaves after the device port is bound; a request sent earlier would be lost.
    QByteArray log;
    // waitForReadyRead returns false on a timeout or when the process ends, so the loop can't
    // hang; the assertion below then shows the log collected so far.
    while (!log.contains("Send First Connection") && board.waitForReadyRead(5000))
        log += board.readAllStandardOutput();
    ASSERT_TRUE(log.contains("Send First Connection")) << log.constData();
    QProcess tool;
    // One run of the tool makes three requests in turn, so the read-do must return the 81 just
    // written to byte 2. The board gets no quit afterwards; TearDown ends it.
    tool.start(PINVALE_HOST_PATH, {"--board", QStringLiteral("127.0.0.1:%1").arg(devicePort),
                                   "--listen", QString::number(listen), "write-do", "2", "81", "00",
                                   "read-do", "2", "1", "read-di", "15", "2"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_TRUE(out.contains("   WriteDOReply reserved=0 first=2 count=2\n")) << qPrintable(out);
    EXPECT_TRUE(out.contains(
        "<< 13 00 05 00 00 00 02 01 81 \n   ReadDOReply reserved=0 first=2 count=1 data=81\n"))
        << qPrintable(out);
    // ReadDI 15,2 reaches past the image: the board refuses it, the tool says so.
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains("no reply to ReadDI"));
}
#endif
