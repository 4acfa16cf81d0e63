// Closing: stop, save, wait for the script's workers while serving their
// requests and end handlers, then free the script host (which runs the
// script's Event_OnDestroy); a signal closes the same way.
#include "WindowFixture.h"

#include "Settings.h"
#include "StopSignals.h"

#include <csignal>

TEST_F(WindowTest, CloseWaitsForARunningRoutineWhileServingItThenFreesTheHost) {
    UseScriptHost();
    Open();
    TickUseScript("procedure Event_OnKey_1;\n"
                  "begin\n"
                  "  Sleep(300);\n"
                  "  f_SetDI(9, 1);\n"
                  "  f_AddLog('key 1 done');\n"
                  "end;\n"
                  "procedure Event_OnDestroy;\n"
                  "begin\n"
                  "  f_AddLog('destroyed');\n"
                  "end;\n");
    Start();
    Click("btnKey1");
    ASSERT_TRUE(window->EventScript()->ThreadRunning());
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->EventScript(), nullptr);
    EXPECT_TRUE(QFile::exists(SettingsPath()));
    // The routine's request was carried out during the wait, after the stop.
    const QStringList log = Log();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.mid(log.size() - 4),
              QStringList({"Stop", "WriteDI_Index: Index=9, Value=1", "key 1 done", "destroyed"}));
    EXPECT_EQ(window->DIOEngine().DIByte(1), 0x02);
}

TEST_F(WindowTest, SigtermClosesAndSaves) {
    Open();
    Edit("edtDeviceCount")->setText(QStringLiteral("5"));
    TStopSignals stopSignals(window->DIOEngine().Loop(), [this] { window->close(); });
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(LoadSettingsFile(PathOf(SettingsPath())).sDeviceCount, "5");
    EXPECT_EQ(Log(), QStringList{"Stop"});
}

TEST_F(WindowTest, ASignalCloseWithAFailedSaveEndsTheProgramWithoutABox) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TestPinvale.ini"))); // cannot be written
    QList<int> ended;
    crashReport.End = [&](int status) { ended << status; };
    Open();
    window->CloseBySignal();
    EXPECT_EQ(ended, QList<int>{1});
    EXPECT_TRUE(crashes.isEmpty()); // nobody was asked
    QFile report(QStringOf(crashReport.ReportFilePath()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("message: Unable to write to "));
}

// Once the host is freed, scripting is off: a key click still queued then
// (the close served the event loop while it waited) does nothing.
TEST_F(WindowTest, AKeyAfterTheHostWasFreedDoesNothing) {
    UseScriptHost();
    Open();
    TickUseScript("procedure Event_OnKey_1; begin f_AddLog('key 1'); end;\n");
    Start();
    EXPECT_TRUE(window->close());
    ASSERT_EQ(window->EventScript(), nullptr);
    EXPECT_FALSE(window->DIOEngine().UseScript());
    ClearLog();
    Control<QPushButton>("btnKey1")->click();
    EXPECT_EQ(Log(), QStringList{});
}
