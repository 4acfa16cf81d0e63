// TestPinvale --headless with an event script, as a rig runs it: the real
// program, real UDP on 127.0.0.1, operator commands on standard input.
#include "HeadlessFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

class HeadlessScript : public HeadlessTest {
protected:
    QString Write(const QByteArray& text) {
        const QString path = dir.filePath("script.psu");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
    // Starts the board with the script and takes its greeting.
    void Launch(const QString& script, const QStringList& extra = {}) {
        HeadlessTest::Launch(QStringList{"--script", script} + extra);
    }
};

TEST_F(HeadlessScript, HostWriteDOBitComesBackAsADIReport) {
    // The worker reads the output straight from the image while the main
    // thread may be writing it for the host's next request.
    Launch(Write("procedure Event_OnInit; begin f_AddLog('ready'); end;\n"
                 "procedure Event_OnChangeDO(Index, Value); begin "
                 "f_SetDI(Index, c_DataDO[Index]); end;\n"));
    Send(Bytes({0x04, 0, 1, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    for (int value : {1, 0}) {
        Send(Bytes({0x24, 0, 3, 0, 4, 1, value}));
        EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 4, 1}));
        EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 4, 1, value ? 0x02 : 0x00}));
    }
    Command("quit");
    const QStringList lines = Finish();
    const auto at = [&](const char* line) { return lines.indexOf(line); };
    EXPECT_EQ(lines.mid(0, 3), QStringList({"Start", "SCRIPT LOAD OK", "ready"}));
    EXPECT_GE(at("WriteDI_Index: Index=33, Value=1"), 0);
    EXPECT_GE(at("WriteDI_Index: Index=33, Value=0"), 0);
    EXPECT_EQ(lines.last(), "Stop");
}

TEST_F(HeadlessScript, ThePressLineExampleRunsAsItStands) {
    Launch(KIT_PRESS_LINE_PSU);
    Send(Bytes({0x04, 0, 1, 0, 1}));
    ASSERT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    // The press valve: press up clears at once, press down and the counter follow 200 ms later.
    Send(Bytes({0x24, 0, 3, 0, 0, 1, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x08}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x0A}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, 0x01}));
    for (int i = 1; i < 8; ++i) // the other counter bits, written as they are
        EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, 0x01}));
    // A key acts only once the stroke's routine has ended: press until it did.
    QElapsedTimer t;
    t.start();
    while (!QFileInfo(dir.filePath("press_logs")).isDir() && t.elapsed() < 10000) {
        Command("key 9");
        board.waitForReadyRead(300);
    }
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_TRUE(lines.contains("press line ready"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return QRegularExpression("^stroke 1 took \\d+ ms$").match(l).hasMatch();
    })) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("counter bytes: $01 $00 OK"));
    EXPECT_TRUE(lines.contains("made press_logs"));
    EXPECT_EQ(lines.last(), "press line stopped after 1 parts");
}

// The first Pascal block after `heading` in docs/scripting.md, as the page shows it.
QByteArray DocumentedExample(const char* heading) {
    QFile doc(KIT_DOCS_DIR "/scripting.md");
    EXPECT_TRUE(doc.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(doc.readAll());
    const qsizetype at = page.indexOf(QLatin1String(heading));
    EXPECT_GE(at, 0) << heading;
    const qsizetype begin = page.indexOf("```pascal\n", at) + QString("```pascal\n").size();
    return page.mid(begin, page.indexOf("```", begin) - begin).toUtf8();
}

// The worked examples of docs/scripting.md.
TEST_F(HeadlessScript, TheDocumentedCylinderPlaysItsStroke) {
    Launch(Write(DocumentedExample("## Worked example: a cylinder")));
    Send(Bytes({0x04, 0, 1, 0, 1}));
    ASSERT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    Send(Bytes({0x24, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x00})); // retracted left
    QElapsedTimer stroke;
    stroke.start();
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x01})); // extended
    EXPECT_GE(stroke.elapsed(), 150);
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_TRUE(lines.contains("cylinder extended, stroke 1"));
    EXPECT_EQ(lines.last(), "1 strokes");
}

// The conveyor and the clamp move at the same time: the clamp reports after
// its 300 ms although the conveyor's part travels for a second, and the part
// moves only while the motor is on.
TEST_F(HeadlessScript, TheDocumentedConveyorAndClampMoveAtOnce) {
    Launch(Write(DocumentedExample("## Worked example: two things at once")));
    const auto report = [](int data) { return Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, data}); };
    ASSERT_EQ(Exchange(Bytes({0x04, 0, 1, 0, 1})), Bytes({0x05, 0, 2, 0, 0, 0}));
    QElapsedTimer t;
    t.start();
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 1})); // motor on
    Send(Bytes({0x24, 0, 3, 0, 1, 1, 1})); // clamp valve on
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 1}));
    EXPECT_EQ(hostSocket.Next(), report(0x02)); // clamped
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_LT(t.elapsed(), 800); // not after the conveyor's second
    EXPECT_EQ(hostSocket.Next(), report(0x03)); // the part at the end
    EXPECT_GE(t.elapsed(), 990);

    // A new part, once the routines ended (a key waits for nobody); the
    // motor stops for half a second on its way.
    QThread::msleep(200);
    Command("key 1");
    EXPECT_EQ(hostSocket.Next(), report(0x02));
    t.restart();
    QThread::msleep(300);
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    QThread::msleep(500);
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    EXPECT_EQ(hostSocket.Next(), report(0x03));
    EXPECT_GE(t.elapsed(), 1450);
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_EQ(lines.filter(QRegularExpression("^(line ready|clamped|part at end|new part)$")),
              QStringList({"line ready", "clamped", "part at end", "new part", "part at end"}));
}

TEST_F(HeadlessScript, KeysRunTheirRoutineOneAtATime) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('key 1'); Sleep(500); end;\n"
                 "procedure Event_OnKey_2; begin f_AddLog('key 2'); end;\n"));
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key 1"));
    Command("key 2"); // while key 1 still runs
    Command("key 5");
    ASSERT_TRUE(WaitForLine("Can not Execute. Script Thread is Running. ", 2));
    board.waitForFinished(700); // key 1 sleeps 500 ms meanwhile; the board keeps running
    Command("key 5");           // not in the script
    ASSERT_TRUE(WaitForLine("except ExecThreadFunction: Routine 'Event_OnKey_5' not found"));
    board.waitForFinished(300); // that worker's end handler, then the next key
    Command("key 2");
    ASSERT_TRUE(WaitForLine("key 2"));
    Command("quit");
    const QStringList lines = Finish();
    const QStringList tail = lines.mid(lines.indexOf("key 1"));
    EXPECT_EQ(tail, QStringList({"key 1", "Can not Execute. Script Thread is Running. ",
                                 "Can not Execute. Script Thread is Running. ",
                                 "except ExecThreadFunction: Routine 'Event_OnKey_5' not found",
                                 "key 2", "Stop"}))
        << lines.join('\n').toStdString();
}

TEST_F(HeadlessScript, AMissingScriptFileKeepsTheBoardStopped) {
    board.start(TESTPINVALE_PATH,
                {"--headless", "--server-port", QString::number(hostSocket.Port()), "--device-port",
                 QString::number(devicePort), "--script", "missing.psu"});
    ASSERT_TRUE(board.waitForStarted());
    EXPECT_TRUE(hostSocket.Silent(300));
    Command("quit");
    EXPECT_EQ(Finish(), QStringList({"Start", "Script File not found: missing.psu", "Stop"}));
    // A relative name is read from the working folder, and the line says which.
    EXPECT_EQ(QString::fromUtf8(err),
              "error: Script File not found: missing.psu (looked for in " +
                  QDir(dir.path()).canonicalPath() + ")\n");
}

TEST_F(HeadlessScript, ClosingEndsARoutineThatLoopsForever) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('looping'); while True do ; end;\n"
                 "procedure Event_OnChangeDO(Index, Value); begin f_AddLog('change ran'); end;\n"
                 "procedure Event_OnDestroy; begin f_AddLog('destroyed'); end;\n"));
    Command("key 1");
    Command("do 0 0"); // its event waits behind the loop
    QElapsedTimer t;
    t.start();
    Command("quit");
    const QStringList lines = Finish(20000);
    const qint64 took = t.elapsed();
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 14000);
    EXPECT_TRUE(lines.contains("looping"));
    EXPECT_TRUE(lines.contains("Halt Script Thread: Event_OnKey_1 is still running"));
    EXPECT_FALSE(lines.contains("change ran"));
    EXPECT_EQ(lines.last(), "destroyed");
}

// A copy of the program killed while its routine held the machine-wide turn:
// the next copy's routine waits for it 10 s, no longer, and its end gives
// the turn back, so the keys after it run at once.
TEST_F(HeadlessScript, ATurnHeldByAKilledCopyHoldsUpTheNextCopyForTenSeconds) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('key ran'); end;\n"));

    // Another copy, on the same turn, whose key routine takes it and loops.
    const QString holder = dir.filePath("holder.psu");
    QFile file(holder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("procedure Event_OnKey_1; begin f_AddLog('holding'); while True do Sleep(10); end;\n");
    file.close();
    THostSocket otherHost;
    QProcess other;
    other.setProcessEnvironment(board.processEnvironment());
    other.start(ProgramPath(), {"--headless", "--server-port", QString::number(otherHost.Port()),
                                "--device-port", QString::number(FreePort()), "--script", holder});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_EQ(otherHost.Next(5000), Bytes({1, 0, 0, 0}));
    other.write("key 1\n");
    QByteArray otherOut;
    while (!otherOut.contains(" holding\n") && other.waitForReadyRead(5000))
        otherOut += other.readAllStandardOutput();
    ASSERT_TRUE(otherOut.contains(" holding\n"));
    other.kill(); // dies holding the turn
    other.waitForFinished();

    QElapsedTimer t;
    t.start();
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key ran", 1, 15000));
    EXPECT_GE(t.elapsed(), 9900);
    board.waitForFinished(300); // its end handler
    t.restart();
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key ran", 2));
    EXPECT_LT(t.elapsed(), 3000);
    Command("quit");
    const QStringList lines = Finish();
    EXPECT_EQ(lines.filter("turn"),
              QStringList{"Script Thread got no turn after 10000 ms, runs without it: "
                          "Event_OnKey_1"});
}

TEST_F(HeadlessScript, CheckScriptCompilesWithoutABoard) {
    struct Case {
        QByteArray script;
        int exitCode;
        QString out;
    } cases[] = {
        {"procedure Event_OnInit; begin f_SetDI(1, 1); c_DataDO[2] := c_DataDI[3]; end;", 0,
         "OK\n"},
        {"procedure Event_OnInit;\nbegin\n  f_Nope(1);\nend;", 1,
         "[Error] (3:3): Undeclared identifier: 'f_Nope'\n"},
        // The event routines must take what the simulator passes them.
        {"procedure Event_OnChangeDO(Index); begin end;", 1,
         "[Error] Event_OnChangeDO: the simulator calls it as procedure "
         "Event_OnChangeDO(Index, Value); (declared with 1 parameter)\n"},
        {"procedure Event_OnKey_9(a, b); begin end;\nprocedure Event_OnDestroy(x: string = '');"
         " begin end;\nfunction Event_OnInit(a): Integer; begin end;", 1,
         "[Error] Event_OnInit: the simulator calls it as procedure Event_OnInit; "
         "(declared with 1 parameter)\n"
         "[Error] Event_OnKey_9: the simulator calls it as procedure Event_OnKey_9; "
         "(declared with 2 parameters)\n"},
        {"procedure Event_OnChangeDO(Index, Value; Extra: string = ''); begin end;\n"
         "function Event_OnKey_1: Integer; begin end;\nprocedure Helper(a, b, c); begin end;",
         0, "OK\n"},
    };
    for (const Case& c : cases) {
        QProcess check;
        check.start(TESTPINVALE_PATH, {"--check-script", Write(c.script)});
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(check.readAllStandardOutput()), c.out);
    }
    const QString folder = QDir(dir.path()).canonicalPath();
    for (const QString& name : {folder + "/missing.psu", QString("missing.psu")}) {
        QProcess missing;
        missing.setWorkingDirectory(folder);
        missing.start(TESTPINVALE_PATH, {"--check-script", name});
        ASSERT_TRUE(missing.waitForFinished(10000));
        EXPECT_EQ(missing.exitCode(), 1);
        EXPECT_TRUE(missing.readAllStandardOutput().isEmpty());
        EXPECT_EQ(QString::fromUtf8(missing.readAllStandardError()),
                  "TestPinvale: Script File not found: " + name + " (looked for in " + folder +
                      ")\n");
    }

    // The example shipped beside the program checks out.
    QProcess shipped;
    shipped.start(
        TESTPINVALE_PATH,
        {"--check-script", QFileInfo(TESTPINVALE_PATH).dir().filePath("Event_Default.psu")});
    ASSERT_TRUE(shipped.waitForFinished(10000));
    EXPECT_EQ(shipped.readAllStandardOutput(), "OK\n");
}

TEST_F(HeadlessScript, ScriptOptionsThatContradictEachOther) {
    QProcess p;
    p.start(TESTPINVALE_PATH, {"--headless", "--script", "a.psu", "--no-script"});
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()),
              "TestPinvale: --script and --no-script exclude each other\n");
}

} // namespace
