// Language tests: every scripts/*.pas runs as one test case; its comments say
// what it must print (`// expect: ...`) and the error it must end with
// (`// error: ...`), so a new case is one small file.
#include "script_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace pascal::test {
namespace {

// Lists the stems of the `.pas` files, so the fixture's parameter is `name` for `name.pas` and the
// test puts the directory and extension back when it opens the file. The directory is read while
// the test program runs, and one that cannot be opened makes the iterator throw.
std::vector<std::string> scriptFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(PASCAL_SCRIPTS_DIR))
        if (entry.path().extension() == ".pas") files.push_back(entry.path().stem().string());
    // directory_iterator yields entries in no specified order, so sorting keeps the order of the
    // test cases the same from one machine to the next.
    std::sort(files.begin(), files.end());
    return files;
}

class LanguageScript : public ::testing::TestWithParam<std::string> {};

TEST_P(LanguageScript, PrintsWhatItExpects) {
    std::string source = ReadFile(std::string(PASCAL_SCRIPTS_DIR) + "/" + GetParam() + ".pas");
    // An empty source carries no expectations, so without this stop a blank script would compare
    // nothing with nothing.
    ASSERT_FALSE(source.empty());
    ScriptExpectations ex = ReadExpectations(source);
    CollectingScripter s;
    // Run returns the error text, which is empty when the script ends normally, and the printed
    // lines gather in s.lines. Both are checked with EXPECT, so a script that should fail must
    // also have printed the right lines before failing, and one run reports both mismatches.
    std::string error = s.Run(source);
    EXPECT_EQ(error, ex.error);
    EXPECT_EQ(s.lines, ex.lines);
}

INSTANTIATE_TEST_SUITE_P(Scripts, LanguageScript, ::testing::ValuesIn(scriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name and refuses duplicates. Two scripts named `a-b` and `a_b`
                             // would both become `a_b`, so stems must differ in more than
                             // punctuation.
                             std::string name = info.param;
                             // isalnum is undefined for negative arguments, and a plain char may
                             // be negative for a non-ASCII byte in a file name, hence the cast in
                             // the test below.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace pascal::test

namespace pascal::test {
namespace {

// One bad script and the complete error text it must give. The text is compared whole, so a change
// of wording or of position in the compiler or the VM shows up here.
struct ErrorCase {
    const char* source;
    const char* error;
};

// The first error of a bad script, with its position.
TEST(LanguageErrors, CompileErrorsNameTheProblemAndPosition) {
    const ErrorCase cases[] = {
        {"begin\n  x := 1;\nend.", "[Error] (2:3): Undeclared identifier: 'x'"},
        {"var a;\nbegin\n  a := 1\n  a := 2;\nend.",
         "[Error] (4:3): ';' expected but identifier 'a' found"},
        {"begin\n  if 1 < 2 then\n    begin\n  a := 1;",
         "[Error] (4:10): 'end' expected (to close 'begin' at line 3) but end of file found"},
        {"var s;\nbegin s := 'abc\nend.", "[Error] (2:12): Unterminated string"},
        {"{ never closed\nbegin end.", "[Error] (1:1): Unterminated comment"},
        {"begin WriteLn(99999999999999999999); end.", "[Error] (1:15): Integer constant too large"},
        {"begin WriteLn(1e999); end.", "[Error] (1:15): Real constant too large"},
        {"procedure P(a, b); begin end;\nbegin P(1); end.",
         "[Error] (2:7): Not enough actual parameters"},
        {"procedure P; begin end;\nbegin P(1); end.", "[Error] (2:7): Too many actual parameters"},
        {"procedure P; begin end;\nvar x;\nbegin x := P; end.",
         "[Error] (3:12): Procedure 'P' has no result"},
        {"procedure P(var a); begin end;\nbegin P(1 + 2); end.",
         "[Error] (2:9): Variable required"},
        {"var a; var a;\nbegin end.", "[Error] (1:12): Identifier redeclared: 'a'"},
        {"begin break; end.", "[Error] (1:7): 'Break' outside a loop"},
        {"begin raise; end.",
         "[Error] (1:7): 'raise' without an exception is only allowed in an except block"},
        {"const C = 1;\nbegin C := 2; end.", "[Error] (2:7): Left side cannot be assigned to"},
        {"const C = Foo(1);\nbegin end.", "[Error] (1:11): Constant expression expected"},
        {"function F: Integer; external 'libm.so.6';\nbegin end.",
         "[Error] (1:1): External routine 'F' is not allowed: calls to shared libraries are "
         "switched off"},
        {"procedure P; forward;\nbegin end.",
         "[Error] (1:1): Unsatisfied forward or external declaration: 'P'"},
        {"begin for 1 := 1 to 2 do ; end.",
         "[Error] (1:11): identifier expected but number 1 found"},
        {"var i; begin for i := 1 upto 2 do ; end.",
         "[Error] (1:25): 'to' or 'downto' expected but identifier 'upto' found"},
        {"var x;\nbegin\n  x = 1;\nend.", "[Error] (3:5): ':=' expected but '=' found"},
        {"begin WriteLn(1 ? 2); end.", "[Error] (1:17): Illegal character in input file: '?'"},
        {"begin with x do ; end.",
         "[Error] (1:7): 'with' is not supported: scripts have no records or objects to open"},
        {"var x; begin x := [1..3]; end.",
         "[Error] (1:21): A range is only allowed in a set after 'in'"},
        {"begin case 1 of 1: ; 2: ; end",
         "[Error] (1:30): 'end' expected (to close 'begin' at line 1) but end of file found"},
        {"begin try WriteLn(1) end; end.",
         "[Error] (1:22): 'except' or 'finally' expected but 'end' found"},
    };
    // A new scripter for each case keeps the state of one failed compile out of the next. The
    // source is streamed into the message because the loop gives no other hint which case failed.
    for (const ErrorCase& c : cases) {
        CollectingScripter s;
        EXPECT_EQ(s.Run(c.source), c.error) << c.source;
        // Besides returning the error, a failed compile must leave the scripter marked as not
        // compiled.
        EXPECT_FALSE(s.scripter.Compiled()) << c.source;
    }
}

// Run-time errors carry the routine and the line where they happened.
TEST(LanguageErrors, RuntimeErrorsNameRoutineAndLine) {
    // The column depends on the kind of statement. `1 div 0` is reported at the operator, column
    // 10, while `x := x + 1` is reported at the start of the statement, column 3, although its `+`
    // also stands at column 10. The case with an empty error shows that arithmetic on Null raises
    // nothing; the last case shows that the Null survives `+ 0` and fails only when a condition
    // needs a Boolean.
    const ErrorCase cases[] = {
        {"procedure P;\nvar a;\nbegin\n  a := 1 div 0;\nend;\nbegin P; end.",
         "[Error] (4:10): Division by zero, in routine P"},
        {"var i: Integer;\nbegin\n  i := 'abc';\nend.",
         "[Error] (3:3): 'abc' is not a valid integer value, in routine main block"},
        {"var a;\nbegin\n  a := [1, 2];\n  WriteLn(a[5]);\nend.",
         "[Error] (4:11): Variant or safe array index out of bounds, in routine main block"},
        {"var s;\nbegin\n  s := 'ab';\n  s[3] := 'x';\nend.",
         "[Error] (4:3): String index out of bounds (3), in routine main block"},
        {"var x;\nbegin\n  x := 9223372036854775807;\n  x := x + 1;\nend.",
         "[Error] (4:3): Integer overflow, in routine main block"},
        {"var x;\nbegin\n  x := 1.5 / 0;\nend.",
         "[Error] (3:12): Floating point division by zero, in routine main block"},
        {"var x;\nbegin\n  x := Null + 1;\n  x := x * 'a';\nend.", ""},
        {"var x;\nbegin\n  x := 5;\n  WriteLn(x[1]);\nend.",
         "[Error] (4:11): Variant is not an array, in routine main block"},
        {"var m;\nbegin\n  m := [1, 2];\n  m[0][1] := 5;\nend.",
         "[Error] (4:3): Variant is not an array, in routine main block"},
        {"var m;\nbegin\n  m := [[1], [2]];\n  m[2][0] := 5;\nend.",
         "[Error] (4:3): Variant or safe array index out of bounds, in routine main block"},
        {"begin\n  WriteLn(Chr(70000));\nend.",
         "[Error] (2:11): Character code out of range (70000), in routine main block"},
        {"var x;\nbegin\n  x := Null;\n  x := x + 0;\n  if x then ;\nend.",
         "[Error] (5:3): Could not convert variant of type (Null) into type (Boolean), in routine "
         "main block"},
    };
    for (const ErrorCase& c : cases) {
        CollectingScripter s;
        EXPECT_EQ(s.Run(c.source), c.error) << c.source;
    }
}

// Hostile input gets an error, never a crash (the test build runs under ASan).
TEST(LanguageErrors, HostileInputIsBounded) {
    // Builds the oversized sources from n copies of a piece, which would be unreadable as
    // literals.
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    // Each source pushes against a limit in the parser, the compiler or the running script.
    // Doubling `s` passes a thousand million characters after 30 rounds, so the loop has to be
    // stopped by a limit. The widest array would hold 2^64 - 1 elements, a count that does not fit
    // in a signed 64-bit integer, so its size must be checked without wrapping round.
    const std::pair<std::string, std::string> cases[] = {
        {"begin WriteLn(" + repeat("(", 100000) + "1" + repeat(")", 100000) + "); end.",
         "Nesting too deep"},
        {"begin WriteLn(1" + repeat("+1", 200000) + "); end.", "Expression too complex"},
        {repeat("begin ", 100000) + repeat("end;", 100000), "Nesting too deep"},
        {"begin WriteLn(" + repeat("-", 100000) + "1); end.", "Nesting too deep"},
        {"var a; begin a := " + repeat("[", 50000) + repeat("]", 50000) + "; end.",
         "Nesting too deep"},
        {"procedure P; begin P; end; begin P; end.", "Stack overflow"},
        {"var s; begin s := 'x'; while true do s := s + s; end.", "Out of memory"},
        {"var a: array[-9223372036854775807..9223372036854775807]; begin end.", "Out of memory"},
        {"var a: array[5..3]; begin end.", "Invalid array bounds"},
        {"var a: array[0..1]; begin WriteLn(a[-9223372036854775807]); end.", "index out of bounds"},
    };
    // Only a fragment of the message is looked for, since position and routine are not the point
    // here. A script that ends without an error fails as well, because the fragment is not found
    // in an empty text. The error is cut to 200 characters to keep a failure readable.
    for (const auto& [source, message] : cases) {
        CollectingScripter s;
        std::string error = s.Run(source);
        EXPECT_NE(error.find(message), std::string::npos) << error.substr(0, 200);
    }
}

} // namespace
} // namespace pascal::test
