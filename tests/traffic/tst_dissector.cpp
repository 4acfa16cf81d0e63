// The Wireshark dissector under tshark: recorded sessions, each field read
// back with -T fields.
#include "HeadlessQt.h"

#include <QProcess>
#include <QStandardPaths>

class Dissector : public HeadlessTest {
protected:
    QString tshark = QStandardPaths::findExecutable("tshark");

    void SetUp() override {
        HeadlessTest::SetUp();
        if (IsSkipped()) return;
        if (tshark.isEmpty()) GTEST_SKIP() << "tshark not installed";
        // An installed copy (the kit's package puts one into the global folder) makes
        // tshark refuse this one: "there cannot be two protocols with the same description".
        QProcess t;
        t.setProcessEnvironment(Environment());
        t.start(tshark, {"-G", "plugins"});
        ASSERT_TRUE(t.waitForFinished(60000));
        for (const QString& line : QString::fromUtf8(t.readAllStandardOutput()).split('\n'))
            if (line.startsWith("rn4410.lua"))
                GTEST_SKIP() << "tshark already loads an installed dissector, "
                             << line.section('\t', -1).toStdString();
    }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QtPath(dir, "")); // no personal plugins or preferences of the user's
        return env;
    }
    // The rows of `tshark -T fields` (separator |) of a recording: the
    // requests by Decode As on the device port (malformed ones too), the
    // board's messages to the host port by the heuristic.
    QStringList Fields(const QString& file, const QStringList& fields,
                       const QStringList& extra = {}) {
        QStringList args = extra;
        // Both ends' ports are the board's protocol: Wireshark tries the lower
        // port of a datagram first, and the host's, the system's choice, may be
        // one another dissector claims.
        args << "-X" << "lua_script:" RN4410_LUA << "-r" << file << "-d"
             << QStringLiteral("udp.port==%1,rn4410").arg(devicePort) << "-d"
             << QStringLiteral("udp.port==%1,rn4410").arg(hostSocket.Port()) << "-T" << "fields"
             << "-E" << "separator=|";
        for (const QString& f : fields) args << "-e" << f;
        QProcess t;
        t.setProcessEnvironment(Environment());
        t.start(tshark, args);
        EXPECT_TRUE(t.waitForFinished(60000));
        QStringList rows =
            QString::fromUtf8(t.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(rows.isEmpty()) << t.readAllStandardError().toStdString();
        // Wireshark's own UDP note on a port that traceroute uses: the test's
        // ports are the system's choice, so it may come with any message.
        if (!fields.isEmpty() && fields.last() == "_ws.expert.message")
            for (QString& row : rows) {
                const qsizetype bar = row.lastIndexOf('|') + 1;
                QStringList notes = row.mid(bar).split(',', Qt::SkipEmptyParts);
                notes.removeAll("Possible traceroute");
                row = row.left(bar) + notes.join(',');
            }
        return rows;
    }
};

TEST_F(Dissector, NamesEveryFieldOfEveryMessageKind) {
    const QString file = QtPath(dir, "kinds.pcap");
    Launch({"--record", file.toStdString(), "--device-count", "2"});
    for (const QByteArray& r : {
             Bytes({0x02, 0, 0, 0}),
             Bytes({0x04, 0, 1, 0, 1}),
             Bytes({0x10, 0, 2, 0, 0, 2}),
             Bytes({0x12, 0, 2, 0, 1, 1}),
             Bytes({0x20, 0, 2, 0, 0, 2}),
             Bytes({0x22, 0, 3, 0, 1, 1, 0x80}),
             Bytes({0x24, 0, 3, 0, 0, 3, 1}),
             Bytes({0x30, 0, 1, 0, 5}),
             Bytes({0xA0, 0, 0, 0}),
         })
        ASSERT_FALSE(Exchange(r).isEmpty());
    Command("set-di 1 3 1");
    ASSERT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, 0x08}));
    Send(Bytes({0x10, 0, 9, 0}));        // its size contradicts its header
    Send(Bytes({0x77, 0, 0, 0}));        // a code no one uses
    Send(Bytes({0x24, 0, 3, 0, 20, 9, 1})); // beyond the images
    EXPECT_EQ(Exchange(Bytes({0x02, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    Command("quit");
    Finish();

    const QStringList rows = Fields(
        file, {"rn4410.code", "rn4410.kind", "rn4410.length", "rn4410.switch", "rn4410.first",
               "rn4410.count", "rn4410.addr", "rn4410.bit", "rn4410.value", "rn4410.timeout",
               "rn4410.boards", "rn4410.di", "rn4410.do", "rn4410.point3", "rn4410.version",
               "_ws.expert.message"});
    // code|kind|length|switch|first|count|addr|bit|value|timeout|boards|di|do|point3|version|expert
    const QStringList expected = {
        "0x0001|board greeting|0|||||||||||||",
        "0x0002|request|0|||||||||||||",
        "0x0003|reply|2|||||||||||||",
        "0x0004|request|1|1||||||||||||",
        "0x0005|reply|2|||||||||||||",
        "0x0010|request|2||0|2||||||||||",
        "0x0011|reply|6||0|2||||||0x00,0x00||0,0||",
        "0x0012|request|2||1|1||||||||||",
        "0x0013|reply|5||1|1|||||||0x00|0||",
        "0x0020|request|2||0|2||||||||||",
        "0x0021|reply|4||0|2||||||||||",
        "0x0022|request|3||1|1|||||||0x80|0||",
        "0x0023|reply|4||1|1||||||||||",
        "0x0024|request|3||||0|3|1|||||||",
        "0x0025|reply|4||||0|3||||||||",
        "0x0030|request|1|||||||5||||||",
        "0x0031|reply|2|||||||||||||",
        "0x00a0|request|0|||||||||||||",
        "0x00a1|reply|27||||||||2||||12345678,12345678|",
        "0x0011|DI report|5||1|1||||||0x08||1||",
        "0x0010|request|9|||||||||||||Size Mismatch: header says 13 bytes, datagram has 4",
        "0x0077|unknown|0|||||||||||||Unknown command code: not answered",
        "0x0024|request|3||||20|9|1|||||||Addresses beyond the 16 image bytes",
        "0x0002|request|0|||||||||||||",
        "0x0003|reply|2|||||||||||||",
    };
    EXPECT_EQ(rows, expected);
}

// Requests paired with their replies, DI reports told from ReadDI replies and
// their changed bits, on a recording with a lost reply (and the host's retry)
// and a reply sent twice.
TEST_F(Dissector, PairsRequestsWithRepliesAndDecodesChangedBits) {
    const QString file = QtPath(dir, "pairs.pcap");
    Launch({"--record", file.toStdString(), "--device-count", "2", "--fault",
            "drop dir=out cmd=WriteDOBit count=1", "--fault",
            "duplicate dir=out cmd=SetTimeout count=1"});
    EXPECT_EQ(Exchange(Bytes({0x02, 0, 0, 0})), Bytes({3, 0, 2, 0, 0, 0}));
    EXPECT_FALSE(Exchange(Bytes({0x04, 0, 1, 0, 1})).isEmpty());
    EXPECT_FALSE(Exchange(Bytes({0x10, 0, 2, 0, 0, 2})).isEmpty());
    for (const char* change : {"set-di 1 3 1", "set-di 1 0 1", "write-byte 1 06"}) {
        Command(change);
        ASSERT_FALSE(hostSocket.Next().isEmpty()) << change;
    }
    // A ReadDI of one byte: its reply looks like a report, and is none.
    EXPECT_EQ(Exchange(Bytes({0x10, 0, 2, 0, 1, 1})), Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, 0x06}));
    Send(Bytes({0x24, 0, 3, 0, 0, 3, 1})); // its reply is dropped
    EXPECT_TRUE(hostSocket.Silent(300));
    EXPECT_FALSE(Exchange(Bytes({0x24, 0, 3, 0, 0, 3, 1})).isEmpty()); // the host's retry
    EXPECT_FALSE(Exchange(Bytes({0x30, 0, 1, 0, 5})).isEmpty());
    EXPECT_FALSE(hostSocket.Next().isEmpty()); // the same reply again
    Command("set-di 0 1 1");                   // another byte: no report of it before
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x02}));
    Command("quit");
    Finish();

    // Frame references by row (greetings left out): -1 for none.
    struct Row {
        const char* code;
        const char* kind;
        int responseIn, responseTo;
        const char* changed;
        int previous;
        const char* change;
        const char* expert;
    };
    const Row expected[] = {
        {"0x0002", "request", 1, -1, "", -1, "", ""},
        {"0x0003", "reply", -1, 0, "", -1, "", ""},
        {"0x0004", "request", 3, -1, "", -1, "", ""},
        {"0x0005", "reply", -1, 2, "", -1, "", ""},
        {"0x0010", "request", 5, -1, "", -1, "", ""},
        {"0x0011", "reply", -1, 4, "", -1, "", ""},
        {"0x0011", "DI report", -1, -1, "", -1, "", ""},
        {"0x0011", "DI report", -1, -1, "0x01", 6, "bit 0: 0 → 1", ""},
        {"0x0011", "DI report", -1, -1, "0x0f", 7,
         "bit 0: 1 → 0,bit 1: 0 → 1,bit 2: 0 → 1,bit 3: 1 → 0", ""},
        {"0x0010", "request", 10, -1, "", -1, "", ""},
        {"0x0011", "reply", -1, 9, "", -1, "", ""},
        {"0x0024", "request", -1, -1, "", -1, "", "Request not answered"},
        {"0x0024", "request", 13, -1, "", -1, "", ""},
        {"0x0025", "reply", -1, 12, "", -1, "", ""},
        {"0x0030", "request", 15, -1, "", -1, "", ""},
        {"0x0031", "reply", -1, 14, "", -1, "", ""},
        {"0x0031", "reply", -1, -1, "", -1, "", "Reply to no request"},
        {"0x0011", "DI report", -1, -1, "", -1, "", ""},
    };
    const QStringList fields = {"frame.number", "frame.time_relative", "rn4410.code",
                                "rn4410.kind", "rn4410.response_in", "rn4410.response_to",
                                "rn4410.time", "rn4410.changed", "rn4410.previous",
                                "rn4410.change", "_ws.expert.message"};
    // Two passes fill the reply's frame on its request and judge what stayed
    // unanswered; one pass (tshark's default) knows neither yet.
    for (const bool twoPasses : {true, false}) {
        SCOPED_TRACE(twoPasses ? "tshark -2" : "one pass");
        QList<QStringList> rows;
        for (const QString& row :
             Fields(file, fields, twoPasses ? QStringList{"-2"} : QStringList{}))
            if (!row.contains("|0x0001|")) rows << row.split('|');
        ASSERT_EQ(rows.size(), std::size(expected));
        const auto frame = [&](int row) { return row < 0 ? QString() : rows[row][0]; };
        for (size_t k = 0; k < std::size(expected); ++k) {
            const Row& e = expected[k];
            const QStringList& r = rows[static_cast<qsizetype>(k)];
            SCOPED_TRACE("row " + std::to_string(k) + ": " + r.join('|').toStdString());
            const QString expert = twoPasses || QLatin1String(e.expert) != "Request not answered"
                                       ? QString::fromUtf8(e.expert)
                                       : QString();
            EXPECT_EQ(r.mid(2, 2), (QStringList{e.code, e.kind}));
            EXPECT_EQ(r[4], twoPasses ? frame(e.responseIn) : QString());
            EXPECT_EQ(r[5], frame(e.responseTo));
            EXPECT_EQ(r.mid(7), (QStringList{e.changed, frame(e.previous),
                                             QString::fromUtf8(e.change), expert}));
            // The time since the request is the frames' distance.
            if (e.responseTo < 0) {
                EXPECT_EQ(r[6], "");
            } else {
                const double since = r[1].toDouble() - rows[e.responseTo][1].toDouble();
                EXPECT_NEAR(r[6].toDouble(), since, 1e-6);
                EXPECT_GE(r[6].toDouble(), 0.0);
            }
        }
    }
}
