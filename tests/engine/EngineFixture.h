// A board engine with its owner's edits, a recording script host, a real
// host socket on 127.0.0.1 and a tick the test moves by hand, on a board loop
// of the test's choice: Qt's (EngineTest) or the fake one, whose time moves
// only by hand too.
#pragma once

#include "BoardLoop_fake.h"
#include "BoardLoop_qt.h"
#include "DIOEngine.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <vector>

class TTestHost : public IDIOHost {
public:
    QString serverIP = QStringLiteral("127.0.0.1"), serverPort, devicePort = QStringLiteral("0"),
            deviceCount = QStringLiteral("8"), scriptFile;
    bool useScript = false, readDILog = false, useScriptEnabled = true;
    QStringList errorBoxes;

    QString ServerIPText() const override { return serverIP; }
    QString ServerPortText() const override { return serverPort; }
    QString DevicePortText() const override { return devicePort; }
    QString DeviceCountText() const override { return deviceCount; }
    bool UseScriptChecked() const override { return useScript; }
    QString ScriptFileName() const override { return scriptFile; }
    bool ReadDILogChecked() const override { return readDILog; }
    void SetUseScriptEnabled(bool enabled) override { useScriptEnabled = enabled; }
    void ShowErrorBox(const QString& text, const QString& caption) override {
        errorBoxes << caption + QStringLiteral(": ") + text;
    }
};

// Stands in for the script host of a later release: records what the engine asks of it.
class TRecordingScript : public IEventScript {
public:
    bool initResult = true, threadRunning = false;
    QStringList calls; // "init <file>", "sync <call>", "thread <call>", "wait"

    bool InitScript(const QString& fileName) override {
        calls << QStringLiteral("init ") + fileName;
        return initResult;
    }
    QString ExecFunction(const QString& call) override {
        calls << QStringLiteral("sync ") + call;
        return {};
    }
    void ExecThreadFunction(const QString& call) override {
        calls << QStringLiteral("thread ") + call;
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

inline QByteArray Bytes(std::initializer_list<int> v) {
    QByteArray d;
    for (int b : v)
        d.append(static_cast<char>(b));
    return d;
}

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
        engine.OnLog = [this](const QString& s) { log << s; };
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
        engine.UDPRead(datagram);
        return hostSocket.Next(300);
    }
};

using EngineTest = TEngineFixture<loop::TQtBoardLoop>;
