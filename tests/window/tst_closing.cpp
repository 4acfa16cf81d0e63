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
    TStopSignals stopSignals([this] { window->close(); });
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(LoadSettingsFile(SettingsPath()).sDeviceCount, "5");
    EXPECT_EQ(Log(), QStringList{"Stop"});
}
