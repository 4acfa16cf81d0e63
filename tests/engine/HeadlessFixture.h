// TestPinvale --headless as a test rig runs it: the real program in a working
// folder of the test's own, real UDP on 127.0.0.1, operator commands on
// standard input, the log on standard output. Its script turns go by an event
// of this test process alone.
#pragma once

#include "EngineFixture.h"
#include "NamedEvent.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <unistd.h>

inline QString ProgramPath() {
#ifdef TESTPINVALE_PATH
    return QStringLiteral(TESTPINVALE_PATH);
#else
    return qEnvironmentVariable("KIT_BINARY_DIR") + QStringLiteral("/window/TestPinvale");
#endif
}

class HeadlessTest : public ::testing::Test {
protected:
    THostSocket hostSocket;
    quint16 devicePort = FreePort();
    QProcess board;
    QByteArray out; // what the program wrote to standard output so far
    QByteArray err; // and to standard error, once it ended
    QTemporaryDir dir;
    std::string eventName = "EventScript.headless." + std::to_string(::getpid());

    void SetUp() override {
        if (!QFileInfo::exists(ProgramPath())) GTEST_SKIP() << "TestPinvale not built";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESTPINVALE_SCRIPT_EVENT", QString::fromStdString(eventName));
        board.setProcessEnvironment(env);
        board.setWorkingDirectory(dir.path());
    }
    void TearDown() override {
        if (board.state() != QProcess::NotRunning) {
            board.kill();
            board.waitForFinished();
        }
        os::TNamedEvent::Remove(eventName);
    }
    // Starts the board and takes its greeting.
    void Launch(const QStringList& extra = {}) {
        out.clear();
        err.clear();
        board.start(ProgramPath(),
                    QStringList{"--headless", "--server-port", QString::number(hostSocket.Port()),
                                "--device-port", QString::number(devicePort)} +
                        extra);
        ASSERT_TRUE(board.waitForStarted());
        const QByteArray greeting = hostSocket.Next(5000);
        if (greeting.isEmpty()) {
            // Say what the board was doing: still starting, or ended, and its log.
            const bool ended = board.waitForFinished(100);
            ADD_FAILURE() << "no greeting within 5 s; the board "
                          << (ended ? "ended with status " + std::to_string(board.exitCode())
                                    : std::string("still runs"))
                          << "\nits output:\n"
                          << (out + board.readAllStandardOutput()).toStdString()
                          << "\nits errors:\n"
                          << board.readAllStandardError().toStdString();
        }
        ASSERT_EQ(greeting, Bytes({1, 0, 0, 0}));
    }
    void Command(const char* line) { board.write(QByteArray(line) + '\n'); }
    void Send(const QByteArray& request) {
        QUdpSocket s;
        s.writeDatagram(request, QHostAddress::LocalHost, devicePort);
    }
    // A request and the board's next datagram to the host.
    QByteArray Exchange(const QByteArray& request) {
        Send(request);
        return hostSocket.Next();
    }
    // Waits until the log holds `count` lines that read `text`.
    bool WaitForLine(const QByteArray& text, int count = 1, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (out.count(" " + text + "\n") < count) {
            if (t.elapsed() > ms) return false;
            board.waitForReadyRead(20);
            out += board.readAllStandardOutput();
        }
        return true;
    }
    // Waits for the program to end (with status 0); its log lines without time stamps.
    QStringList Finish(int ms = 5000) {
        EXPECT_TRUE(board.waitForFinished(ms));
        err += board.readAllStandardError();
        EXPECT_EQ(board.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(board.exitCode(), 0) << err.toStdString();
        out += board.readAllStandardOutput();
        return LogLines(QString::fromUtf8(out));
    }
};
