// TEventScripter: loading, the failure table's log lines, synchronous and
// worker routines, turns, the hand-over to the main thread and closing.
#include "ScriptFixture.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Loading ---------------------------------------------------------------------------------

TEST_F(ScriptTest, LoadOkNgAndMissingFile) {
    EXPECT_TRUE(Init(Write("function F: Integer; begin Result := 1; end;")));
    EXPECT_EQ(owner.log, TLines{"SCRIPT LOAD OK"});
    EXPECT_EQ(Exec("F"), "1");

    // A missing file: False, no line, and the compiled script stays.
    owner.log.clear();
    EXPECT_FALSE(Init(dir.FilePath("missing.psu")));
    EXPECT_FALSE(Init(dir.FilePath(""))); // a folder is no file either
    EXPECT_TRUE(owner.log.empty());
    EXPECT_EQ(Exec("F"), "1");

    // A compile error: the engine's text, and nothing is runnable any more.
    EXPECT_FALSE(Init(Write("procedure F;\nbegin\n  x := ;\nend;", "bad.psu")));
    ASSERT_EQ(owner.log.size(), 1);
    EXPECT_TRUE(owner.log[0].starts_with("SCRIPT LOAD NG: [Error] (3,") ||
                owner.log[0].starts_with("SCRIPT LOAD NG: [Error] (3:"))
        << owner.log[0];
    owner.log.clear();
    EXPECT_EQ(Exec("F"), "");
    ExecThread("F");
    EXPECT_FALSE(scripter->ThreadRunning());
    EXPECT_TRUE(owner.log.empty());
}

TEST_F(ScriptTest, EveryLoadThatCompilesGivesTheTurnAgain) {
    os::TNamedEvent otherCopy(eventName);
    EXPECT_TRUE(otherCopy.WaitFor(0)); // signalled when the host was created
    Load("procedure A; begin end;");
    EXPECT_TRUE(otherCopy.WaitFor(0));
    EXPECT_FALSE(Init(Write("procedure", "bad.psu")));
    EXPECT_FALSE(otherCopy.WaitFor(0)); // a failed load does not
    Load("procedure A; begin end;");
    EXPECT_TRUE(otherCopy.WaitFor(0));
    otherCopy.SetEvent();
}

// The text in UTF-16 with its byte-order mark, in either byte order.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t ch : text) {
        const char hi = static_cast<char>(ch >> 8), lo = static_cast<char>(ch & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

TEST_F(ScriptTest, FileEncodings) {
    const std::string expected = "caf\xC3\xA9 \xE2\x82\xAC";
    const std::u16string_view wide =
        u"function T: string; begin Result := 'caf\u00E9 \u20AC'; end;";
    struct Case {
        const char* what;
        std::string bytes;
        std::string result;
    } cases[] = {
        {"UTF-8", "function T: string; begin Result := 'caf\xC3\xA9 \xE2\x82\xAC'; end;", expected},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF"
         "function T: string; begin Result := 'caf\xC3\xA9 \xE2\x82\xAC'; end;",
         expected},
        {"UTF-16 LE", Utf16(wide, false), expected},
        {"UTF-16 BE", Utf16(wide, true), expected},
        // Neither UTF-8 nor marked: a Western code page.
        {"Latin-1", "function T: string; begin Result := 'caf\xE9'; end;",
         "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.bytes);
        EXPECT_EQ(Exec("T"), c.result);
    }
}

// Synchronous routines and the failure table ---------------------------------------------

TEST_F(ScriptTest, SynchronousCallsAndTheirFailures) {
    Load("function Join(a: string; b: string = '?'; c: string = '-'): string;\n"
         "begin Result := a + '|' + b + '|' + c; end;\n"
         "function Add(a, b): Variant; begin Result := a + b; end;\n"
         "function Div0(a): Integer; begin Result := 1 div StrToInt(a); end;\n"
         "procedure P; begin end;\n");
    struct Case {
        const char* call;
        std::string result;
        TLines log;
    } cases[] = {
        {"Add 2,3", "23", {}}, // arguments are texts, never numbers
        {"Join 1,,2", "1||2", {}},
        {"Join 1,", "1|?|-", {}},
        {"P", "", {}},
        {"Nope", "", {}}, // no arguments: silent
        {"Nope 1", "", {"except ExecFunction: Routine 'Nope' not found"}},
        {"Div0 0", "", {"except ExecFunction: [Error] (4:46): Division by zero, in routine Div0"}},
        {"Div0", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        owner.log.clear();
        EXPECT_EQ(Exec(c.call), c.result);
        EXPECT_EQ(owner.log, c.log);
    }
}

TEST_F(ScriptTest, NoCompiledScriptRunsNothing) {
    EXPECT_EQ(Exec("Event_OnInit"), "");
    EXPECT_EQ(Exec("F 1"), "");
    ExecThread("Event_OnKey_1");
    EXPECT_FALSE(scripter->ThreadRunning());
    EXPECT_TRUE(owner.log.empty());
}

TEST_F(ScriptTest, WorkerFailuresAndEmptyArguments) {
    Load("procedure W(a, b); begin f_AddLog('W ' + a + b); end;\n"
         "procedure Boom; begin raise Exception.Create('no'); end;\n");
    ExecThread("W 1,,2");
    EXPECT_EQ(owner.log, TLines{"param is null"});
    EXPECT_FALSE(scripter->ThreadRunning()); // no thread was started

    owner.log.clear();
    ExecThread("Event_OnKey_5");
    ExecThread("W 1,");
    ExecThread("W 1,2");
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(
        owner.log,
        TLines({"except ExecThreadFunction: Routine 'Event_OnKey_5' not found",
                "except ExecThreadFunction: Not enough arguments for routine 'W'", "W 12"}));
    owner.log.clear();
    ExecThread("Boom");
    ASSERT_TRUE(ServeWorkers());
    ASSERT_EQ(owner.log.size(), 1);
    EXPECT_TRUE(owner.log[0].starts_with("except ExecThreadFunction: [Error] (2:"));
    EXPECT_TRUE(owner.log[0].ends_with(": no, in routine Boom"));
}

TEST_F(ScriptTest, LoadIsRefusedWhileARoutineRuns) {
    Load("procedure Slow; begin f_AddLog('begin'); Sleep(300); f_AddLog('end'); end;");
    const std::string file = Write("procedure Other; begin end;", "other.psu");
    ExecThread("Slow");
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "begin"); }));
    EXPECT_FALSE(Init(file));
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, TLines({"begin",
                                 "SCRIPT LOAD NG: Cannot change the source code while the "
                                 "script is running",
                                 "end"}));
    EXPECT_TRUE(Init(file)); // once it ended
}

// Workers and turns ------------------------------------------------------------------------

TEST_F(ScriptTest, WorkersRunOneAfterTheOtherInTheirOrder) {
    Load("procedure W(Name); begin f_AddLog(Name + ' start'); Sleep(100); "
         "f_AddLog(Name + ' end'); end;");
    std::string runningAt;
    owner.onLog = [&](const std::string& line) {
        runningAt += line + (Running() ? " running," : " idle,");
    };
    for (const char* name : {"a", "b", "c"})
        ExecThread(fmt::format("W {}", name));
    EXPECT_TRUE(scripter->ThreadRunning());
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, TLines({"a start", "a end", "b start", "b end", "c start", "c end"}));
    // The flag stays up until the last worker's end handler ran.
    EXPECT_EQ(runningAt.find("idle"), std::string::npos) << runningAt;
}

TEST_F(ScriptTest, ABurstOfWorkersRunsEveryOneInOrder) {
    Load("procedure W(n); begin f_AddLog(n); f_SetDI(n mod 128, 1); end;");
    TLines expected;
    for (int i = 0; i < 100; ++i) {
        ExecThread(fmt::format("W {}", i));
        expected.push_back(std::to_string(i));
        expected.push_back(fmt::format("WriteDI_Index: Index={}, Value=1", i));
    }
    ASSERT_TRUE(ServeWorkers(60000));
    EXPECT_EQ(owner.log, expected);
    // The threads that carried them are reused by the next ones.
    owner.log.clear();
    ExecThread("W 7");
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, TLines({"7", "WriteDI_Index: Index=7, Value=1"}));
}

// Every worker starts as on a thread of its own, though the pool reuses its
// threads: what a routine changed in its thread through a shared library is
// gone for the next one.
TEST_F(ScriptTest, EveryWorkerStartsWithTheStateOfANewThread) {
    struct TCase {
        const char* what;
        const char* change;
        const char* read;
    };
    const TCase cases[] = {
        {"rounding mode", "fesetround(3072)", "fegetround"},           // FE_TOWARDZERO
        {"exception flags", "feraiseexcept(4)", "fetestexcept(4)"},    // FE_DIVBYZERO
        {"thread's locale", "uselocale(newlocale(63, 'C', nil))", "uselocale(nil)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Load(fmt::format("function fegetround: Integer; external 'libm.so.6';\n"
                         "function fesetround(r: Integer): Integer; external 'libm.so.6';\n"
                         "function feraiseexcept(e: Integer): Integer; external 'libm.so.6';\n"
                         "function fetestexcept(e: Integer): Integer; external 'libm.so.6';\n"
                         "function newlocale(m: Integer; n: PChar; b: Pointer): Pointer; "
                         "external 'libc.so.6';\n"
                         "function uselocale(l: Pointer): Pointer; external 'libc.so.6';\n"
                         "procedure W; begin f_AddLog(IntToStr({})); {}; end;\n",
                         c.read, c.change));
        for (int i = 0; i < 3; ++i) {
            scripter->ExecThreadFunction("W");
            ASSERT_TRUE(ServeWorkers()); // the next worker gets the same thread
        }
        ASSERT_EQ(owner.log.size(), 3u) << Joined(owner.log);
        // What the first saw, a new thread's, every later one sees too.
        EXPECT_EQ(owner.log, TLines(3, owner.log.front()));
    }
}

TEST_F(ScriptTest, ALogLineIsWrittenBeforeTheRoutineGoesOn) {
    const std::filesystem::path after = dir.Path() / "after";
    Load("procedure W; begin f_AddLog('one'); f_ForceDirectories(" + Quoted("after") + "); end;");
    bool seenBefore = false;
    owner.onLog = [&](const std::string& line) {
        if (line != "one") return;
        std::this_thread::sleep_for(50ms); // a routine that went on would make the folder now
        seenBefore = !std::filesystem::exists(after);
    };
    ExecThread("W");
    ASSERT_TRUE(ServeWorkers());
    EXPECT_TRUE(seenBefore);
    EXPECT_TRUE(std::filesystem::is_directory(after));
}

TEST_F(ScriptTest, AnotherCopysSignalNeverRunsTwoRoutinesAtOnce) {
    Load("procedure W(Name); begin f_AddLog(Name + ' start'); Sleep(300); "
         "f_AddLog(Name + ' end'); end;");
    os::TNamedEvent otherCopy(eventName);
    ExecThread("W a");
    ExecThread("W b");
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "a start"); }));
    otherCopy.SetEvent(); // b gets the shared event while a still runs
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, TLines({"a start", "a end", "b start", "b end"}));
}

TEST_F(ScriptTest, WorkersWaitForTheTurnAnotherCopyHolds) {
    Load("procedure W(n); begin f_AddLog('ran ' + n); end;");
    os::TNamedEvent otherCopy(eventName);
    ASSERT_TRUE(otherCopy.WaitFor(0)); // the other copy takes the turn
    ExecThread("W 1"); // waits for the shared event
    ExecThread("W 2"); // waits behind it
    std::this_thread::sleep_for(300ms);
    otherCopy.SetEvent(); // the other copy's routine ended
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, TLines({"ran 1", "ran 2"}));
}

// A copy that died (or loops) holding the turn: each worker waits for it at
// most 10000 ms, then runs on this copy's engine, in order, and its end gives
// the turn back to everyone.
TEST_F(ScriptTest, AWorkerGoesOnWithoutATurnHeldForMoreThanTenSeconds) {
    Load("procedure W(n); begin f_AddLog('ran ' + n); end;");
    os::TNamedEvent otherCopy(eventName);
    ASSERT_TRUE(otherCopy.WaitFor(0)); // taken, and never given back
    TStopwatch t;
    ExecThread("W 1");
    ExecThread("W 2");
    ASSERT_TRUE(ServeWorkers(20000));
    EXPECT_GE(t.Elapsed(), 9900);
    EXPECT_LT(t.Elapsed(), 15000);
    EXPECT_EQ(owner.log.front(), "Script Thread got no turn after 10000 ms, runs without it: W");
    EXPECT_EQ(Having(owner.log, "ran"), TLines({"ran 1", "ran 2"}));
    EXPECT_TRUE(otherCopy.WaitFor(0)); // the turn is there again
    otherCopy.SetEvent();
    owner.log.clear();
    t.Restart();
    ExecThread("W 3");
    ASSERT_TRUE(ServeWorkers());
    EXPECT_LT(t.Elapsed(), 5000);
    EXPECT_EQ(owner.log, TLines{"ran 3"});
}

// Extra signals of the shared event (another copy, a fresh compile) while a
// routine runs let no waiting routine overtake an earlier one.
TEST_F(ScriptTest, ExtraSignalsKeepTheOrderOfWaitingRoutines) {
    Load("procedure W(n); begin f_AddLog(n); if n = 'a' then Sleep(600); end;");
    os::TNamedEvent otherCopy(eventName);
    ExecThread("W a");
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "a"); }));
    TLines expected{"a"};
    for (const char* name : {"b", "c", "d", "e", "f", "g", "h"}) {
        ExecThread(fmt::format("W {}", name));
        expected.push_back(name);
    }
    for (int i = 0; i < 10; ++i) {
        otherCopy.SetEvent();
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(ServeWorkers());
    EXPECT_EQ(owner.log, expected);
}

TEST_F(ScriptTest, ASynchronousRoutineWaitsForTheWorkerAndServesIt) {
    UseScript(Write("procedure Event_OnKey_1; begin f_AddLog('w start'); Sleep(300); "
                    "f_SetDI(3, 1); f_AddLog('w end'); end;\n"
                    "function S: Integer; begin Result := c_DataDI[3]; end;\n"));
    engine.StartDIO();
    ASSERT_TRUE(engine.Started());
    ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    owner.log.clear();
    engine.RunKey(1);
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "w start"); }));
    // A datagram that arrives while the main thread waits is handled after it.
    const uint8_t request[] = {0x12, 0, 2, 0, 0, 1};
    SendToLocalPort(engine.BoundDevicePort(), request, sizeof request);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Exec("S"), "1"); // ran after the worker's f_SetDI
    owner.log.push_back("S done");
    ASSERT_TRUE(ServeWorkers());
    // The datagram is the socket's work: the host's reply says it was handled.
    EXPECT_FALSE(hostSocket.Silent(2000));
    EXPECT_TRUE(Contains(owner.log, "SendDO"));
    const auto at = [&](const char* line) { return IndexOf(owner.log, line); };
    EXPECT_LT(at("w end"), at("S done"));
    EXPECT_LT(at("S done"), at("<< 12 00 02 00 00 01 "));
}

// The whole road inside the process: a host WriteDOBit, the script's event,
// its f_SetDI, the DI report to the host.
TEST_F(ScriptTest, SetDIFromAWorkerReachesTheHostAsADIReport) {
    UseScript(Write("procedure Event_OnChangeDO(Index, Value); begin "
                    "f_SetDI(Index + 8, Value); end;"));
    engine.StartDIO();
    ASSERT_TRUE(engine.Started());
    ASSERT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0}));
    engine.UDPRead(View(Bytes({0x04, 0, 1, 0, 1})));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x05, 0, 2, 0, 0, 0}));
    // '33' + 8 is text joined with a number: the script turns it into 41.
    engine.UDPRead(View(Bytes({0x24, 0, 3, 0, 4, 1, 1})));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x25, 0, 4, 0, 0, 0, 4, 1}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 5, 1, 0x02}));
    ASSERT_TRUE(ServeWorkers());
    EXPECT_TRUE(Contains(owner.log, "WriteDI_Index: Index=41, Value=1"));
    ASSERT_FALSE(owner.requests.empty());
    EXPECT_EQ(owner.requests.back().Command, gui::cmdWriteDI);
    EXPECT_EQ(owner.requests.back().Param, 41);
}

TEST_F(ScriptTest, TheOwnerIgnoresOtherMessageTypes) {
    TGUIMessage m;
    m.MsgType = 99;
    m.Command = gui::cmdAddLog;
    m.Msg = "not for me";
    gui::WMCopyData(m, owner);
    m.MsgType = gui::kMsgType;
    m.Command = 104;
    gui::WMCopyData(m, owner);
    EXPECT_TRUE(owner.log.empty());
    m.Command = gui::cmdWriteDO;
    m.Param = 256 + 3; // only the low bytes reach the image
    m.Param2 = 0x101;
    gui::WMCopyData(m, owner);
    EXPECT_EQ(engine.DOByte(0), 0x08);
    m.Param2 = 256;
    gui::WMCopyData(m, owner);
    EXPECT_EQ(engine.DOByte(0), 0x00);
}

// Start's Event_OnInit and a worker left over from before Stop that loops:
// Event_OnInit goes first of everything waiting, and a routine that holds
// the engine for 10 s is halted, so Start ends and the window answers again.
TEST_F(ScriptTest, StartHaltsALeftOverRoutineThatKeepsEventOnInitWaiting) {
    const std::string script = Write("procedure Event_OnInit; begin f_AddLog('init'); end;\n"
                                     "procedure Loop; begin f_AddLog('looping'); "
                                     "while True do Sleep(10); end;\n"
                                     "procedure W; begin f_AddLog('waited'); end;\n");
    UseScript(script);
    ASSERT_TRUE(Init(script));
    os::TNamedEvent otherCopy(eventName);
    ASSERT_TRUE(otherCopy.WaitFor(0)); // another copy's routine runs: Loop waits for its turn
    ExecThread("Loop");
    ExecThread("W");
    engine.StopDIO();
    owner.log.clear();
    // The other copy ends just as the compile finishes: Loop takes the engine first.
    owner.onLog = [&](const std::string& line) {
        if (line != "SCRIPT LOAD OK") return;
        otherCopy.SetEvent();
        ASSERT_TRUE(Serve([&] { return Contains(owner.log, "looping"); }));
    };
    TStopwatch t;
    engine.StartDIO();
    owner.onLog = nullptr;
    EXPECT_GE(t.Elapsed(), 9900);
    EXPECT_LT(t.Elapsed(), 15000);
    EXPECT_TRUE(engine.Started());
    EXPECT_EQ(hostSocket.Next(), Bytes({1, 0, 0, 0})); // the greeting: Start went on
    ASSERT_TRUE(ServeWorkers());
    // In this order (W's own 10-s line may come between them).
    long at = -1;
    for (const char* line :
         {"Start", "SCRIPT LOAD OK", "looping",
          "Event_OnInit is still waiting for the script engine after 10000 ms",
          "Halt Script Thread: Loop is still running", "init", "waited"}) {
        const long next = IndexOf(owner.log, line);
        EXPECT_GT(next, at) << line << "\n" << Joined(owner.log);
        at = next;
    }
}

// Closing --------------------------------------------------------------------------------

TEST_F(ScriptTest, ClosingHaltsARoutineThatNeverEnds) {
    Load("procedure Forever; begin f_AddLog('looping'); while True do ; end;\n"
         "procedure Later; begin f_AddLog('later ran'); end;\n"
         "procedure Event_OnDestroy; begin f_AddLog('destroyed'); end;\n");
    ExecThread("Forever");
    ExecThread("Later");
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "looping"); }));
    TStopwatch t;
    scripter->WaitForThreads(300);
    EXPECT_GE(t.Elapsed(), 300);
    EXPECT_LT(t.Elapsed(), 5000);
    EXPECT_FALSE(scripter->ThreadRunning());
    engine.SetEventScript(nullptr);
    scripter.reset();
    EXPECT_EQ(
        owner.log,
        TLines({"looping", "Halt Script Thread: Forever is still running",
                     "Script Threads waiting for their turn end without running: 1", "destroyed"}));
}

TEST_F(ScriptTest, FreeingTheHostHaltsAndRunsEventOnDestroyLast) {
    Load("procedure Nap; begin f_AddLog('nap'); Sleep(60000); f_AddLog('woke'); end;\n"
         "procedure Event_OnDestroy; begin f_SetDO(5, 1); f_AddLog('destroyed'); end;\n");
    ExecThread("Nap");
    ASSERT_TRUE(Serve([&] { return Contains(owner.log, "nap"); }));
    TStopwatch t;
    engine.SetEventScript(nullptr);
    scripter.reset();
    EXPECT_LT(t.Elapsed(), 5000); // a halt ends a Sleep
    EXPECT_FALSE(Contains(owner.log, "woke"));
    EXPECT_EQ(owner.log.back(), "destroyed");
    EXPECT_EQ(engine.DOByte(0), 0x20);
}

TEST_F(ScriptTest, ClosingWithoutWorkersReturnsAtOnce) {
    Load("procedure A; begin end;");
    TStopwatch t;
    scripter->WaitForThreads();
    EXPECT_LT(t.Elapsed(), 1000);
    EXPECT_TRUE(owner.log.empty());
}

} // namespace
