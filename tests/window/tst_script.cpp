// The window with the program's own script host: the key buttons, a host's
// output change and the script's bit writes, as an operator meets them.
#include "WindowFixture.h"

namespace {

// An input bit the script sets shows in the DI grid as the operator's do.
const QByteArray kPressLine = "procedure Event_OnKey_3;\n"
                              "begin\n"
                              "  f_SetDI(18, 1);\n"
                              "  f_AddLog('key 3 done');\n"
                              "end;\n"
                              "procedure Event_OnChangeDO(Index, Value);\n"
                              "begin\n"
                              "  f_SetDI(Index, Value);\n"
                              "end;\n";

} // namespace

TEST_F(WindowTest, KeyRoutineSetsAnInputBitThatReachesTheGrid) {
    UseScriptHost();
    Open();
    TickUseScript(kPressLine);
    Start();
    EXPECT_TRUE(Log().contains("SCRIPT LOAD OK"));
    ClearLog();
    Click("btnKey3");
    ASSERT_TRUE(WaitForLog("key 3 done"));
    EXPECT_EQ(Log(), QStringList({"WriteDI_Index: Index=18, Value=1", "key 3 done"}));
    EXPECT_EQ(window->DIOEngine().DIByte(2), 0x04);
    EXPECT_EQ(Grid("grdMemoryDI")->CellText(3, 3), "1");
    EXPECT_EQ(Grid("grdMemoryDI")->CellText(3, TBitGrid::kByteColumn), "04 (4)");
    EXPECT_TRUE(hostSocket.Silent()); // the host did not ask for DI reports
}

TEST_F(WindowTest, HostOutputChangeRunsTheScriptWhoseInputReachesHostAndGrid) {
    UseScriptHost();
    Open();
    TickUseScript(kPressLine);
    Start();
    QUdpSocket host;
    const auto send = [&](const QByteArray& request) {
        host.writeDatagram(request, QHostAddress::LocalHost, window->DIOEngine().BoundDevicePort());
    };
    send(Bytes({0x04, 0, 1, 0, 1})); // EventNotify on
    EXPECT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    send(Bytes({0x24, 0, 3, 0, 4, 1, 1})); // WriteDOBit: board 4, bit 1 on
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 4, 1}));
    EXPECT_EQ(hostSocket.Next(5000), Bytes({0x11, 0, 5, 0, 0, 0, 4, 1, 0x02})); // the DI report
    EXPECT_EQ(Grid("grdMemoryDO")->CellText(5, 2), "1");
    EXPECT_EQ(Grid("grdMemoryDI")->CellText(5, 2), "1");
}

TEST_F(WindowTest, KeyButtonWithNoScriptLoadedDoesNothing) {
    const struct {
        const char* what;
        bool scriptHost, useScript;
        QByteArray script;
        const char* startLine; // Start's last line
    } cases[] = {
        {"no script host", false, true, kPressLine, ">> 01 00 00 00 "},
        {"Use Script unticked", true, false, kPressLine, ">> 01 00 00 00 "},
        {"the load failed", true, true, "procedure Event_OnKey_1;\nbegin\n  f_AddLog(;\nend;\n",
         "SCRIPT LOAD NG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scriptHost = {};
        if (c.scriptHost) UseScriptHost();
        Open();
        TickUseScript(c.script);
        Control<QCheckBox>("chkUseScript")->setChecked(c.useScript);
        Edit("edtServerPort")->setText(QString::number(hostSocket.Port()));
        Edit("edtDevicePort")->setText(QStringLiteral("0"));
        Click("btnStartDIO");
        const QStringList started = Log();
        ASSERT_FALSE(started.isEmpty());
        EXPECT_TRUE(started.last().startsWith(QLatin1String(c.startLine)))
            << qPrintable(started.last());
        ClearLog();
        for (int n = 1; n <= 9; ++n)
            Click(qPrintable(QStringLiteral("btnKey%1").arg(n)));
        QTest::qWait(200); // a worker started by mistake would log by now
        EXPECT_EQ(Log(), QStringList());
        EXPECT_FALSE(window->EventScript() && window->EventScript()->ThreadRunning());
        window.reset();
        hostSocket.Next(100); // the greeting, if the board started
    }
}
