// Recording a running TestPinvale: the real program, real sockets, the file
// read back by the kit's reader and by tshark.
#include "PcapFile.h"

#include "HeadlessQt.h"

#include <QProcess>
#include <QStandardPaths>

using Record = HeadlessTest;

namespace {

// What a datagram in the capture is: its ends and bytes.
QString Line(const traffic::TCapturedDatagram& d) {
    return QString::fromStdString(traffic::EndText(d.ends.fromAddress, d.ends.fromPort) + " > " +
                                  traffic::EndText(d.ends.toAddress, d.ends.toPort) + " ") +
           QString::fromLatin1(ToByteArray(d.payload).toHex(' '));
}

} // namespace

// Requests leave from a second socket while the answers arrive at hostSocket, so a recording that
// merely swapped a request's ends to get its reply's would fail here.
TEST_F(Record, EveryDatagramBothWaysWithItsRealEnds) {
    const QString file = QtPath(dir, "session.pcap");
    // Recording is asked for on the command line so that the board's greeting, 01 00 00 00, is
    // already in the file.
    Launch({"--record", file.toStdString()});
    QUdpSocket requester;
    requester.bind(QHostAddress::LocalHost, 0);
    const auto send = [&](const QByteArray& r) {
        requester.writeDatagram(r, QHostAddress::LocalHost, devicePort);
        return hostSocket.Next();
    };
    EXPECT_EQ(send(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    EXPECT_EQ(send(Bytes({0x24, 0, 3, 0, 1, 2, 1})), Bytes({0x25, 0, 4, 0, 0, 0, 1, 2}));
    // The header announces 9 bytes and none follow. No answer comes, so this is written without
    // send, which would take the next message for its reply.
    requester.writeDatagram(Bytes({0x10, 0, 9, 0}), QHostAddress::LocalHost, devicePort);
    EXPECT_EQ(send(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0})); // the bad one came first
    // This makes the board send a message nobody requested. Taking it from the socket before
    // "quit" makes sure it was sent while the recording ran; its last byte, 0x02, has bit 1 set.
    Command("set-di 0 1 1");
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x02}));
    Command("quit");
    const QStringList lines = QtLines(Finish());
    EXPECT_EQ(lines.first(), "Record: " + file);
    // Quitting ends the recording without a "record off". The count is one greeting, four
    // requests, three replies and one input report: 1 + 4 + 3 + 1 = 9.
    EXPECT_EQ(lines.last(), "Record off: " + file + " (9 datagrams)");

    const traffic::TCapture c = traffic::ReadCapture(Path(file));
    // Must stop the test on a mismatch, because the board's port is taken from datagrams[0] below.
    ASSERT_EQ(c.datagrams.size(), 9u);
    // The greeting and replies leave from the board's reply socket, one port for all.
    const QString board = QString::fromStdString(traffic::EndText(0x7F000001, c.datagrams[0].ends.fromPort));
    const QString host = QString::fromStdString(traffic::EndText(0x7F000001, hostSocket.Port()));
    const QString requests = QString::fromStdString(traffic::EndText(0x7F000001, requester.localPort()));
    const QString device = QString::fromStdString(traffic::EndText(0x7F000001, devicePort));
    QStringList got;
    for (const auto& d : c.datagrams)
        got << Line(d);
    // Comparing whole lists checks the order too: each answered request stands before its reply.
    EXPECT_EQ(got, (QStringList{
                       board + " > " + host + " 01 00 00 00",
                       requests + " > " + device + " 02 00 00 00",
                       board + " > " + host + " 03 00 02 00 00 00",
                       requests + " > " + device + " 24 00 03 00 01 02 01",
                       board + " > " + host + " 25 00 04 00 00 00 01 02",
                       requests + " > " + device + " 10 00 09 00", // refused, still recorded
                       requests + " > " + device + " 02 00 00 00",
                       board + " > " + host + " 03 00 02 00 00 00",
                       board + " > " + host + " 11 00 05 00 00 00 00 01 02",
                   }));
    // Equal stamps pass, since two datagrams may fall on the same clock reading; only a step
    // backwards fails.
    for (size_t i = 1; i < c.datagrams.size(); ++i)
        EXPECT_GE(c.datagrams[i].timeNs, c.datagrams[i - 1].timeNs);
}

TEST_F(Record, OnAndOffWhileRunningAndFailuresLeaveTheBoardServing) {
    const QString first = QtPath(dir, "first.pcap"), second = QtPath(dir, "second.pcap");
    Launch();
    Command(("record " + first).toUtf8().constData());
    // Commands and datagrams reach the program by separate ways, so the test waits for this line
    // before sending. Otherwise the request could arrive before recording is on and the count
    // would fall short.
    ASSERT_TRUE(WaitForLine(("Record: " + first).toStdString()));
    EXPECT_EQ(Exchange(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    // One file at a time, as the API and the window have it: a second is
    // refused and the first goes on.
    Command(("record " + second).toUtf8().constData());
    // This exchange still lands in the first file: two exchanges of request and reply make its 4
    // datagrams. The greeting went out before recording began and is not among them.
    EXPECT_EQ(Exchange(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    Command("record off");
    ASSERT_TRUE(WaitForLine(("Record off: " + first + " (4 datagrams)").toStdString()));
    Command(("record " + second).toUtf8().constData());
    ASSERT_TRUE(WaitForLine(("Record: " + second).toStdString()));
    EXPECT_EQ(Exchange(Bytes({0x30, 0, 1, 0, 0})), Bytes({0x31, 0, 2, 0, 0, 0}));
    Command("record off");
    ASSERT_TRUE(WaitForLine(("Record off: " + second + " (2 datagrams)").toStdString()));
    Command("record off"); // nothing to end: no line
    Command("record /nonexistent-folder/x.pcap");
    Command("record");
    // Served after the failed commands with no recording on, so the second file stays at 2
    // datagrams.
    EXPECT_EQ(Exchange(Bytes({2, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    Command("quit");
    const QStringList lines = QtLines(Finish());
    // Joining the filtered lines checks their number and order at once, so a refused start that
    // still printed "Record: " would show up.
    EXPECT_EQ(lines.filter("Record").join('|'),
              "Record: " + first + "|Record off: " + first + " (4 datagrams)|Record: " + second +
                  "|Record off: " + second + " (2 datagrams)");
    // Three failed commands give three lines in order; the surplus "record off" adds none here
    // either.
    EXPECT_EQ(QString::fromStdString(err),
              "error: already recording into " + first + ": stop first\n"
              "error: /nonexistent-folder/x.pcap: No such file or directory\n"
              "error: usage: record FILE|off\n");
    EXPECT_EQ(traffic::ReadCapture(Path(first)).datagrams.size(), 4u);
    EXPECT_EQ(traffic::ReadCapture(Path(second)).datagrams.size(), 2u);
}

TEST_F(Record, AnUnwritableFileAtStartEndsTheProgram) {
    StartProgram({"--headless", "--record", "/nonexistent-folder/x.pcap", "--device-port",
                  std::to_string(devicePort)});
    ASSERT_TRUE(board.WaitForFinished(5000));
    EXPECT_EQ(board.ExitCode(), 1);
    EXPECT_EQ(QString::fromStdString(board.TakeErrors()),
              "error: cannot record: /nonexistent-folder/x.pcap: No such file or directory\n");
    // Not even a greeting went out: the program gave up before the board spoke.
    EXPECT_TRUE(hostSocket.Silent());
}

// tshark reads the file as a live capture: IPv4, UDP, the real ports, every byte.
TEST_F(Record, TsharkReadsTheRecording) {
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty()) GTEST_SKIP() << "tshark not installed";
    const QString file = QtPath(dir, "session.pcap");
    // Four devices, to match the reply expected below.
    Launch({"--record", file.toStdString(), "--device-count", "4"});
    EXPECT_EQ(Exchange(Bytes({0xA0, 0, 0, 0})), kVersionInfoReply4);
    Command("quit");
    Finish();
    QProcess t;
    // tshark leaves IPv4 checksums unverified by default, so the check is switched on for the
    // status field to mean anything. The -e order fixes the indices f[0] to f[5].
    t.start(tshark, {"-r", file, "-T", "fields", "-E", "separator=;", "-e", "ip.src", "-e",
                     "udp.srcport", "-e", "udp.dstport", "-e", "udp.length", "-e", "ip.checksum.status",
                     "-o", "ip.check_checksum:TRUE", "-e", "frame.time_epoch"});
    ASSERT_TRUE(t.waitForFinished(30000));
    const QStringList rows =
        QString::fromUtf8(t.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Greeting, request and reply, one row each.
    ASSERT_EQ(rows.size(), 3) << t.readAllStandardError().toStdString();
    const traffic::TCapture c = traffic::ReadCapture(Path(file));
    for (int i = 0; i < 3; ++i) {
        const auto& d = c.datagrams[i];
        const QStringList f = rows[i].split(';');
        ASSERT_EQ(f.size(), 6) << qPrintable(rows[i]);
        EXPECT_EQ(f[0], "127.0.0.1");
        EXPECT_EQ(f[1].toInt(), d.ends.fromPort);
        EXPECT_EQ(f[2].toInt(), d.ends.toPort);
        // The UDP length includes its own 8-byte header: the 4-byte request A0 00 00 00 gives 12.
        EXPECT_EQ(f[3].toInt(), 8 + static_cast<int>(d.payload.size()));
        EXPECT_EQ(f[4], "1") << "IPv4 header checksum status (1: good)";
        // Nanoseconds: tshark shows nine decimals of the recorded stamp.
        EXPECT_EQ(QString(f[5]).remove('.').toLongLong(), d.timeNs) << qPrintable(rows[i]);
    }
    // The loop compares only lengths, so the reply's bytes, third after greeting and request, are
    // checked here.
    EXPECT_EQ(ToByteArray(c.datagrams[2].payload), kVersionInfoReply4);
}
