// The Qt side of the board's test helpers, for the tests that start the
// Linux programs (HeadlessFixture.h, tests/window, tests/script): an owner's
// edits and a recording script host as QString values, a QUdpSocket host
// socket, the log's lines and the board's bytes as Qt values. The engine's
// own tests take BoardFixture.h, which has no Qt header.
#pragma once

#include "BoardLoop_fake.h"
#include "BoardLoop_qt.h"
#include "BoardBytes.h"
#include "DIOEngine.h"
#include "Utf8Path.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

class TTestHost : public IBoardOwner {
public:
    QString serverIP = QStringLiteral("127.0.0.1"), serverPort, devicePort = QStringLiteral("0"),
            deviceCount = QStringLiteral("8"), scriptFile;
    bool useScript = false, readDILog = false, useScriptEnabled = true;
    std::vector<TRefusal> refusals; // shown in the owner's box

    std::string ServerIPText() const override { return serverIP.toStdString(); }
    std::string ServerPortText() const override { return serverPort.toStdString(); }
    std::string DevicePortText() const override { return devicePort.toStdString(); }
    std::string DeviceCountText() const override { return deviceCount.toStdString(); }
    bool UseScriptChecked() const override { return useScript; }
    std::filesystem::path ScriptFileName() const override {
        return os::PathFromUtf8(scriptFile.toStdString());
    }
    bool ReadDILogChecked() const override { return readDILog; }
    void SetUseScriptEnabled(bool enabled) override { useScriptEnabled = enabled; }
    void ShowRefusal(TRefusal refusal) override { refusals.push_back(refusal); }
};

// Stands in for the script host of a later release: records what the engine asks of it.
class TRecordingScript : public IEventScript {
public:
    bool initResult = true, threadRunning = false;
    QStringList calls; // "init <file>", "sync <call>", "thread <call>", "wait"

    bool InitScript(const std::filesystem::path& fileName) override {
        calls << QString::fromStdString("init " + os::Utf8Of(fileName));
        return initResult;
    }
    std::string ExecFunction(const std::string& call) override {
        calls << QString::fromStdString("sync " + call);
        return {};
    }
    void ExecThreadFunction(const std::string& call) override {
        calls << QString::fromStdString("thread " + call);
    }
    bool ThreadRunning() const override { return threadRunning; }
    void WaitForThreads() override {
        calls << QStringLiteral("wait");
        threadRunning = false;
    }
};

// The equipment-control host's socket, where replies, reports and greetings arrive.
class THostSocket {
public:
    QUdpSocket socket;
    THostSocket() { socket.bind(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return socket.localPort(); }

    // The next datagram, serving the event loop meanwhile; empty after `ms`.
    QByteArray Next(int ms = 2000) {
        QElapsedTimer t;
        t.start();
        while (!socket.hasPendingDatagrams() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return socket.hasPendingDatagrams() ? socket.receiveDatagram().data() : QByteArray();
    }
    // True when nothing arrives for a short while.
    bool Silent(int ms = 100) { return Next(ms).isEmpty(); }
};

// A port nobody uses right now (bound, then released).
inline quint16 FreePort() {
    QUdpSocket s;
    s.bind(QHostAddress::AnyIPv4, 0);
    return s.localPort();
}

// The lines of a log without their "HH:NN:SS.ZZZ " stamps; a line without one fails the test.
inline QStringList LogLines(const QString& text) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    QStringList lines;
    for (const QString& l : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = stamp.match(l);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(l);
        lines << m.captured(1);
    }
    return lines;
}

// A datagram's bytes as the engine reads them, and the engine's as a byte array.
inline std::span<const uint8_t> View(const QByteArray& d) {
    return {reinterpret_cast<const uint8_t*>(d.constData()), static_cast<size_t>(d.size())};
}
inline QByteArray ToByteArray(std::span<const uint8_t> d) {
    return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
}

// A test's path text as the core takes paths.
inline std::filesystem::path Path(const QString& path) {
    return os::PathFromUtf8(path.toStdString());
}

inline QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray d;
    for (int b : v)
        d.append(static_cast<char>(b));
    return d;
}

// The board's VersionInfoReply for 4 boards, written out (BoardBytes.h).
inline const QByteArray kVersionInfoReply4 =
    QByteArray(reinterpret_cast<const char*>(kVersionInfoReply4Bytes), sizeof kVersionInfoReply4Bytes);
