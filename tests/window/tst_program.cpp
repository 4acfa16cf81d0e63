// TestPinvale started as a user or a supervisor starts it: a copy of the
// program in a folder of its own, with its settings file beside it.
#include "WindowFixture.h"

#include "Settings.h"

#include <QProcess>

#include <csignal>

#ifdef TESTPINVALE_PATH

namespace {

// Every test runs the real program as a child process and sees it only from outside: datagrams,
// standard streams, exit code and the files in its folder. SetUp prepares the copy and the
// environment but starts nothing, so a test can still change both.
class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above the two
    // paths built from it.
    QString program = dir.filePath(QStringLiteral("TestPinvale"));
    QString settings = dir.filePath(QStringLiteral("TestPinvale.ini"));
    QProcess process;
    THostSocket hostSocket;
    // The process id keeps test programs that run at the same time from sharing one event name.
    std::string eventName = "EventScript.tst_program." + std::to_string(::getpid());

    void SetUp() override {
        // The program looks for its settings beside itself, so a fresh copy per test starts
        // without any. QFile::copy carries the permissions over, which keeps the copy executable.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESTPINVALE_PATH), program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" LSAN_SUPPRESSIONS));
        // Script turns of this test alone, not of every simulator on the machine.
        env.insert(QStringLiteral("TESTPINVALE_SCRIPT_EVENT"), QString::fromStdString(eventName));
        process.setProcessEnvironment(env);
        // Lets tests name scripts by bare file name, as in "--check-script ok.psu".
        process.setWorkingDirectory(dir.path());
    }
    void TearDown() override {
        // A failed ASSERT can leave a test while its program still runs. It is ended and waited
        // for first, so that nothing uses the event any more when its name is removed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        os::TNamedEvent::Remove(eventName);
    }
    void WriteFile(const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, so a program started afterwards
        // reads the whole text.
        f.write(text);
    }
    void WriteSettings(const QByteArray& text) {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadSettings() {
        QFile f(settings);
        // A missing file reads as empty, so tests that care about the difference ask
        // QFile::exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // True once the process catches `signal` (its handler is installed).
    bool Catches(int signal, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                // The SigCgt line holds a hexadecimal mask in which signal n is bit n - 1. For
                // SIGTERM, 15, the mask is shifted right by 14: 0x4000 gives 1, so a handler is in
                // place.
                QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
                // False here only means "not yet": the poll tries again until the time is up.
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
        // The request leaves from a throwaway socket, yet the answer is awaited on hostSocket,
        // because the board sends to its configured server port and not back to the sender.
        QUdpSocket s;
        s.writeDatagram(Bytes({0xA0, 0, 0, 0}), QHostAddress::LocalHost, devicePort);
        return hostSocket.Next(5000);
    }
};

} // namespace

TEST_F(ProgramTest, SigtermClosesTheWindowAndSaves) {
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    // Sent before the handler is installed, SIGTERM would kill the process by default and the exit
    // would not count as normal.
    ASSERT_TRUE(Catches(SIGTERM));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    // With no settings file to begin with, the saved one holds just the defaults.
    EXPECT_EQ(ReadSettings(), "[CONFIG]\nServerIP=127.0.0.1\nServerPort=6989\nDeviceIP=6988\n"
                              "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n");
}

// A supervisor must be able to stop the program even when the save fails:
// no box waits for an answer that never comes.
TEST_F(ProgramTest, SigtermWithAFailedSaveEndsWithTheReport) {
    // A folder in the file's place stops even root, whom permission bits would not hold back.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TestPinvale.ini"))); // cannot be written
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(Catches(SIGTERM));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The failed save shows in the exit code, while the process still ends by itself and not by
    // the signal.
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    // The failure is told twice: on standard error for the supervisor, and in bugreport.txt with
    // the handler it came from.
    EXPECT_TRUE(err.contains("TestPinvale: Unable to write to " + settings.toUtf8() + "\n"))
        << err.constData();
    QFile report(dir.filePath(QStringLiteral("bugreport.txt")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("where: FormClose\n"));
}

TEST_F(ProgramTest, HelpVersionAndCheckScriptNeedNoDisplay) {
    QProcessEnvironment env = process.processEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // a window would fail
    process.setProcessEnvironment(env);
    WriteFile(QStringLiteral("ok.psu"), "procedure Event_OnInit; begin end;\n");
    struct {
        QStringList args;
        const char* printed;
    } cases[] = {
        {{"--help"}, "--headless"},
        {{"-h"}, "--headless"},
        {{"--version"}, "TestPinvale "},
        {{"--check-script", "ok.psu"}, "OK\n"},
    };
    // One QProcess serves all the cases, so each run must have finished before the next start.
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        process.start(program, c.args);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.printed));
        // With xcb and no display, an attempt to open a window would leave a complaint here.
        EXPECT_EQ(process.readAllStandardError(), "");
    }
}

TEST_F(ProgramTest, HelpEndsWithTheSettingsFile) {
    process.start(program, {"--help"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    // The path is the copy's own folder, which shows that the help names the file this very
    // program would use.
    EXPECT_TRUE(help.endsWith("\n\nSettings file: " + settings.toUtf8() + "\n"))
        << help.constData();
}

TEST_F(ProgramTest, AWindowWithoutAUsableDisplaySaysSoInOneLine) {
    QProcessEnvironment env = process.processEnvironment();
    // The platform is asked for by name, so the program must report the failure; with no platform
    // or display set at all it runs headless instead, as a later test shows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":59999")); // no such display
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit); // no abort
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    // Exactly one line break: messages from Qt itself must not appear beside the program's line.
    EXPECT_EQ(err.count('\n'), 1) << err.constData();
    EXPECT_TRUE(err.startsWith("TestPinvale: the window cannot open")) << err.constData();
    EXPECT_TRUE(err.contains("TestPinvale --headless")) << err.constData();
}

TEST_F(ProgramTest, StartOptionPressesStartWhenTheWindowOpens) {
    const quint16 devicePort = FreePort();
    // DeviceIP holds the port the board listens on, not an address.
    WriteSettings(QByteArray("[CONFIG]\nServerPort=") + QByteArray::number(hostSocket.Port()) +
                  "\nDeviceIP=" + QByteArray::number(devicePort) + "\nDeviceCount=3\n");
    process.start(program, {"--start"});
    ASSERT_TRUE(process.waitForStarted());
    // The board sends this datagram when it starts. Waiting for it makes sure that the version
    // request finds the port open, and takes it off the socket ahead of the reply.
    EXPECT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
    // The 3 comes from DeviceCount, so the reply also proves that --start ran with the values of
    // the file.
    EXPECT_EQ(VersionInfo(devicePort), ToByteArray(board::BuildVersionInfoReply(3)));
    ASSERT_TRUE(Catches(SIGTERM));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(ProgramTest, HeadlessReadsTheSettingsOptionsOverrideAndNothingIsWritten) {
    const quint16 devicePort = FreePort();
    // The comment and the [RIG] section mean nothing to the program; they are there so that any
    // rewrite of the file would show.
    const QByteArray text =
        "; the rig's own notes\n[CONFIG]\nServerPort=" + QByteArray::number(hostSocket.Port()) +
        "\nDeviceIP=" + QByteArray::number(devicePort) + "\nDeviceCount=4\n[RIG]\nLine=B\n";
    WriteSettings(text);
    // The first run takes 4 boards from the file and the second 2 from its option; both must leave
    // the file as it was, byte for byte.
    for (const auto& [args, boards] :
         {std::pair{QStringList{"--headless"}, 4},
          std::pair{QStringList{"--headless", "--device-count", "2"}, 2}}) {
        SCOPED_TRACE(boards);
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
        EXPECT_EQ(VersionInfo(devicePort), ToByteArray(board::BuildVersionInfoReply(boards)));
        process.write("quit\n");
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(ReadSettings(), text);
    }
}

TEST_F(ProgramTest, HeadlessScriptOptionsOverrideTheSettingsUseScript) {
    const quint16 devicePort = FreePort();
    WriteSettings("[CONFIG]\nServerPort=" + QByteArray::number(hostSocket.Port()) + "\nDeviceIP=" +
                  QByteArray::number(devicePort) + "\nUseScript=1\nScriptFileName=settings.psu\n");
    // Each script logs its own name, so the output tells which of the two was run.
    WriteFile("settings.psu",
              "procedure Event_OnInit; begin f_AddLog('settings.psu runs'); end;\n");
    WriteFile("option.psu", "procedure Event_OnInit; begin f_AddLog('option.psu runs'); end;\n");
    const struct {
        QStringList args;
        const char* runs; // the script whose Event_OnInit ran, if any
    } cases[] = {
        {{"--headless"}, "settings.psu runs"},
        {{"--headless", "--script", "option.psu"}, "option.psu runs"},
        {{"--headless", "--no-script"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        process.start(program, c.args);
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
        process.write("quit\n");
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray log = process.readAllStandardOutput();
        // Checked in both directions: the load line must be there when a script is expected and
        // absent with --no-script, although the file says UseScript=1.
        EXPECT_EQ(log.contains("SCRIPT LOAD OK"), c.runs != nullptr) << log.constData();
        if (c.runs) {
            EXPECT_TRUE(log.contains(c.runs)) << log.constData();
        }
    }
}

TEST_F(ProgramTest, HeadlessTakesABadSettingsValueAsStartDoes) {
    // The bad port makes the start fail, but the program stays up, takes "quit" and ends with code
    // 0; the error shows only on standard error.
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
    // QT_QPA_PLATFORM has to go as well, since SetUp set it to offscreen and a window could open
    // there.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    process.start(program, {"--server-port", QString::number(hostSocket.Port()), "--device-port",
                            QString::number(FreePort())});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(hostSocket.Next(10000), Bytes({1, 0, 0, 0}));
    // The end of standard input stops the board just as "quit" does.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError(),
              "TestPinvale: no display available; running headless\n");
    EXPECT_FALSE(QFile::exists(settings));
}

TEST_F(ProgramTest, WindowRefusesTheHeadlessBoardOptions) {
    for (const QStringList& args : {QStringList{"--device-count", "4"},
                                    QStringList{"--script", "a.psu"}, QStringList{"--no-script"}}) {
        SCOPED_TRACE(qPrintable(args.first()));
        process.start(program, args);
        ASSERT_TRUE(process.waitForFinished(10000));
        // Code 2 marks a refused command line, apart from the 1 of a window that cannot open or a
        // save that fails.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains(
            "TestPinvale: " + args.first().toUtf8() +
            " applies only with --headless (the window takes its settings from "
            "TestPinvale.ini)\n"));
        // The refusal must come before anything is saved, so no settings file may appear.
        EXPECT_FALSE(QFile::exists(settings));
    }
}

#endif
