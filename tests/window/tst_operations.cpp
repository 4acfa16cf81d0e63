// Write Byte, the log, the key buttons, the Use Script box, the script file
// button, errors at Start and the requests of script threads.
#include "WindowFixture.h"

#include <QFileDialog>
#include <QMessageBox>

// Each case types an address and a value, presses the button and compares three results: the log
// lines, the datagram at the host and the byte the board then holds.
TEST_F(WindowTest, WriteByte) {
    Open();
    Start();
    struct {
        // The address is decimal unless it starts with $, so "$0A" is 10. The value is hexadecimal
        // without a prefix, and only its low byte counts: "1A1" is stored and sent as A1.
        const char *addr, *value;
        QStringList log;
        // The last three bytes of a report are the address, the count and the value, for example
        // 03 01 A1 in the first case.
        QByteArray report; // empty: nothing sent
        // The refused cases look at byte 0, which must still be 0. $110 is 272, and 272 - 256 =
        // 16, so it is refused with the same text as a typed 16.
        int byte;
        int stored;
    } cases[] = {
        {"3",
         "1A1",
         {"WriteDI: Addr=3, Count=1, Value=A1", "SendDI", ">> 11 00 05 00 00 00 03 01 A1 "},
         Bytes({0x11, 0, 5, 0, 0, 0, 3, 1, 0xA1}),
         3,
         0xA1},
        {"$0A",
         "FF",
         {"WriteDI: Addr=10, Count=1, Value=FF", "SendDI", ">> 11 00 05 00 00 00 0A 01 FF "},
         Bytes({0x11, 0, 5, 0, 0, 0, 10, 1, 0xFF}),
         10,
         0xFF},
        {"16", "FF", {"Invalid Addr: 16"}, {}, 0, 0},
        {"$110", "1", {"Invalid Addr: 16"}, {}, 0, 0}, // the low 8 bits name the address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        ClearLog();
        Edit("edtWriteAddr")->setText(QLatin1String(c.addr));
        Edit("edtWriteValue")->setText(QLatin1String(c.value));
        Click("btnWriteAddr");
        EXPECT_EQ(Log(), c.log);
        if (c.report.isEmpty())
            EXPECT_TRUE(hostSocket.Silent());
        else
            EXPECT_EQ(hostSocket.Next(), c.report);
        EXPECT_EQ(window->DIOEngine().DIByte(c.byte), c.stored);
    }
    // An address out of range is answered in the log; it must not end up as an exception in the
    // crash report.
    EXPECT_TRUE(crashes.isEmpty());
}

TEST_F(WindowTest, WriteByteWithATextThatIsNoNumberGoesToTheCrashReport) {
    Open();
    Start();
    ClearLog();
    // One field is wrong at a time, so the message shows which conversion failed. The value gets a
    // $ put before it to be read as hexadecimal, which is why "zz" comes back as '$zz'.
    for (const auto& [addr, value, message] :
         {std::tuple{"x1", "FF", "'x1' is not a valid integer value"},
          std::tuple{"1", "zz", "'$zz' is not a valid integer value"}}) {
        Edit("edtWriteAddr")->setText(QLatin1String(addr));
        Edit("edtWriteValue")->setText(QLatin1String(value));
        Click("btnWriteAddr");
        // The list grows over both cases, so the newest entry is the one to compare.
        EXPECT_EQ(crashes.last(), QLatin1String(message));
    }
    // Both conversions come before any output: a bad text leaves neither a log line nor a
    // datagram.
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_TRUE(hostSocket.Silent());
    // The report names the handler it came from.
    QFile report(QStringOf(crashReport.ReportFilePath()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    EXPECT_TRUE(
        text.contains("message: '$zz' is not a valid integer value\nwhere: btnWriteAddrClick\n"))
        << text.constData();
}

TEST_F(WindowTest, WriteByteWhileStoppedAnswersNotStart) {
    Open();
    Click("btnWriteAddr");
    EXPECT_EQ(Log(), QStringList{"Not Start"});
    EXPECT_EQ(window->DIOEngine().DIByte(0), 0);
}

TEST_F(WindowTest, StartWithABadPortTextGoesToTheCrashReport) {
    Open();
    Edit("edtServerPort")->setText(QStringLiteral("abc"));
    Click("btnStartDIO");
    EXPECT_EQ(crashes, QStringList{"'abc' is not a valid integer value"});
    EXPECT_FALSE(window->DIOEngine().Started());
    // A Start that fails on the port text leaves the box locked although the board is not running;
    // pressing Stop is what unlocks it.
    EXPECT_FALSE(Control<QCheckBox>("chkUseScript")->isEnabled()); // until the next Stop
    Click("btnStopDIO");
    EXPECT_TRUE(Control<QCheckBox>("chkUseScript")->isEnabled());
}

TEST_F(WindowTest, LogKeepsAThousandAndOneLines) {
    Open();
    for (int i = 1; i <= 1001; ++i)
        window->AddLog(QStringLiteral("line %1").arg(i));
    QStringList log = Log();
    // The limit is exact: 1001 lines stay in full, and the next one takes the count from 1001 down
    // to 1.
    ASSERT_EQ(log.size(), 1001);
    EXPECT_EQ(log.first(), "line 1");
    EXPECT_EQ(log.last(), "line 1001");
    window->AddLog(QStringLiteral("line 1002")); // empties the log first
    EXPECT_EQ(Log(), QStringList{"line 1002"});
}

TEST_F(WindowTest, TheOperatorMayClearTheLogAndLinesStillFollow) {
    Open();
    window->AddLog(QStringLiteral("first"));
    window->AddLog(QStringLiteral("second"));
    auto* memo = Control<QPlainTextEdit>("memoLog");
    EXPECT_FALSE(memo->isReadOnly());
    memo->setFocus();
    // Real key strokes take the path of an operator's edit, which also needs the memo to have the
    // focus and not to be read-only.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    EXPECT_EQ(memo->toPlainText(), "");
    window->AddLog(QStringLiteral("third"));
    EXPECT_EQ(Log(), QStringList{"third"});
}

TEST_F(WindowTest, LogLineCarriesTheLocalTime) {
    Open();
    const QTime before = QTime::currentTime();
    window->AddLog(QStringLiteral("Start"));
    const QString line = Control<QPlainTextEdit>("memoLog")->toPlainText();
    // The time HH:mm:ss.zzz takes 12 characters and a blank follows, which makes 13; "Start" adds
    // 5.
    ASSERT_EQ(line.size(), 13 + 5);
    const QTime stamp = QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid()) << qPrintable(line);
    EXPECT_LE(qAbs(before.msecsTo(stamp)), 1000);
    EXPECT_EQ(line.mid(12), " Start");
}

TEST_F(WindowTest, KeyButtonsRunTheirRoutine) {
    UseRecordingScript();
    Open();
    // The rest of the test reads this object's list of calls, so Open must have created it.
    ASSERT_TRUE(recordingScript);
    for (int n = 1; n <= 9; ++n) // scripting off at the last Start (never started): nothing
        Click(qPrintable(QStringLiteral("btnKey%1").arg(n)));
    EXPECT_TRUE(recordingScript->calls.isEmpty());

    TickUseScript();
    Start();
    Click("btnStopDIO"); // the keys act after Stop too
    // Start may have left calls of its own. With the list emptied, button n's call sits at index n
    // - 1.
    recordingScript->calls.clear();
    ClearLog();
    for (int n = 1; n <= 9; ++n) {
        Click(qPrintable(QStringLiteral("btnKey%1").arg(n)));
        // value() gives an empty string for an index beyond the list, so a button that does
        // nothing fails the comparison instead of reading past the end.
        EXPECT_EQ(recordingScript->calls.value(n - 1),
                  QStringLiteral("thread Event_OnKey_%1").arg(n));
    }
    EXPECT_TRUE(Log().isEmpty());
    // From here the recording script claims that a thread is running. Button 4 must then be
    // refused with a log line, and the list stays at nine calls.
    recordingScript->threadRunning = true;
    Click("btnKey4");
    EXPECT_EQ(recordingScript->calls.size(), 9);
    EXPECT_EQ(Log(), QStringList{"Can not Execute. Script Thread is Running. "});
}

TEST_F(WindowTest, UseScriptBoxEnablesTheScriptGroup) {
    Open();
    auto* box = Control<QCheckBox>("chkUseScript");
    auto* group = Control<QGroupBox>("gbUseScript");
    EXPECT_TRUE(group->isEnabled()); // unchecked, yet enabled until the box changes
    box->setChecked(true);
    EXPECT_TRUE(group->isEnabled());
    box->setChecked(false);
    EXPECT_FALSE(group->isEnabled());
    // Qt disables the children of a disabled group, so the key buttons and the file name follow
    // without a setting of their own.
    EXPECT_FALSE(Control<QPushButton>("btnKey1")->isEnabled());
    EXPECT_FALSE(Edit("edtFileName")->isEnabled());
    // A mouse click reaches only an enabled widget, so this also shows that the box stays usable
    // while its group is off.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(group->isEnabled());
}

TEST_F(WindowTest, StartedBoardLocksTheUseScriptBox) {
    Open();
    Start();
    EXPECT_FALSE(Control<QCheckBox>("chkUseScript")->isEnabled());
    Click("btnStopDIO");
    EXPECT_TRUE(Control<QCheckBox>("chkUseScript")->isEnabled());
}

TEST_F(WindowTest, MissingScriptFileShowsTheErrorBox) {
    scriptHost = [](IScriptOwner&) { return std::make_unique<TRecordingScript>(); };
    Open();
    Control<QCheckBox>("chkUseScript")->setChecked(true);
    Edit("edtFileName")->setText(dir.filePath(QStringLiteral("none.psu")));
    QString caption, text;
    // Set up before the click, so that it is ready when the box opens. An ASSERT in here leaves
    // only this callback; the caption then stays empty and the wait below fails the test.
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        caption = box->windowTitle();
        text = box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->accept();
    });
    Click("btnStartDIO"); // returns with the box open: it waits for the operator alone
    ASSERT_TRUE(QTest::qWaitFor([&] { return !caption.isEmpty(); }, 5000));
    // Once accepted, the box must also disappear from the window's children; that may take a few
    // turns of the event loop, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->findChild<QMessageBox*>("dlgError"); }));
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(text, "Script File not found");
    EXPECT_EQ(Log().value(Log().size() - 1),
              "Script File not found: " + dir.filePath(QStringLiteral("none.psu")));
    EXPECT_FALSE(window->DIOEngine().Started());
}

TEST_F(WindowTest, FileButtonOffersScriptsFromTheProgramsFolder) {
    Open();
    QFile script(dir.filePath(QStringLiteral("press.psu")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    QString folder;
    QStringList filters, proposed;
    // The folder, the filters and the proposed name are read before selectFile, which would
    // replace the proposal with press.psu.
    WhenModal([&](QWidget* modal) {
        auto* dlg = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dlg);
        folder = dlg->directory().absolutePath();
        filters = dlg->nameFilters();
        proposed = dlg->selectedFiles();
        dlg->selectFile(QStringLiteral("press.psu"));
        // QFileDialog declares accept() protected, while it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dlg)->accept();
    });
    Click("btnOpenFile");
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
    EXPECT_EQ(filters, QStringList{"*.psu"});
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_EQ(QFileInfo(proposed.first()).fileName(), "Event_Default.psu");
    EXPECT_EQ(Edit("edtFileName")->text(), QFileInfo(script).absoluteFilePath());

    WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    Click("btnOpenFile"); // cancelled: the name stays
    EXPECT_EQ(Edit("edtFileName")->text(), QFileInfo(script).absoluteFilePath());
}

TEST_F(WindowTest, ScriptRequestsReachTheImagesAndTheLog) {
    Open();
    Start();
    ClearLog();
    // The first number must be 100 for a request. The second picks the command: 101 logs the text,
    // 102 writes an input bit, 103 an output bit. The third is the index and the fourth the value.
    // The last two entries, an unknown command and a 99, must leave no trace in the log.
    const TGUIMessage requests[] = {
        {100, 101, 7, 0, "press line ready"},
        {100, 102, 256 + 26, 1, {}}, // index 256 + 26: bit 2 of byte 3
        {100, 103, 9, 0x105, {}},    // value 0x105: low byte 5 sets
        {100, 103, 10, 0x100, {}},   // low byte 0 clears
        {100, 104, 1, 1, "no such command"},
        {99, 101, 0, 0, "not a request"},
    };
    for (const TGUIMessage& m : requests)
        window->WMCopyData(m);
    EXPECT_EQ(Log(),
              QStringList({"press line ready", "WriteDI_Index: Index=26, Value=1",
                           "WriteDO_Index: Index=9, Value=5", "WriteDO_Index: Index=10, Value=0"}));
    // Index 26 is 3 * 8 + 2, and bit 2 alone gives 0x04.
    EXPECT_EQ(window->DIOEngine().DIByte(3), 0x04);
    // Index 9 is bit 1 of byte 1, which gives 0x02; index 10, bit 2 of the same byte, was cleared.
    EXPECT_EQ(window->DIOEngine().DOByte(1), 0x02);
    // Both cell numbers are one higher than what they show: byte 3, bit 2 is cell (4, 3), and
    // output byte 1, bit 1 is cell (2, 2).
    EXPECT_EQ(Grid("grdMemoryDI")->CellText(4, 3), "1");
    EXPECT_EQ(Grid("grdMemoryDO")->CellText(2, 2), "1");
    EXPECT_TRUE(hostSocket.Silent()); // the host did not ask for DI reports
}
