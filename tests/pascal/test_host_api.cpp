// The host API as the event scripter uses it: registration, compile, running
// routines by name, indexed properties, errors, Halt and threads.
#include "script_harness.h"
#include "syslib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <thread>

namespace pascal::test {
namespace {

using namespace std::chrono_literals;

// The simulator's script library, as stand-ins over two 16-byte images.
struct PressLineHost {
    // The handlers registered in the constructor capture this, so a host has to stay where it was
    // built: a copied or moved one would carry handlers that still point at the old object.
    TatPascalScripter s;
    uint8_t di[16] = {};
    uint8_t doImage[16] = {};
    std::vector<std::string> log;
    std::vector<int64_t> sleeps;
    // A simulated clock: each reading moves it on by 210, so two successive readings are 210 ms
    // apart however fast the test runs.
    int64_t tick = 1000;
    bool dirExists = false;

    // Bits are numbered from the lowest bit of byte 0, so index 9 is byte 1, mask 2. The index is
    // cut to 8 bits and the byte number to 0..15, so no index leaves the 16-byte image: 130 wraps
    // to byte 0, bit 2. The value is cut to a byte too before it is tested for non-zero.
    static void setBit(uint8_t* image, int64_t index, int64_t value) {
        uint8_t i = static_cast<uint8_t>(index);
        uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
        if (static_cast<uint8_t>(value))
            image[(i >> 3) & 15] |= mask;
        else
            image[(i >> 3) & 15] &= static_cast<uint8_t>(~mask);
    }
    // Uses the same index arithmetic as setBit, so a bit reads back from where it was written,
    // wrapping included. The result is exactly 0 or 1.
    static int getBit(const uint8_t* image, int64_t index) {
        uint8_t i = static_cast<uint8_t>(index);
        return (image[(i >> 3) & 15] >> (i & 7)) & 1;
    }
    // Shared by both conversion routines. Argument 0 is the array, 1 and 2 are the first and last
    // index, both included; a first index above the last gives an empty text. Arguments 3 and 4,
    // the texts put before and after each number, are read only in hex mode, since the ASCII
    // routine is registered with three parameters.
    static std::string hexOf(TatVirtualMachine& vm, bool ascii) {
        std::string out;
        const Value& a = vm.GetInputArg(0);
        for (int64_t i = vm.GetInputArgAsInteger(1); i <= vm.GetInputArgAsInteger(2); ++i) {
            int64_t v = a.At(i).AsInteger();
            if (ascii) {
                out.push_back(static_cast<char>(v & 0xFF));
            } else {
                char buf[32];
                // Pads to two digits but does not cut longer numbers: 1 gives 01 and 300 gives
                // 12C. A negative value takes 16 digits, which the buffer holds.
                std::snprintf(buf, sizeof buf, "%02llX", static_cast<long long>(v));
                out += vm.GetInputArgAsString(3) + buf + vm.GetInputArgAsString(4);
            }
        }
        return out;
    }

    PressLineHost() {
        s.AddLibrary(TatSystemLibrary());
        s.SetAllowDLLCalls(true);
        // The 1 is the number of indexes. An accessor gets its index through GetArrayIndex, while
        // the value being assigned comes to the setter separately, as input argument 0.
        s.DefineProp(
            "c_DataDI", 1,
            [this](TatVirtualMachine& vm) {
                vm.ReturnOutputArg(Value(getBit(di, vm.GetArrayIndex(0).AsInteger())));
            },
            [this](TatVirtualMachine& vm) {
                setBit(di, vm.GetArrayIndex(0).AsInteger(), vm.GetInputArgAsInteger(0));
            });
        s.DefineProp(
            "c_DataDO", 1,
            [this](TatVirtualMachine& vm) {
                vm.ReturnOutputArg(Value(getBit(doImage, vm.GetArrayIndex(0).AsInteger())));
            },
            [this](TatVirtualMachine& vm) {
                setBit(doImage, vm.GetArrayIndex(0).AsInteger(), vm.GetInputArgAsInteger(0));
            });
        // Two parameters, of which the last may be left out. Only the text is recorded; a second
        // argument is accepted and ignored.
        s.DefineMethod("f_AddLog", 2, 1, tkNone,
                       [this](TatVirtualMachine& vm) { log.push_back(vm.GetInputArgAsString(0)); });
        // Records the requested delay instead of waiting, so the test stays fast and can check the
        // durations. One handler serves both script names.
        auto sleep = [this](TatVirtualMachine& vm) {
            sleeps.push_back(vm.GetInputArgAsInteger(0));
        };
        s.DefineMethod("Sleep", 1, 0, tkNone, sleep);
        s.DefineMethod("f_Sleep", 1, 0, tkNone, sleep);
        s.DefineMethod("f_SetDI", 2, 0, tkNone, [this](TatVirtualMachine& vm) {
            setBit(di, vm.GetInputArgAsInteger(0), vm.GetInputArgAsInteger(1));
        });
        s.DefineMethod("f_SetDO", 2, 0, tkNone, [this](TatVirtualMachine& vm) {
            setBit(doImage, vm.GetInputArgAsInteger(0), vm.GetInputArgAsInteger(1));
        });
        s.DefineMethod("f_GetTickCount", 0, 0, tkInteger,
                       [this](TatVirtualMachine& vm) { vm.ReturnOutputArg(Value(tick += 210)); });
        // Answers 0 when the directory exists and 1 when it does not, the reverse of a Boolean.
        // f_ForceDirectories below changes the answer for later calls.
        s.DefineMethod("f_DirectoryExists", 1, 0, tkInteger, [this](TatVirtualMachine& vm) {
            vm.ReturnOutputArg(Value(dirExists ? 0 : 1));
        });
        s.DefineMethod("f_ForceDirectories", 1, 0, tkInteger, [this](TatVirtualMachine& vm) {
            dirExists = true;
            vm.ReturnOutputArg(Value(0));
        });
        s.DefineMethod("f_Convert_VariantToHex", 5, 0, tkString, [](TatVirtualMachine& vm) {
            vm.ReturnOutputArg(Value::FromUtf8(hexOf(vm, false)));
        });
        s.DefineMethod("f_Convert_VariantToAscii", 3, 0, tkString, [](TatVirtualMachine& vm) {
            vm.ReturnOutputArg(Value::FromUtf8(hexOf(vm, true)));
        });
    }
};

TEST(PressLineScript, CompilesAndPlaysTheMachine) {
    PressLineHost h;
    h.s.SourceCode().SetText(ReadFile(std::string(PASCAL_EXAMPLES_DIR) + "/press_line.psu"));
    // ASSERT rather than EXPECT: without a compiled script none of the steps below could run.
    ASSERT_NO_THROW(h.s.Compile());
    ASSERT_TRUE(h.s.Compiled());

    EXPECT_TRUE(h.s.ExecuteSubroutine("Event_OnInit").isEmpty());
    EXPECT_EQ(h.log, std::vector<std::string>{"press line ready"});
    EXPECT_EQ(h.di[0], 0b1100); // press up, part present

    // Arguments arrive as texts, as the simulator passes them.
    h.s.ExecuteSubroutine("Event_OnChangeDO", {Value(u"1"), Value(u"1")});
    // Switching output 1 on moves the press: input 1 comes on and input 2, set during
    // initialisation, goes off.
    EXPECT_EQ(PressLineHost::getBit(h.di, 1), 1);
    EXPECT_EQ(PressLineHost::getBit(h.di, 2), 0);
    // Byte 1 holds inputs 8 to 15, so the script's count shares the image with the single-bit
    // inputs without touching bits 0 to 7.
    EXPECT_EQ(h.di[1], 1); // the part counter byte
    EXPECT_EQ(h.log.back(), "stroke 1 took 210 ms");
    // The script asked for one delay of 200. The 210 ms in the log comes from the simulated clock,
    // so the two numbers are independent.
    EXPECT_EQ(h.sleeps, std::vector<int64_t>{200});

    h.s.ExecuteSubroutine("Event_OnChangeDO", {Value(u"0"), Value(u"1")});
    EXPECT_EQ(PressLineHost::getBit(h.di, 0), 1);
    // Input 3 was on since initialisation, as bit 3 of 0b1100; this output clears it.
    h.s.ExecuteSubroutine("Event_OnChangeDO", {Value(u"2"), Value(u"1")});
    EXPECT_EQ(PressLineHost::getBit(h.di, 3), 0);
    h.s.ExecuteSubroutine("Event_OnChangeDO", {Value(u"1"), Value(u"0")});
    EXPECT_EQ(PressLineHost::getBit(h.di, 2), 1);
    h.s.ExecuteSubroutine("Event_OnChangeDO", {Value(u"7"), Value(u"1")});
    EXPECT_EQ(h.log.back(), "unused output 7 -> 1");

    h.s.ExecuteSubroutine("Event_OnKey_9");
    // This key handler ends with two log lines, so the earlier one is second from the end. Each
    // byte appears as two hex digits between a "$" and a space, the form hexOf builds from its
    // last two arguments.
    EXPECT_EQ(h.log[h.log.size() - 2], "counter bytes: $01 $00 OK");
    EXPECT_EQ(h.log.back(), "made press_logs");
    h.s.ExecuteSubroutine("Event_OnKey_1");
    EXPECT_EQ(h.log.back(), "press jammed");
    h.s.ExecuteSubroutine("Event_OnDestroy");
    // Only one stroke was made above. The count is still known here because state is kept from one
    // ExecuteSubroutine call to the next.
    EXPECT_EQ(h.log.back(), "press line stopped after 1 parts");

    try {
        h.s.ExecuteSubroutine("Event_OnKey_5");
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "an unknown routine must fail";
    } catch (const ScriptError& e) {
        EXPECT_STREQ(e.what(), "Routine 'Event_OnKey_5' not found");
    }
}

// A scripter with a few host routines that record what they see.
struct HostFixture : ::testing::Test {
    TatPascalScripter s;
    std::vector<std::string> seen;

    // A new fixture is built for each test, so a definition added by one test is not seen by
    // another.
    void SetUp() override {
        s.DefineMethod("Note", 2, 1, tkNone, [this](TatVirtualMachine& vm) {
            std::string t = vm.GetInputArgAsString(0);
            // Tells an omitted second argument from a given one by the count of arguments passed.
            // Numbers are recorded as text, so Note('y', 5) leaves "y/5".
            if (vm.InputArgCount() > 1) t += "/" + vm.GetInputArgAsString(1);
            seen.push_back(t);
        });
        s.DefineMethod("Twice", 1, 0, tkInteger, [](TatVirtualMachine& vm) {
            vm.ReturnOutputArg(Value(vm.GetInputArgAsInteger(0) * 2));
        });
        // Throws a plain C++ exception, not a ScriptError, to show how the scripter treats errors
        // from host code that knows nothing about scripts.
        s.DefineMethod("Boom", 0, 0, tkNone,
                       [](TatVirtualMachine&) { throw std::runtime_error("host says no"); });
        // Combines both indexes so that swapping them would show: Grid[2, 3] is 23 and Grid[3, 2]
        // is 32. The null setter makes the property read-only.
        s.DefineProp(
            "Grid", 2,
            [](TatVirtualMachine& vm) {
                vm.ReturnOutputArg(
                    Value(vm.GetArrayIndex(0).AsInteger() * 10 + vm.GetArrayIndex(1).AsInteger()));
            },
            nullptr);
        s.DefineConst("Answer", Value(42));
    }
    // SetText replaces the whole source, so each call starts from its own text, while the host
    // definitions stay. A compile error passes on to the caller.
    void compile(const std::string& text) {
        s.SourceCode().SetText(text);
        s.Compile();
    }
    // An empty text means that nothing was thrown. Exceptions other than ScriptError are not
    // caught and fail the test.
    std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ScriptError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(HostFixture, MethodsPropertiesAndConstants) {
    compile("function Run(a, b): Integer;\n"
            "begin\n"
            "  Note('x'); Note('y', 5);\n"
            "  Result := Twice(a) + Grid[b, 3] + Answer;\n"
            "end;");
    // Routine names ignore case: "run" finds Run. The text "4" is converted by Twice and gives 8,
    // Grid[2, 3] gives 23 and the constant adds 42, 73 in all.
    EXPECT_EQ(s.ExecuteSubroutine("run", {Value(u"4"), Value(2)}).AsInteger(), 8 + 23 + 42);
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y/5"}));
}

// A host routine's var arguments are the caller's variables, wherever they live.
TEST_F(HostFixture, VarArgumentsWriteTheCallersVariables) {
    // The list at the end names the arguments, counted from 0, that the routine may write. For
    // those the compiler insists on a variable.
    s.DefineMethod("Swap", 2, 0, tkNone,
                   [](TatVirtualMachine& vm) {
                       // Takes a copy, since the next line overwrites argument 0; with a reference
                       // both variables would end up holding the second value.
                       Value first = vm.GetInputArg(0);
                       vm.SetInputArg(0, vm.GetInputArg(1));
                       vm.SetInputArg(1, std::move(first));
                   },
                   {0, 1});
    // Registered without a list of var arguments, so its attempt to write one is refused when it
    // runs, not when the script is compiled.
    s.DefineMethod("Poke", 1, 0, tkNone,
                   [](TatVirtualMachine& vm) { vm.SetInputArg(0, Value(1)); });
    // Swap is given each kind of variable in turn: locals, an outer routine's variables from a
    // nested one, and a var parameter that stands for a global.
    compile("var g;\n"
            "procedure Pass(var v); var t; begin t := 'local'; Swap(v, t); Note(t); end;\n"
            "function Run;\n"
            "var a: Integer; b;\n"
            "  procedure Inner; begin Swap(a, b); end;\n"
            "begin\n"
            "  a := 1; b := 2; g := 'glob';\n"
            "  Swap(a, b); Note(a, b);\n"
            "  Inner; Note(a, b);\n"
            "  Pass(g); Note(g);\n"
            "  Result := Twice(a);\n"
            "end;\n"
            "procedure Bad; var x; begin Poke(x); end;");
    // a and b are swapped to 2/1 and back by Inner to 1/2, so Twice(a) is 2. Pass then exchanges
    // 'glob' and 'local' between g and its own t, hence "glob" from inside and "local" from g
    // afterwards.
    EXPECT_EQ(s.ExecuteSubroutine("Run").AsInteger(), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"2/1", "1/2", "glob", "local"}));
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("Bad"); }),
              "[Error] (13:29): Argument 0 of 'Poke' is not a var argument, in routine Bad");
    // The position is that of the offending argument, column 22, not of the call at column 14.
    EXPECT_EQ(errorOf([&] { compile("var a; begin Swap(a, 1 + 2); end."); }),
              "[Error] (1:22): Variable required");
    EXPECT_EQ(errorOf([&] { compile("begin Swap(Answer, Answer); end."); }),
              "[Error] (1:12): Variable required");
    // With one parameter, 0 is the only valid index, so 1 and -1 are both refused. A variadic
    // routine has no fixed positions and may not name any var argument, even 0.
    EXPECT_THROW(s.DefineMethod("X", 1, 0, tkNone, [](TatVirtualMachine&) {}, {1}), ScriptError);
    EXPECT_THROW(s.DefineMethod("X", 1, 0, tkNone, [](TatVirtualMachine&) {}, {-1}), ScriptError);
    EXPECT_THROW(s.DefineMethod("X", kVariadicArgs, 0, tkNone, [](TatVirtualMachine&) {}, {0}),
                 ScriptError);
}

// Wrong use of a host name is found by Compile, before anything runs, and the position points at
// the name.
TEST_F(HostFixture, CompileErrorsOfHostNames) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"begin Note; end.", "[Error] (1:7): Not enough actual parameters"},
        {"begin Note(1, 2, 3); end.", "[Error] (1:7): Too many actual parameters"},
        {"var x; begin x := Note(1); end.", "[Error] (1:19): Procedure 'Note' has no result"},
        {"var x; begin x := Grid[1]; end.", "[Error] (1:19): Property 'Grid' takes 2 index(es)"},
        {"begin Grid[1, 2] := 5; end.", "[Error] (1:7): Property 'Grid' is read-only"},
        {"begin Answer := 1; end.", "[Error] (1:7): Left side cannot be assigned to"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { compile(c.source); }), c.error) << c.source;
        // A failed compile leaves no script to run, and the next case starts from there with a new
        // source.
        EXPECT_FALSE(s.Compiled());
    }
}

TEST_F(HostFixture, HostFailuresAreScriptErrors) {
    compile("procedure Safe;\n"
            "begin\n"
            "  try Boom; except Note(ExceptionMessage); end;\n"
            "end;\n"
            "procedure Unsafe;\n"
            "begin\n"
            "  Boom;\n"
            "end;");
    s.ExecuteSubroutine("Safe");
    // Inside the script the message is the bare host text. The position and routine name are added
    // only when the error leaves the script uncaught, as in the next check.
    EXPECT_EQ(seen, std::vector<std::string>{"host says no"});
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("Unsafe"); }),
              "[Error] (7:3): host says no, in routine Unsafe");
    // An error has to clear the running state as a normal end does; otherwise later source changes
    // would still be refused.
    EXPECT_FALSE(s.Running());
}

TEST_F(HostFixture, ExecuteSubroutineArgumentsAndResults) {
    compile("procedure P; begin Note('p'); end;\n"
            "function F(a; b = 10): Integer; begin Result := a + b; end;\n"
            "function G; begin end;\n"
            "function Swap(var a, b); var t; begin t := a; a := b; b := t; Result := a; end;");
    // The host may pass plain values for var parameters. The routine swaps its own a and b, so
    // Result is the former b, 2.
    EXPECT_EQ(s.ExecuteSubroutine("Swap", {Value(1), Value(2)}).AsInteger(), 2);
    EXPECT_TRUE(s.HasRoutine("f"));
    // HasRoutine looks only at routines written in the script; Note is callable from it but
    // belongs to the host.
    EXPECT_FALSE(s.HasRoutine("Note"));
    EXPECT_TRUE(s.ExecuteSubroutine("P").isEmpty());
    EXPECT_EQ(s.ExecuteSubroutine("F", {Value(1)}).AsInteger(), 11);
    // The text "1" is added as a number, giving 3; joining the texts would give 12.
    EXPECT_EQ(s.ExecuteSubroutine("F", {Value(u"1"), Value(2)}).AsInteger(), 3);
    // A function that never assigns Result returns an empty value rather than an error.
    EXPECT_TRUE(s.ExecuteSubroutine("G").isEmpty());
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("F"); }), "Not enough arguments for routine 'F'");
    EXPECT_EQ(errorOf([&] {
                  s.ExecuteSubroutine("F", {Value(1), Value(2), Value(3)});
              }),
              "Too many arguments for routine 'F'");
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("Missing"); }), "Routine 'Missing' not found");
}

TEST_F(HostFixture, SourceChangesDropTheCompiledScriptAndAreRefusedWhileRunning) {
    // Edits the source from inside a running script, which is the one moment when the change has
    // to be refused.
    s.DefineMethod("ChangeSource", 0, 0, tkNone,
                   [this](TatVirtualMachine&) { s.SourceCode().Add("// more"); });
    compile("procedure P; begin ChangeSource; end;");
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("P"); }),
              "[Error] (1:20): Cannot change the source code while the script is running, in "
              "routine P");
    EXPECT_TRUE(s.Compiled()); // the refused change left everything as it was
    // The text has a single line, so a count of 1 shows that the refused Add left nothing behind.
    EXPECT_EQ(s.SourceCode().Count(), 1);
    // The same edit made while idle is accepted, and the compiled script is dropped at once, so
    // stale code cannot run against a newer source.
    s.SourceCode().Add("procedure Q; begin end;");
    EXPECT_FALSE(s.Compiled());
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("P"); }), "The script is not compiled");
    s.Compile();
    EXPECT_TRUE(s.Compiled());
    s.Clear();
    EXPECT_FALSE(s.Compiled());
    EXPECT_EQ(errorOf([&] { compile("begin x := 1; end."); }),
              "[Error] (1:7): Undeclared identifier: 'x'");
    EXPECT_FALSE(s.Compiled());
}

TEST_F(HostFixture, RuntimeLimitsGiveClearErrors) {
    compile("function Deep(n): Integer; begin Result := Deep(n + 1); end;\n"
            "function Caught; begin try Deep(0); except Result := ExceptionMessage; end; end;\n"
            "procedure Spin; begin while True do try Spin2; except end; end;\n"
            "procedure Spin2; begin end;");
    // Endless recursion ends in a script error instead of exhausting the native stack. Caught
    // shows that the script itself may handle this one.
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("Deep", {Value(0)}); }),
              "[Error] (1:44): Stack overflow, in routine Deep");
    EXPECT_EQ(s.ExecuteSubroutine("Caught").AsUtf8(), "Stack overflow");
    // Set only after the recursion checks, so those are stopped by depth. Spin wraps its call in
    // try/except inside an endless loop: if the script could catch the limit error, it would never
    // end. The message carries no position or routine.
    s.SetStepLimit(100000);
    EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine("Spin"); }), "Step limit exceeded");
    EXPECT_FALSE(s.Running());
}

// The step limit counts backward jumps and calls, one each, whatever
// instructions a loop compiles to: a run of N steps fails under a limit of N
// and finishes under N + 1.
TEST_F(HostFixture, StepLimitCountsEveryBackwardJumpAndCall) {
    // Each routine uses a different loop form or kind of variable, since these may compile to
    // different instructions while the count has to stay the same.
    compile("var g, h;\n"
            "procedure Nop; begin end;\n"
            "procedure ForLocal; var i; begin for i := 1 to 10 do ; end;\n"
            "procedure ForGlobal; begin for g := 1 to 10 do h := g; end;\n"
            "procedure ForDown; begin for g := 10 downto 1 do h := g + 1; end;\n"
            "procedure ForStep; begin for g := 1 to 10 step 3 do ; end;\n"
            "procedure Nested; var i; begin for g := 1 to 3 do for i := 1 to 4 do h := i; end;\n"
            "procedure WhileGlobal; begin g := 0; while g < 10 do g := g + 1; end;\n"
            "procedure RepeatLocal; var i; begin i := 0; repeat i := i + 1; until i = 10; end;\n"
            "procedure Calls; begin for g := 1 to 5 do Nop; end;\n"
            "procedure Skipping; begin for g := 1 to 10 do if g mod 2 = 0 then Continue else "
            "h := g; end;\n"
            "procedure ForIn; var x; begin for x in [1, 2, 3, 4] do h := x; end;\n"
            // Longer than one chunk of checks, with and without calls out of the script.
            "procedure ForLong; var i; begin for i := 1 to 1000 do ; end;\n"
            "procedure CallsLong; begin for g := 1 to 300 do Nop; end;\n"
            "procedure HostCallsLong; begin for g := 1 to 700 do h := Twice(g); end;\n");
    // A for loop of 10 rounds jumps back 9 times, but a while loop jumps back to its test after
    // every round: 10. Nested has 2 outer jumps and 3 * 3 inner ones, 11. CallsLong counts 300
    // calls and 299 jumps, 599. HostCallsLong gives 699 for 700 rounds, so calls to host routines
    // add no steps.
    const std::pair<const char*, uint64_t> kSteps[] = {
        {"ForLocal", 9},        {"ForGlobal", 9},    {"ForDown", 9},     {"ForStep", 3},
        {"Nested", 11},         {"WhileGlobal", 10}, {"RepeatLocal", 9}, {"Calls", 9},
        {"Skipping", 9},        {"ForIn", 3},        {"ForLong", 999},   {"CallsLong", 599},
        {"HostCallsLong", 699},
    };
    for (const auto& [routine, steps] : kSteps) {
        // The exact count fails and one more succeeds on the same scripter, so counting starts
        // afresh with each run.
        s.SetStepLimit(steps);
        EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine(routine); }), "Step limit exceeded") << routine;
        s.SetStepLimit(steps + 1);
        EXPECT_EQ(errorOf([&] { s.ExecuteSubroutine(routine); }), "") << routine;
    }
}

TEST_F(HostFixture, HaltFromAnotherThreadStopsAnEndlessLoop) {
    compile("procedure Forever; var i; begin i := 0; while True do begin i := i + 1; try i := i "
            "div 0; except end; end; end;\n"
            "procedure Recurse; begin repeat Recurse2; until False; end;\n"
            "procedure Recurse2; begin end;");
    // Forever raises and swallows an error in each round, so a halt must get past the script's
    // except. Recurse does the same job for a loop made of calls.
    for (const char* routine : {"Forever", "Recurse"}) {
        // Starts non-empty, so finding it empty afterwards proves that ExecuteSubroutine returned
        // normally and was assigned. The main thread reads it only after join, so it needs no
        // lock; done is polled during the run and has to be atomic.
        Value result(1);
        std::atomic<bool> done{false};
        std::thread runner([&] {
            result = s.ExecuteSubroutine(routine);
            done = true;
        });
        // Halt until it takes: a halt before the run has started does nothing.
        while (!done) {
            std::this_thread::sleep_for(10ms);
            // The last of these may arrive after the run has ended, which does no harm because a
            // halt while idle is not remembered.
            s.Halt();
        }
        runner.join();
        EXPECT_TRUE(result.isEmpty()) << routine;
        EXPECT_FALSE(s.Running());
    }
    // A halt while idle does not stop the next run.
    s.Halt();
    compile("function One: Integer; begin Result := 1; end;");
    EXPECT_EQ(s.ExecuteSubroutine("One").AsInteger(), 1);
}

// Halt is read at the first backward jump after a call out of the script, so
// a loop that spends its time waiting in the host stops at once.
TEST(HostApiHalt, HaltStopsALoopThatWaitsInTheHost) {
    // Uses its own scripter with one host routine that really sleeps, so nearly all of the loop's
    // time passes outside the script.
    TatPascalScripter s;
    s.DefineMethod("Wait", 1, 0, tkNone, [](TatVirtualMachine& vm) {
        std::this_thread::sleep_for(std::chrono::milliseconds(vm.GetInputArgAsInteger(0)));
    });
    s.SourceCode().SetText("procedure Waiting; begin while True do Wait(20); end;");
    s.Compile();
    std::atomic<bool> done{false};
    std::thread runner([&] {
        s.ExecuteSubroutine("Waiting");
        done = true;
    });
    // Halt is called just once here, and a halt before the start would be lost, so the test waits
    // until the run is under way.
    while (!s.Running())
        std::this_thread::sleep_for(1ms);
    auto halted = std::chrono::steady_clock::now();
    s.Halt();
    runner.join();
    // A check per chunk of 256 steps would take 5 s here; one wait is 20 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - halted, 2s);
    // Set after ExecuteSubroutine returns, so a halted run comes back as a normal return and not
    // as an exception, which would end the process on this thread.
    EXPECT_TRUE(done);
}

TEST(HostApiThreads, TwoInstancesRunAtOnce) {
    const char* source =
        "function Fib(n: Integer): Integer;\n"
        "begin if n < 2 then Result := n else Result := Fib(n-1) + Fib(n-2); end;\n"
        "function Text(n): string; var i; begin Result := '';\n"
        "  for i := 1 to n do Result := Result + Chr(65 + i mod 26); end;";
    // Each thread writes only its own element, and the results are read after both joins, so the
    // arrays need no lock.
    int64_t fib[2] = {};
    size_t len[2] = {};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting. The rest is captured by reference and outlives the threads, which are joined
        // below.
        threads[t] = std::thread([&, t] {
            // Every thread compiles and runs its own scripter, so any interference could only come
            // from state shared between instances.
            TatPascalScripter s;
            s.SourceCode().SetText(source);
            s.Compile();
            // Repeating the work makes it likelier that the two threads really overlap. They
            // compute different Fibonacci numbers, the 20th and the 21st, so mixed-up results
            // would show.
            for (int k = 0; k < 5; ++k) {
                fib[t] = s.ExecuteSubroutine("Fib", {Value(20 + t)}).AsInteger();
                len[t] = s.ExecuteSubroutine("Text", {Value(1000)}).AsString().size();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(fib[0], 6765);
    EXPECT_EQ(fib[1], 10946);
    EXPECT_EQ(len[0], 1000u);
    EXPECT_EQ(len[1], 1000u);
}

TEST(HostApiDefinitions, RedefiningReplacesAndBadDefinitionsAreRefused) {
    TatPascalScripter s;
    int calls = 0;
    s.DefineMethod("Hit", 0, 0, tkInteger,
                   [&](TatVirtualMachine& vm) { vm.ReturnOutputArg(Value(++calls)); });
    s.SourceCode().SetText("function F; begin Result := Hit; end;");
    s.Compile();
    EXPECT_EQ(s.ExecuteSubroutine("F").AsInteger(), 1);
    // The name matches without regard to case, so this replaces Hit rather than adding a second
    // routine.
    s.DefineMethod("HIT", 0, 0, tkInteger,
                   [](TatVirtualMachine& vm) { vm.ReturnOutputArg(Value(100)); });
    // No Compile in between: compiled code picks up the replaced routine at the call, so handlers
    // can be exchanged without rebuilding the script.
    EXPECT_EQ(s.ExecuteSubroutine("F").AsInteger(), 100);
    // The refused definitions are an empty name, more optional parameters than there are
    // parameters, a method without a handler, and a property with neither getter nor setter. A
    // property lacking only a setter is fine, as Grid shows.
    EXPECT_THROW(s.DefineMethod("", 0, 0, tkNone, [](TatVirtualMachine&) {}), ScriptError);
    EXPECT_THROW(s.DefineMethod("X", 1, 2, tkNone, [](TatVirtualMachine&) {}), ScriptError);
    EXPECT_THROW(s.DefineMethod("X", 1, 0, tkNone, nullptr), ScriptError);
    EXPECT_THROW(s.DefineProp("P", 1, nullptr, nullptr), ScriptError);
}

} // namespace
} // namespace pascal::test

// Hosts built on Qt take the process locale from the environment; a German one
// writes "1,5". Literals, implicit conversions and texts of reals must not follow it.
namespace pascal::test {
namespace {

// Switches the whole process to a locale with a decimal comma and returns false when that cannot
// be done, which lets the test skip instead of failing on machines without such a locale.
bool UseCommaLocale() {
#ifdef _WIN32
    // The C runtime's own locale: nothing to make first.
    return setlocale(LC_ALL, "German_Germany.1252") != nullptr;
#else
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char dir[] = "/tmp/pascal-locale-XXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string cmd =
        std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    // A missing localedef also ends here, since the shell then returns a non-zero status.
    if (std::system(cmd.c_str()) != 0) return false;
    // Has to come before setlocale, because the C library looks in LOCPATH for locale data when
    // the locale is loaded.
    setenv("LOCPATH", dir, 1);
    return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
#endif
}

TEST(HostLocale, RealsKeepThePointWhateverTheProcessLocale) {
    if (!UseCommaLocale()) GTEST_SKIP() << "no German locale can be made here";
    // Confirms that the comma is really in force; otherwise the checks below would pass without
    // testing anything.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    TatPascalScripter s;
    s.AddLibrary(TatSystemLibrary());
    // Covers three routes: a literal, read by the compiler (0.5 + 1 = 1.5), an explicit conversion
    // ('2.25' * 2 = 4.5) and an implicit one ('1.5' + 1 = 2.5). Each result is also written back
    // as text, so reading and writing are both checked.
    s.SourceCode().SetText(
        "function F; begin Result := FloatToStr(0.5 + 1) + ' ' + "
        "FloatToStr(StrToFloat('2.25') * 2) + ' ' + FloatToStr('1.5' + 1); end;");
    ASSERT_NO_THROW(s.Compile());
    EXPECT_EQ(s.ExecuteSubroutine("F").AsUtf8(), "1.5 4.5 2.5");
    // Checks the exponent form directly, since the script's values are all written without one.
    EXPECT_EQ(FloatToText(1.5e-7), "1.5E-7");
    // The locale belongs to the process, so it is set back for the tests that run after this one.
    setlocale(LC_ALL, "C");
}

} // namespace
} // namespace pascal::test
