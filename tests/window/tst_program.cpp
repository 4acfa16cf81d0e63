// TestPinvale started as a user or a supervisor starts it: a copy of the
// program in a folder of its own, with its settings file beside it.
#include "WindowFixture.h"

#include "Settings.h"

#include <QProcess>

#include <csignal>

#ifdef TESTPINVALE_PATH

namespace {

class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("TestPinvale"));
    QString settings = dir.filePath(QStringLiteral("TestPinvale.ini"));
    QProcess process;
    THostSocket hostSocket;

    void SetUp() override {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESTPINVALE_PATH), program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" LSAN_SUPPRESSIONS));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void WriteSettings(const QByteArray& text) {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadSettings() {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // True once the process catches `signal` (its handler is installed).
    bool Catches(int signal, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
                if (!status.open(QIODevice::ReadOnly)) return false;
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("SigCgt:"))
                        return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) &
                                1) != 0;
                return false;
            },
            ms);
    }
    QByteArray VersionInfo(quint16 devicePort) {
        QUdpSocket s;
        s.writeDatagram(Bytes({0xA0, 0, 0, 0}), QHostAddress::LocalHost, devicePort);
        return hostSocket.Next(5000);
    }
};

} // namespace

TEST_F(ProgramTest, SigtermClosesTheWindowAndSaves) {
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(Catches(SIGTERM));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_EQ(ReadSettings(), "[CONFIG]\nServerIP=127.0.0.1\nServerPort=6989\nDeviceIP=6988\n"
                              "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n");
}

TEST_F(ProgramTest, StartOptionPressesStartWhenTheWindowOpens) {
    const quint16 devicePort = FreePort();
    WriteSettings(QByteArray("[CONFIG]\nServerPort=") + QByteArray::number(hostSocket.Port()) +
                  "\nDeviceIP=" + QByteArray::number(devicePort) + "\nDeviceCount=3\n");
    process.start(program, {"--start"});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(VersionInfo(devicePort), board::BuildVersionInfoReply(3));
    ASSERT_TRUE(Catches(SIGTERM));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(ProgramTest, HeadlessReadsTheSettingsOptionsOverrideAndNothingIsWritten) {
    const quint16 devicePort = FreePort();
    const QByteArray text =
        "; the rig's own notes\n[CONFIG]\nServerPort=" + QByteArray::number(hostSocket.Port()) +
        "\nDeviceIP=" + QByteArray::number(devicePort) + "\nDeviceCount=4\n[RIG]\nLine=B\n";
    WriteSettings(text);
    for (const auto& [args, boards] :
         {std::pair{QStringList{"--headless"}, 4},
          std::pair{QStringList{"--headless", "--device-count", "2"}, 2}}) {
        SCOPED_TRACE(boards);
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
        EXPECT_EQ(VersionInfo(devicePort), board::BuildVersionInfoReply(boards));
        process.write("quit\n");
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(ReadSettings(), text);
    }
}

TEST_F(ProgramTest, HeadlessTakesABadSettingsValueAsStartDoes) {
    WriteSettings("[CONFIG]\nDeviceIP=abc\n");
    process.start(program, {"--headless"});
    ASSERT_TRUE(process.waitForStarted());
    process.write("quit\n");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(
        process.readAllStandardError().contains("error: 'abc' is not a valid integer value"));
}

TEST_F(ProgramTest, WithoutADisplayTheBoardRunsHeadless) {
    QProcessEnvironment env = process.processEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    process.start(program, {"--server-port", QString::number(hostSocket.Port()), "--device-port",
                            QString::number(FreePort())});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError(),
              "TestPinvale: no display available; running headless\n");
    EXPECT_FALSE(QFile::exists(settings));
}

TEST_F(ProgramTest, WindowRefusesTheHeadlessBoardOptions) {
    process.start(program, {"--device-count", "4"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains(
        "TestPinvale: --device-count applies only with --headless (the window takes its "
        "settings from TestPinvale.ini)\n"));
    EXPECT_FALSE(QFile::exists(settings));
}

#endif
