// TestPinvale --headless with an event script, as a rig runs it: the real
// program, real UDP on 127.0.0.1, operator commands on standard input.
#include "HeadlessFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class HeadlessScript : public HeadlessTest {
protected:
    std::string Write(std::string_view text) {
        const std::string path = dir.FilePath("script.psu");
        WriteFile(path, text);
        return path;
    }
    // Starts the board with the script and takes its greeting.
    void Launch(const std::string& script) { HeadlessTest::Launch({"--script", script}); }
    // The program's own run, not a board: its exit status, output and errors.
    struct TRun {
        int exitCode = -1;
        std::string out, err;
    };
    TRun Run(const std::vector<std::string>& args, int ms = 10000) {
        TChildProcess p;
        TRun run;
        EXPECT_TRUE(p.Start(TESTPINVALE_PATH, args, dir.FilePath(""))) << p.Problem();
        EXPECT_TRUE(p.WaitForFinished(ms));
        run.exitCode = p.ExitCode();
        run.out = p.TakeOutput();
        run.err = p.TakeErrors();
        return run;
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
    const TLines lines = Finish();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(TLines(lines.begin(), lines.begin() + 3), TLines({"Start", "SCRIPT LOAD OK", "ready"}));
    EXPECT_TRUE(Contains(lines, "WriteDI_Index: Index=33, Value=1"));
    EXPECT_TRUE(Contains(lines, "WriteDI_Index: Index=33, Value=0"));
    EXPECT_EQ(lines.back(), "Stop");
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
    TStopwatch t;
    while (!std::filesystem::is_directory(dir.Path() / "press_logs") && t.Elapsed() < 10000) {
        Command("key 9");
        board.WaitForOutput(300);
    }
    Command("quit");
    const TLines lines = Finish();
    EXPECT_TRUE(Contains(lines, "press line ready"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        const std::string_view head = "stroke 1 took ", tail = " ms";
        if (!l.starts_with(head) || !l.ends_with(tail) || l.size() == head.size() + tail.size())
            return false;
        const std::string_view ms(l.data() + head.size(), l.size() - head.size() - tail.size());
        return std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; });
    })) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "counter bytes: $01 $00 OK"));
    EXPECT_TRUE(Contains(lines, "made press_logs"));
    EXPECT_EQ(lines.back(), "press line stopped after 1 parts");
}

// The first Pascal block after `heading` in docs/scripting.md, as the page shows it.
std::string DocumentedExample(const char* heading) {
    const std::string page = ReadFile(KIT_DOCS_DIR "/scripting.md");
    const size_t at = page.find(heading);
    EXPECT_NE(at, std::string::npos) << heading;
    const std::string_view fence = "```pascal\n";
    const size_t begin = page.find(fence, at) + fence.size();
    return page.substr(begin, page.find("```", begin) - begin);
}

// The worked examples of docs/scripting.md.
TEST_F(HeadlessScript, TheDocumentedCylinderPlaysItsStroke) {
    Launch(Write(DocumentedExample("## Worked example: a cylinder")));
    Send(Bytes({0x04, 0, 1, 0, 1}));
    ASSERT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    Send(Bytes({0x24, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x00})); // retracted left
    TStopwatch stroke;
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 0, 1, 0x01})); // extended
    EXPECT_GE(stroke.Elapsed(), 150);
    Command("quit");
    const TLines lines = Finish();
    EXPECT_TRUE(Contains(lines, "cylinder extended, stroke 1"));
    EXPECT_EQ(lines.back(), "1 strokes");
}

// The conveyor and the clamp move at the same time: the clamp reports after
// its 300 ms although the conveyor's part travels for a second, and the part
// moves only while the motor is on.
TEST_F(HeadlessScript, TheDocumentedConveyorAndClampMoveAtOnce) {
    Launch(Write(DocumentedExample("## Worked example: two things at once")));
    const auto report = [](int data) { return Bytes({0x11, 0, 5, 0, 0, 0, 1, 1, data}); };
    ASSERT_EQ(Exchange(Bytes({0x04, 0, 1, 0, 1})), Bytes({0x05, 0, 2, 0, 0, 0}));
    TStopwatch t;
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 1})); // motor on
    Send(Bytes({0x24, 0, 3, 0, 1, 1, 1})); // clamp valve on
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 1}));
    EXPECT_EQ(hostSocket.Next(), report(0x02)); // clamped
    EXPECT_GE(t.Elapsed(), 290);
    EXPECT_LT(t.Elapsed(), 800); // not after the conveyor's second
    EXPECT_EQ(hostSocket.Next(), report(0x03)); // the part at the end
    EXPECT_GE(t.Elapsed(), 990);

    // A new part, once the routines ended (a key waits for nobody); the
    // motor stops for half a second on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Command("key 1");
    EXPECT_EQ(hostSocket.Next(), report(0x02));
    t.Restart();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 0}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Send(Bytes({0x24, 0, 3, 0, 1, 0, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 1, 0}));
    EXPECT_EQ(hostSocket.Next(), report(0x03));
    EXPECT_GE(t.Elapsed(), 1450);
    Command("quit");
    TLines events;
    for (const std::string& l : Finish())
        if (Contains({"line ready", "clamped", "part at end", "new part"}, l))
            events.push_back(l);
    EXPECT_EQ(events, TLines({"line ready", "clamped", "part at end", "new part", "part at end"}));
}

TEST_F(HeadlessScript, KeysRunTheirRoutineOneAtATime) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('key 1'); Sleep(500); end;\n"
                 "procedure Event_OnKey_2; begin f_AddLog('key 2'); end;\n"));
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key 1"));
    Command("key 2"); // while key 1 still runs
    Command("key 5");
    ASSERT_TRUE(WaitForLine("Can not Execute. Script Thread is Running. ", 2));
    RunFor(700);      // key 1 sleeps 500 ms meanwhile; the board keeps running
    Command("key 5");           // not in the script
    ASSERT_TRUE(WaitForLine("except ExecThreadFunction: Routine 'Event_OnKey_5' not found"));
    RunFor(300);      // that worker's end handler, then the next key
    Command("key 2");
    ASSERT_TRUE(WaitForLine("key 2"));
    Command("quit");
    const TLines lines = Finish();
    const long first = IndexOf(lines, "key 1");
    ASSERT_GE(first, 0) << Joined(lines);
    EXPECT_EQ(TLines(lines.begin() + first, lines.end()),
              TLines({"key 1", "Can not Execute. Script Thread is Running. ",
                      "Can not Execute. Script Thread is Running. ",
                      "except ExecThreadFunction: Routine 'Event_OnKey_5' not found", "key 2",
                      "Stop"}))
        << Joined(lines);
}

TEST_F(HeadlessScript, AMissingScriptFileKeepsTheBoardStopped) {
    StartProgram({"--headless", "--server-port", std::to_string(hostSocket.Port()),
                  "--device-port", std::to_string(devicePort), "--script", "missing.psu"});
    EXPECT_TRUE(hostSocket.Silent(300));
    Command("quit");
    EXPECT_EQ(Finish(), TLines({"Start", "Script File not found: missing.psu", "Stop"}));
    // A relative name is read from the working folder, and the line says which.
    EXPECT_EQ(err, "error: Script File not found: missing.psu (looked for in " +
                       dir.FilePath("") + ")\n");
}

TEST_F(HeadlessScript, ClosingEndsARoutineThatLoopsForever) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('looping'); while True do ; end;\n"
                 "procedure Event_OnChangeDO(Index, Value); begin f_AddLog('change ran'); end;\n"
                 "procedure Event_OnDestroy; begin f_AddLog('destroyed'); end;\n"));
    Command("key 1");
    Command("do 0 0"); // its event waits behind the loop
    TStopwatch t;
    Command("quit");
    const TLines lines = Finish(20000);
    const int64_t took = t.Elapsed();
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 14000);
    EXPECT_TRUE(Contains(lines, "looping"));
    EXPECT_TRUE(Contains(lines, "Halt Script Thread: Event_OnKey_1 is still running"));
    EXPECT_FALSE(Contains(lines, "change ran"));
    EXPECT_EQ(lines.back(), "destroyed");
}

// A copy of the program killed while its routine held the machine-wide turn:
// the next copy's routine waits for it 10 s, no longer, and its end gives
// the turn back, so the keys after it run at once.
TEST_F(HeadlessScript, ATurnHeldByAKilledCopyHoldsUpTheNextCopyForTenSeconds) {
    Launch(Write("procedure Event_OnKey_1; begin f_AddLog('key ran'); end;\n"));

    // Another copy, on the same turn, whose key routine takes it and loops.
    const std::string holder = dir.FilePath("holder.psu");
    WriteFile(holder,
              "procedure Event_OnKey_1; begin f_AddLog('holding'); while True do Sleep(10); end;\n");
    THostSocket otherHost;
    TChildProcess other;
    ASSERT_TRUE(other.Start(ProgramPath(),
                            {"--headless", "--server-port", std::to_string(otherHost.Port()),
                             "--device-port", std::to_string(FreePort()), "--script", holder},
                            dir.FilePath(""), Environment()))
        << other.Problem();
    ASSERT_EQ(otherHost.Next(5000), Bytes({1, 0, 0, 0}));
    other.Write("key 1\n");
    std::string otherOut;
    while (otherOut.find(" holding\n") == std::string::npos && other.WaitForOutput(5000))
        otherOut += other.TakeOutput();
    ASSERT_NE(otherOut.find(" holding\n"), std::string::npos) << otherOut;
    other.Kill(); // dies holding the turn

    TStopwatch t;
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key ran", 1, 15000));
    EXPECT_GE(t.Elapsed(), 9900);
    RunFor(300); // its end handler
    t.Restart();
    Command("key 1");
    ASSERT_TRUE(WaitForLine("key ran", 2));
    EXPECT_LT(t.Elapsed(), 3000);
    Command("quit");
    EXPECT_EQ(Having(Finish(), "turn"),
              TLines{"Script Thread got no turn after 10000 ms, runs without it: "
                     "Event_OnKey_1"});
}

TEST_F(HeadlessScript, CheckScriptCompilesWithoutABoard) {
    struct Case {
        std::string script;
        int exitCode;
        std::string out;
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
        const TRun check = Run({"--check-script", Write(c.script)});
        EXPECT_EQ(check.exitCode, c.exitCode);
        EXPECT_EQ(check.out, c.out);
    }
    const std::string folder = dir.FilePath("");
    for (const std::string& name : {folder + "/missing.psu", std::string("missing.psu")}) {
        const TRun missing = Run({"--check-script", name});
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "TestPinvale: Script File not found: " + name + " (looked for in " +
                                   folder + ")\n");
    }

    // The example shipped beside the program checks out.
    const auto shipped = std::filesystem::path(TESTPINVALE_PATH).parent_path() / "Event_Default.psu";
    EXPECT_EQ(Run({"--check-script", shipped.string()}).out, "OK\n");
}

TEST_F(HeadlessScript, ScriptOptionsThatContradictEachOther) {
    const TRun run = Run({"--headless", "--script", "a.psu", "--no-script"}, 5000);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "TestPinvale: --script and --no-script exclude each other\n");
}

} // namespace
