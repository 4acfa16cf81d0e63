// The Wireshark dissector under tshark: a recorded session of every message
// kind, each field read back with -T fields.
#include "HeadlessFixture.h"

#include <QStandardPaths>

using Dissector = HeadlessTest;

TEST_F(Dissector, NamesEveryFieldOfEveryMessageKind) {
    const QString tshark = QStandardPaths::findExecutable("tshark");
    if (tshark.isEmpty()) GTEST_SKIP() << "tshark not installed";
    const QString file = dir.filePath("kinds.pcap");
    Launch({"--record", file, "--device-count", "2"});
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

    QProcess t;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path()); // no personal plugins or preferences of the user's
    t.setProcessEnvironment(env);
    // An installed copy (the kit's package puts one into the global folder) makes
    // tshark refuse this one: "there cannot be two protocols with the same description".
    t.start(tshark, {"-G", "plugins"});
    ASSERT_TRUE(t.waitForFinished(60000));
    for (const QString& line : QString::fromUtf8(t.readAllStandardOutput()).split('\n'))
        if (line.startsWith("rn4410.lua"))
            GTEST_SKIP() << "tshark already loads an installed dissector, "
                         << line.section('\t', -1).toStdString();
    // The requests by Decode As on the device port (malformed ones too), the
    // board's messages to the host port by the heuristic.
    QStringList args{"-X", "lua_script:" RN4410_LUA, "-r", file, "-d",
                     QStringLiteral("udp.port==%1,rn4410").arg(devicePort), "-T", "fields", "-E",
                     "separator=|"};
    for (const char* f : {"rn4410.code", "rn4410.kind", "rn4410.length", "rn4410.switch",
                          "rn4410.first", "rn4410.count", "rn4410.addr", "rn4410.bit",
                          "rn4410.value", "rn4410.timeout", "rn4410.boards", "rn4410.di",
                          "rn4410.do", "rn4410.point3", "rn4410.version", "_ws.expert.message"})
        args << "-e" << f;
    t.start(tshark, args);
    ASSERT_TRUE(t.waitForFinished(60000));
    const QStringList rows =
        QString::fromUtf8(t.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // code|kind|length|switch|first|count|addr|bit|value|timeout|boards|di|do|point3|version|expert
    const QStringList expected = {
        "0x0001|board greeting|0|||||||||||||",
        "0x0002|request|0|||||||||||||",
        "0x0003|reply|2|||||||||||||",
        "0x0004|request|1|1||||||||||||",
        "0x0005|reply|2|||||||||||||",
        "0x0010|request|2||0|2||||||||||",
        "0x0011|reply or DI report|6||0|2||||||0x00,0x00||0,0||",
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
        "0x0011|reply or DI report|5||1|1||||||0x08||1||",
        "0x0010|request|9|||||||||||||Size Mismatch: header says 13 bytes, datagram has 4",
        "0x0077|unknown|0|||||||||||||Unknown command code: not answered",
        "0x0024|request|3||||20|9|1|||||||Addresses beyond the 16 image bytes",
        "0x0002|request|0|||||||||||||",
        "0x0003|reply|2|||||||||||||",
    };
    EXPECT_EQ(rows, expected) << t.readAllStandardError().toStdString();
}
