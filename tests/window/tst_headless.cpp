// TestPinvale --headless as a test rig runs it: a real process, real sockets.
#include "HeadlessQt.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

using Headless = HeadlessTest;

namespace {
// status's last line: the build's folder takes the file beside the program.
QString SettingsStatus() {
    // The program's path is made absolute first, so the expected line doesn't depend on the
    // directory the test is run from.
    return QStringLiteral("status settings ") + QFileInfo(QString::fromStdString(ProgramPath())).absolutePath() +
           QStringLiteral("/TestPinvale.ini");
}
} // namespace

// A refused start has to be visible to a rig in three ways: a non-zero exit code, a message on
// standard error, and nothing on standard output that could be taken for log lines.
TEST_F(Headless, BadOptionValuesExitNonZero) {
    // 17 is one more than the sixteen addresses the board has, and 70000 is above 65535, the
    // highest UDP port. The other two fail earlier, one as no number and one as no known option.
    for (const QStringList& args :
         {QStringList{"--server-port", "abc"}, QStringList{"--device-count", "17"},
          QStringList{"--device-port", "70000"}, QStringList{"--nonsense"}}) {
        QProcess p;
        p.start(QString::fromStdString(ProgramPath()), QStringList{"--headless"} + args);
        // A program that accepted the bad value would go on serving, so the time limit turns that
        // into a failure. It is an ASSERT because the exit code means nothing while the process
        // still runs.
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_NE(p.exitCode(), 0) << qPrintable(args.join(' '));
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST_F(Headless, ServesTheHostAndTakesOperatorCommands) {
    Launch({"--device-count", "4"});
    EXPECT_EQ(Exchange(Bytes({0xA0, 0, 0, 0})), kVersionInfoReply4);
    Command("di 2 3");
    // The third byte counts what follows the four header bytes: five here, namely two zeros,
    // address 2, count 1 and the data. Bit 3 alone gives the data byte 08.
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x08}));
    Command("di 2 3"); // flips back
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x00}));
    // Only the low byte of a longer hex value is kept: 1A1 becomes A1, both in the report and in
    // the log line.
    Command("write-byte 3 1A1");
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 3, 1, 0xA1}));
    Command("do 1 7"); // sends nothing: poll until the board has read the command
    QByteArray reply;
    // Commands come through standard input and requests through UDP, so a request can overtake the
    // command sent before it. Reading DO changes nothing and may be repeated; the "do" itself is
    // sent once, because a second would flip the bit back. Bit 7 reads as 80.
    for (int i = 0; i < 100 && reply != Bytes({0x13, 0, 5, 0, 0, 0, 1, 1, 0x80}); ++i)
        reply = Exchange(Bytes({0x12, 0, 2, 0, 1, 1}));
    EXPECT_EQ(reply, Bytes({0x13, 0, 5, 0, 0, 0, 1, 1, 0x80}));
    // Two bad commands and a harmless one. The exact text expected on standard error shows that
    // "key 1" adds no message, and the final "Stop" shows that the errors didn't end the program.
    Command("di 2");
    Command("write-byte 3 zz");
    Command("key 1");
    Command("quit");
    const QStringList lines = QtLines(Finish());
    EXPECT_EQ(lines.first(), "Start");
    EXPECT_TRUE(lines.contains("Change DI: Addr=2, bitLoc=3, Value=1"));
    EXPECT_TRUE(lines.contains("WriteDI: Addr=3, Count=1, Value=A1"));
    EXPECT_TRUE(lines.contains("Change DO: Addr=1, bitLoc=7, Value=1"));
    EXPECT_EQ(lines.last(), "Stop");
    const QString errors = QString::fromStdString(err);
    EXPECT_EQ(errors, "error: usage: di ADDR BIT\nerror: '$zz' is not a valid integer value\n")
        << qPrintable(errors);
}

TEST_F(Headless, RigsSetAndReadState) {
    Launch({"--device-count", "2"});
    // These three requests set up what the status lines report further down: EventNotify=on,
    // timeout=5, and bit 7 of DO byte 1, which shows as DO=80.
    EXPECT_EQ(Exchange(Bytes({4, 0, 1, 0, 1})), Bytes({5, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Exchange(Bytes({0x30, 0, 1, 0, 5})), Bytes({0x31, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Exchange(Bytes({0x24, 0, 3, 0, 1, 7, 1})), Bytes({0x25, 0, 4, 0, 0, 0, 1, 7}));
    // set-di sets rather than flips, and reports the byte even when nothing changed.
    for (const auto& [line, di] :
         {std::pair{"set-di 1 3 1", 0x08}, std::pair{"set-di 1 3 1", 0x08},
          std::pair{"set-di 1 0 1", 0x09}, std::pair{"set-di 1 3 0", 0x01}}) {
        Command(line);
        EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, di})) << line;
    }
    const QByteArray poll = Bytes({0x10, 0, 2, 0, 0, 1});
    EXPECT_FALSE(Exchange(poll).isEmpty()); // not logged
    Command("read-di-log on");
    Command("set-di 0 0 1"); // its report shows the switch has been read
    EXPECT_FALSE(hostSocket.Next().isEmpty());
    EXPECT_FALSE(Exchange(poll).isEmpty()); // logged
    // Asked before the switch goes off again, so the last-but-one status line has to say
    // read-di-log=on.
    Command("status");
    Command("read-di-log off");
    Command("set-di 0 0 2");
    Command("read-di-log maybe");
    Command("status now");
    Command("quit");
    const QStringList lines = QtLines(Finish());
    EXPECT_EQ(lines.filter("Change DI: Addr=1, bitLoc=3").size(), 3);
    EXPECT_TRUE(lines.contains("Change DI: Addr=1, bitLoc=3, Value=0"));
    // The same poll was sent twice, but only the one after the switch may appear.
    EXPECT_EQ(lines.filter("<< 10 00 02 00 00 01 ").size(), 1);
    // Exactly four lines must match, so the malformed "status now" may print none. Board 0 shows
    // 01 from "set-di 0 0 1", board 1 the 01 left by the loop.
    EXPECT_EQ(lines.filter(QRegularExpression("^status ")),
              QStringList({"status board 0 DI=01 DO=00", "status board 1 DI=01 DO=80",
                           "status link=connected EventNotify=on timeout=5 read-di-log=on",
                           SettingsStatus()}));
    const QString errors = QString::fromStdString(err);
    EXPECT_EQ(errors, "error: VALUE must be 0 to 1, got '2'\n"
                      "error: the value must be on or off, got 'maybe'\n"
                      "error: usage: status\n")
        << qPrintable(errors);
}

// A stopped board still answers "status" with a line for its one address, and the link reads
// "stopped".
TEST_F(Headless, StatusOfAStoppedBoard) {
    Launch({"--device-count", "1"});
    Command("stop");
    Command("status");
    Command("quit");
    const QStringList lines = QtLines(Finish());
    EXPECT_EQ(lines.filter(QRegularExpression("^status ")),
              QStringList({"status board 0 DI=00 DO=00",
                           "status link=stopped EventNotify=off timeout=0 read-di-log=off",
                           SettingsStatus()}));
}

TEST_F(Headless, StopAndStartFromStandardInput) {
    Launch();
    Command("stop");
    Command("di 0 0");
    Command("start");
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    Command("quit");
    const QStringList lines = QtLines(Finish());
    // The whole log is compared, so "di 0 0" on the stopped board may leave "Not Start" and no
    // "Change DI" line, and the second start must greet the host like the first.
    EXPECT_EQ(lines,
              QStringList({"Start", "Send First Connection", ">> 01 00 00 00 ", "Stop", "Not Start",
                           "Start", "Send First Connection", ">> 01 00 00 00 ", "Stop"}));
}

TEST_F(Headless, EndOfInputAndSignalsCloseTheBoard) {
    // 0 is no signal the test sends; it stands for closing standard input.
    for (int how : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(how);
        Launch();
        if (how == 0)
            board.CloseInput();
        else
            ::kill(board.Pid(), how);
        const QStringList lines = QtLines(Finish());
        // A process killed by the signal's default action would never write this line, so it
        // proves an orderly stop.
        EXPECT_EQ(lines.last(), "Stop");
    }
}

// The option acts like "read-di-log on" given before the first poll, so no command is needed to
// confirm the switch.
TEST_F(Headless, ReadDILogOptionShowsPolls) {
    Launch({"--read-di-log"});
    EXPECT_EQ(Exchange(Bytes({0x10, 0, 2, 0, 0, 1})), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0}));
    Command("quit");
    const QStringList lines = QtLines(Finish());
    EXPECT_TRUE(lines.contains("<< 10 00 02 00 00 01 "));
    EXPECT_TRUE(lines.contains("SendDI"));
}

#ifdef PINVALE_HOST_PATH
TEST_F(Headless, PinvaleHostTalksToTheBoard) {
    // The host tool needs the server port itself: the board reports to a port we leave free.
    const quint16 listen = FreePort();
    StartProgram({"--headless", "--server-port", std::to_string(listen), "--device-port",
                  std::to_string(devicePort)});
    // The greeting leaves after the device port is bound; a request sent earlier would be lost.
    ASSERT_TRUE(WaitForLine("Send First Connection")) << out;
    // "write-do 2 81 00" fills addresses 2 and 3, hence count=2 in its reply, and "read-do 2 1"
    // fetches only the 81. "read-di 15 2" asks for addresses 15 and 16, and 15 is the last.
    QProcess tool;
    tool.start(PINVALE_HOST_PATH, {"--board", QStringLiteral("127.0.0.1:%1").arg(devicePort),
                                   "--listen", QString::number(listen), "write-do", "2", "81", "00",
                                   "read-do", "2", "1", "read-di", "15", "2"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    const QString printed = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_TRUE(printed.contains("   WriteDOReply reserved=0 first=2 count=2\n"))
        << qPrintable(printed);
    EXPECT_TRUE(printed.contains(
        "<< 13 00 05 00 00 00 02 01 81 \n   ReadDOReply reserved=0 first=2 count=1 data=81\n"))
        << qPrintable(printed);
    // ReadDI 15,2 reaches past the image: the board refuses it, the tool says so.
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains("no reply to ReadDI"));
}

// Checking a script's timing: every datagram line carries the seconds since
// the tool started. The test plays a board that answers 300 ms late.
TEST(PinvaleHost, StampOptionGivesEachDatagramTheTimeSinceTheStart) {
    QUdpSocket slowBoard;
    // Port 0 lets the system pick a free port, which the tool then learns from localPort().
    ASSERT_TRUE(slowBoard.bind(QHostAddress::LocalHost, 0));
    const quint16 listen = FreePort();
    QProcess tool;
    // The tool's wait of 3000 must stay well above the 300 ms delay below, or it would give up
    // before the answer comes.
    tool.start(PINVALE_HOST_PATH,
               {"--board", QStringLiteral("127.0.0.1:%1").arg(slowBoard.localPort()), "--listen",
                QString::number(listen), "--stamp", "--wait", "3000", "version", "listen", "0.25"});
    ASSERT_TRUE(tool.waitForStarted());
    QElapsedTimer t;
    t.start();
    // No event loop runs here, so the socket is polled in slices of 50 ms, for five seconds at
    // most.
    while (!slowBoard.hasPendingDatagrams() && t.elapsed() < 5000)
        slowBoard.waitForReadyRead(50);
    ASSERT_TRUE(slowBoard.hasPendingDatagrams());
    slowBoard.receiveDatagram(); // the request, answered late
    // The pause begins once the request has arrived, so the gap between the two stamps can't be
    // shorter than the pause, rounding aside.
    QThread::msleep(300);
    // The answer goes to the port given with --listen, not to the one the request came from.
    slowBoard.writeDatagram(ToByteArray(board::BuildVersionInfoReply(8)), QHostAddress::LocalHost,
                            listen);
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n');
    // Group 1 is the time with three decimals, group 2 the direction. The indented lines that
    // decode a datagram don't match.
    const QRegularExpression stamped(QStringLiteral("^(\\d+\\.\\d{3}) (>>|<<) "));
    QList<double> sent, received;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = stamped.match(line);
        if (m.hasMatch()) (m.captured(2) == ">>" ? sent : received) << m.captured(1).toDouble();
    }
    ASSERT_EQ(sent.size(), 1) << qPrintable(lines.join('\n'));
    ASSERT_EQ(received.size(), 1) << qPrintable(lines.join('\n'));
    // Stamps of 0.012 and 0.313 would give 0.301. The limit is a little under 0.3 because both
    // stamps are rounded to milliseconds.
    EXPECT_GE(received[0] - sent[0], 0.29);
    EXPECT_LT(received[0] - sent[0], 3.0);
}
#endif
