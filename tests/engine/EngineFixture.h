// A board engine with its owner's edits, a recording script host, a real
// host socket on 127.0.0.1 and a tick the test moves by hand, on a board loop
// of the test's choice: Qt's (EngineTest) or the fake one, whose time moves
// only by hand too.
#pragma once

#include "BoardLoop_fake.h"
#include "BoardLoop_qt.h"
#include "DIOEngine.h"
#include "QtPrinters.h"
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

// A refusal in a failure's message: its number and text.
inline void PrintTo(TRefusal refusal, std::ostream* os) {
    *os << "TRefusal " << static_cast<int>(refusal) << " \"" << RefusalText(refusal) << '"';
}

class TTestHost : public IDIOHost {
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

// The board's VersionInfoReply for 4 boards, written out: the header (code A1, 35 bytes
// follow), 2 reserved and 16 zero bytes, the board count, then each board's version 12 34 56 78.
// clang-format off
inline const QByteArray kVersionInfoReply4 = Bytes({
    0xA1, 0, 0x23, 0,                               // header
    0, 0,                                           // reserved
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // zeros
    4,                                              // boards
    0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, // their versions
    0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78});
// clang-format on

template <class TLoop> class TEngineFixture : public ::testing::Test {
protected:
    TLoop loop;
    TTestHost host;
    TRecordingScript script;
    THostSocket hostSocket;
    uint32_t tick = 100000;
    TDIOEngine engine{host, loop};
    QStringList log;
    std::vector<TLinkState> states;
    int diChanged = 0, doChanged = 0;
    QTemporaryFile scriptFile;

    void SetUp() override {
        host.serverPort = QString::number(hostSocket.Port());
        engine.SetClock([this] { return tick; });
        engine.SetEventScript(&script);
        engine.OnLog = [this](const std::string& s) { log << QString::fromStdString(s); };
        engine.OnLinkState = [this](TLinkState s) { states.push_back(s); };
        engine.OnDIChanged = [this] { ++diChanged; };
        engine.OnDOChanged = [this] { ++doChanged; };
    }

    // Starts the board, takes its greeting and forgets what Start logged.
    void Start() {
        engine.StartDIO();
        ASSERT_TRUE(engine.Started());
        ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
        Forget();
    }
    void StartWithScript() {
        ASSERT_TRUE(scriptFile.open());
        host.useScript = true;
        host.scriptFile = scriptFile.fileName();
        Start();
    }
    void Forget() {
        log.clear();
        states.clear();
        script.calls.clear();
        diChanged = doChanged = 0;
    }
    // Hands a request to the engine as the device socket would; returns the reply.
    QByteArray Request(const QByteArray& datagram) {
        engine.UDPRead(View(datagram));
        return hostSocket.Next(300);
    }
};

using EngineTest = TEngineFixture<loop::TQtBoardLoop>;
