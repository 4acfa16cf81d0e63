// TatSystemLibrary: each routine called as the engine calls it (through the
// registered definition, with the argument count checked against the table),
// then the library seen from scripts.
#include "definitions.h"
#include "syslib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace pascal;

namespace {

// GoogleTest constructs a new fixture for every TEST_F, so each test starts with its own scripter
// holding a newly registered library. State set in one test, such as the OnLog sink, can't reach
// another.
class SyslibTest : public ::testing::Test {
protected:
    SyslibTest() { m_Scripter.AddLibrary(TatSystemLibrary()); }

    // Calls a library routine by name as a script call would reach it.
    Value Call(const std::string& name, std::vector<Value> args = {}) {
        // The kind has to be checked before the index is used, because it tells which table the
        // index belongs to: methods here, consts for a constant. A constant's index used on
        // methods would pick an unrelated routine or run past the end.
        const detail::HostEntry* entry = m_Scripter.Impl().FindHost(name);
        if (!entry || entry->kind != detail::HostKind::Method)
            throw std::logic_error("no routine " + name);
        const detail::HostMethod& method = m_Scripter.Impl().methods[size_t(entry->index)];
        // argCount is the largest count and includes the optional arguments. With argCount 3 and
        // optionalArgCount 1, calls with 2 or 3 arguments pass, while 1 or 4 throw. A routine
        // marked kVariadicArgs skips the check. The throw is a std::logic_error, which ErrorOf
        // treats as a mistake in the test and not as a script error.
        int count = int(args.size());
        if (method.argCount != kVariadicArgs &&
            (count > method.argCount || count < method.argCount - method.optionalArgCount))
            throw std::logic_error(name + " does not take " + std::to_string(count) + " arguments");
        // The routine gets its arguments from this machine and leaves its result there, so
        // OutputArg is read only after proc returns. The args vector is this call's own, but a
        // Value::Ref inside it still points at the caller's variable, which is how var parameters
        // write back.
        TatVirtualMachine vm(m_Scripter, method.name, args, {});
        method.proc(vm);
        return vm.OutputArg();
    }

    // Returns the message of the error a call raises. The handlers are tried in order: a
    // ScriptError becomes text first, then a std::logic_error is passed on, so that an unknown
    // routine or a wrong argument count from Call fails the test instead of being compared as a
    // message. Standard types derived from std::logic_error, such as std::length_error, are passed
    // on too. Other standard exceptions, std::bad_alloc among them, become text.
    std::string ErrorOf(const std::string& name, std::vector<Value> args) {
        try {
            Call(name, std::move(args));
        } catch (const ScriptError& e) {
            return e.what();
        } catch (const std::logic_error&) {
            throw;
        } catch (const std::exception& e) {
            return e.what();
        }
        // A call that succeeds where an error was expected must not compare equal by accident, so
        // it yields this marker instead of an empty text.
        return "(no error)";
    }

    TatPascalScripter m_Scripter;
};

// A value as the tables spell it: texts quoted, reals with a 'd' suffix.
std::string Show(const Value& v) {
    // The marks let one text comparison check the kind as well as the value: 3 is an integer, 3d a
    // double and '3' a string. Abs of the text -3 is expected as 3d, so an integer 3 would fail.
    // Empty and Null get different words for the same reason.
    switch (v.kind()) {
    case ValueKind::String:
        return "'" + v.AsUtf8() + "'";
    case ValueKind::Double:
        return FloatToText(v.rawDouble()) + "d";
    case ValueKind::DateTime:
        return "date " + FloatToText(v.rawDouble());
    case ValueKind::Boolean:
        return v.rawInt() ? "True" : "False";
    case ValueKind::Empty:
        return "Unassigned";
    case ValueKind::Null:
        return "Null";
    case ValueKind::Array:
        return "array";
    default:
        return v.AsUtf8();
    }
}

// The array counts from 0, so Arr({10, 20, 30}) has 30 at index 2. It serves as the argument list
// of Format, the bounds list of VarArrayCreate and the flag set of StringReplace.
Value Arr(std::vector<Value> items) {
    return Value::ArrayOf(std::move(items));
}
Value S(const char16_t* s) {
    return Value(s);
}

// The arguments are evaluated while the table is being built. A Call nested in a row therefore
// runs before the first case is compared, and if it throws, the test ends without running any row.
struct TCallCase {
    const char* sRoutine;
    std::vector<Value> Args;
    const char* sExpected; // Show() of the result, or the error text after "error: "
};

} // namespace

// Runs each case and compares the shown result or the error text.
#define RUN_CASES(cases)                                                                           \
    for (const TCallCase& c : cases) {                                                             \
        std::string expected = c.sExpected;                                                        \
        std::string got;                                                                           \
        if (expected.rfind("error: ", 0) == 0) {                                                   \
            got = "error: " + ErrorOf(c.sRoutine, c.Args);                                         \
        } else {                                                                                   \
            try {                                                                                  \
                got = Show(Call(c.sRoutine, c.Args));                                              \
            } catch (const std::exception& e) {                                                    \
                got = std::string("error: ") + e.what();                                           \
            }                                                                                      \
        }                                                                                          \
        EXPECT_EQ(got, expected) << c.sRoutine << " case " << (&c - &cases[0]);                    \
    }

TEST_F(SyslibTest, Conversions) {
    // The integer rows pin the edges. Twenty nines exceed the 64-bit range and are refused, not
    // wrapped. The digit count of IntToHex is a minimum, so 255 with 1 digit still gives FF, and
    // -1 is written as 32 bits. A digit count of 2^40 must be turned down with an error instead of
    // being built. In FloatToStrF the second argument picks the format and the third is the
    // precision: 1234.5 at 4 digits is an exact tie and goes up to 1.235E+03, where rounding to
    // even would give 1.234E+03.
    const std::vector<TCallCase> cases = {
        {"IntToStr", {42}, "'42'"},
        {"IntToStr", {-7}, "'-7'"},
        {"IntToStr", {S(u"12")}, "'12'"},
        {"IntToStr", {2.5}, "'2'"},
        {"IntToStr", {S(u"x")}, "error: 'x' is not a valid integer value"},
        {"StrToInt", {S(u"42")}, "42"},
        {"StrToInt", {S(u" -17")}, "-17"},
        {"StrToInt", {S(u"$FF")}, "255"},
        {"StrToInt", {S(u"0x1f")}, "31"},
        {"StrToInt", {S(u"abc")}, "error: 'abc' is not a valid integer value"},
        {"StrToInt", {S(u"1.5")}, "error: '1.5' is not a valid integer value"},
        {"StrToInt", {S(u"")}, "error: '' is not a valid integer value"},
        {"StrToInt",
         {S(u"99999999999999999999")},
         "error: '99999999999999999999' is not a valid integer value"},
        {"StrToIntDef", {S(u"x"), 5}, "5"},
        {"StrToIntDef", {S(u"7"), 5}, "7"},
        {"StrToInt64", {S(u"5000000000")}, "5000000000"},
        {"IntToHex", {255, 4}, "'00FF'"},
        {"IntToHex", {255, 1}, "'FF'"},
        {"IntToHex", {-1, 2}, "'FFFFFFFF'"},
        {"IntToHex", {255, int64_t(1) << 40}, "error: String too long (1099511627776 characters)"},
        {"StrToFloat", {S(u"1.5")}, "1.5d"},
        {"StrToFloat", {S(u" 1e3 ")}, "1000d"},
        {"StrToFloat", {S(u"x")}, "error: 'x' is not a valid floating point value"},
        {"StrToFloat", {S(u"1,5")}, "error: '1,5' is not a valid floating point value"},
        {"StrToFloatDef", {S(u"x"), 2.5}, "2.5d"},
        {"FloatToStrF", {1234.5, 2, 15, 2}, "'1234.50'"},
        {"FloatToStrF", {1234567.5, 3, 15, 1}, "'1,234,567.5'"},
        {"FloatToStrF", {1234.5, 1, 4, 2}, "'1.235E+03'"},
        {"FloatToStrF", {1.0 / 3, 0, 5, 0}, "'0.33333'"},
        {"FloatToStrF", {1.0 / 3, 0, int64_t(1) << 40, 0}, "'0.333333333333333'"},
        {"FloatToStrF", {1.0, 7, 5, 0}, "error: Invalid float format 7"},
        {"BoolToStr", {true}, "'-1'"},
        {"BoolToStr", {false}, "'0'"},
        {"BoolToStr", {true, true}, "'True'"},
    };
    // RUN_CASES takes the row number in its failure message from the distance between c and the
    // first element, so the table must lie in contiguous storage, as a vector does. It uses
    // EXPECT_EQ, so one wrong row doesn't hide the rows after it. An unexpected exception in a row
    // that should succeed is shown as error text and compared like any other result.
    RUN_CASES(cases);
}

TEST_F(SyslibTest, FloatToStr) {
    struct Case {
        double value;
        const char* text;
    };
    // Texts carry at most 15 significant digits, which is why 0.1 + 0.2 reads 0.3. 123456789012345
    // has 15 digits and stays plain, while 1e15 would need 16 and switches to an exponent.
    // 99999999999999.99 has 16 digits and rounds up to the 15-digit 100000000000000. On the small
    // side, 0.0001 is still plain and 0.00001 becomes 1E-5.
    const Case cases[] = {
        {0.1, "0.1"},
        {0, "0"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {123.456, "123.456"},
        {-42, "-42"},
        {1e15, "1E15"},
        {123456789012345, "123456789012345"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {0.1 + 0.2, "0.3"},
        {99999999999999.99, "100000000000000"},
        {NAN, "NAN"},
        {INFINITY, "INF"},
        {-INFINITY, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call("FloatToStr", {c.value}).AsUtf8(), c.text) << c.value;
}

TEST_F(SyslibTest, Format) {
    // The second argument is normally an array, but a single value counts as a list of one, and
    // leaving it out means no arguments. Kinds are checked strictly for %d: the text 12 and the
    // real 1.5 are both refused. %.1f accepts the integer 7, and %s accepts booleans, reals and an
    // unassigned value, which gives an empty text, but not Null. A precision on %x pads with
    // zeros, so 10 becomes 0A.
    const std::vector<TCallCase> cases = {
        {"Format", {S(u"%d items"), Arr({3})}, "'3 items'"},
        {"Format", {S(u"%.2x"), Arr({10})}, "'0A'"},
        {"Format", {S(u"%5d|%-5d|"), Arr({42, 42})}, "'   42|42   |'"},
        {"Format", {S(u"%8.3f"), Arr({3.14159})}, "'   3.142'"},
        {"Format", {S(u"%5.1f|%-4s|"), Arr({3.14159, S(u"ab")})}, "'  3.1|ab  |'"},
        {"Format", {S(u"%s=%d"), Arr({S(u"n"), 5})}, "'n=5'"},
        {"Format", {S(u"%s"), Arr({true})}, "'True'"},
        {"Format", {S(u"%s|%s"), Arr({Value(), 1.5})}, "'|1.5'"},
        {"Format", {S(u"%.1f"), Arr({7})}, "'7.0'"},
        {"Format", {S(u"%s \u00e4%s"), Arr({S(u"\u00fc"), S(u"\u20ac")})}, "'\u00fc \u00e4\u20ac'"},
        {"Format", {S(u"%s"), S(u"single")}, "'single'"},
        {"Format", {S(u"plain")}, "'plain'"},
        {"Format", {S(u"100%%")}, "'100%'"},
        {"Format",
         {S(u"%d"), Arr({S(u"12")})},
         "error: Format '%d' invalid or incompatible with argument"},
        {"Format",
         {S(u"%d"), Arr({1.5})},
         "error: Format '%d' invalid or incompatible with argument"},
        {"Format",
         {S(u"%s"), Arr({Value::Null()})},
         "error: Format '%s' invalid or incompatible with argument"},
        {"Format", {S(u"%d %d"), Arr({1})}, "error: No argument for format '%d %d'"},
        {"Format", {S(u"%d")}, "error: No argument for format '%d'"},
    };
    RUN_CASES(cases);
}

// Positions count from 1. A start below 1 is moved to 1 without shortening the count, so Copy of
// abc from 0 or from -5 with count 2 gives ab in both cases. The optional third argument of Pos is
// where the search starts, but the result still counts from the beginning of the text: looking for
// l in hello from 4 gives 4, where a search from 1 would stop at 3. An empty search text is never
// found and gives 0.
TEST_F(SyslibTest, Strings) {
    // UpperCase and LowerCase change ASCII letters only; the Ansi pair also handles accented,
    // Cyrillic and Greek ones. The division sign U+00F7 and the multiplication sign U+00D7 lie 32
    // apart like a letter pair, yet must stay as they are. CompareStr returns a difference and not
    // just a sign: A is 65 and a is 97, hence -32. Two characters repeated 2^62 times make 2^63,
    // one more than a signed 64-bit length can hold, so the limit has to be checked without
    // relying on that product.
    const std::vector<TCallCase> cases = {
        {"Copy", {S(u"abcdef"), 2, 3}, "'bcd'"},
        {"Copy", {S(u"abc"), 0, 2}, "'ab'"},
        {"Copy", {S(u"abc"), -5, 2}, "'ab'"},
        {"Copy", {S(u"abc"), 5, 1}, "''"},
        {"Copy", {S(u"abc"), 2, 100}, "'bc'"},
        {"Copy", {S(u"abc"), 2}, "'bc'"},
        {"Copy", {S(u"abc"), 1, -1}, "''"},
        {"Copy", {12345, 2, 2}, "'23'"},
        {"Pos", {S(u"lo"), S(u"hello")}, "4"},
        {"Pos", {S(u"x"), S(u"abc")}, "0"},
        {"Pos", {S(u""), S(u"abc")}, "0"},
        {"Pos", {S(u"l"), S(u"hello"), 4}, "4"},
        {"Pos", {S(u"l"), S(u"hello"), 9}, "0"},
        {"PosEx", {S(u"l"), S(u"hello"), 5}, "0"},
        {"AnsiPos", {S(u"\u00e9"), S(u"caf\u00e9")}, "4"},
        {"UpperCase", {S(u"abc-\u00e4z")}, "'ABC-\u00e4Z'"},
        {"LowerCase", {S(u"ABC-\u00c4Z")}, "'abc-\u00c4z'"},
        {"AnsiUpperCase",
         {S(u"a\u00e4\u00e9\u0436\u03b1\u00f7")},
         "'A\u00c4\u00c9\u0416\u0391\u00f7'"},
        {"AnsiLowerCase",
         {S(u"A\u00c4\u00c9\u0416\u0391\u00d7")},
         "'a\u00e4\u00e9\u0436\u03b1\u00d7'"},
        {"Trim", {S(u"  a b \t\r\n")}, "'a b'"},
        {"Trim", {S(u"\x01x\x1f")}, "'x'"},
        {"TrimLeft", {S(u" a ")}, "'a '"},
        {"TrimRight", {S(u" a ")}, "' a'"},
        {"StringOfChar", {S(u"x"), 3}, "'xxx'"},
        {"StringOfChar", {65, 2}, "'AA'"},
        {"StringOfChar", {S(u"x"), -1}, "''"},
        {"StringOfChar", {S(u"ab"), 2}, "error: 'ab' is not a single character"},
        {"StringOfChar",
         {S(u"x"), int64_t(1) << 40},
         "error: String too long (1099511627776 characters)"},
        {"DupeString", {S(u"ab"), 3}, "'ababab'"},
        {"DupeString",
         {S(u"ab"), int64_t(1) << 62},
         "error: String too long (4611686018427387904 characters)"},
        {"LeftStr", {S(u"abc"), 2}, "'ab'"},
        {"LeftStr", {S(u"abc"), 9}, "'abc'"},
        {"RightStr", {S(u"abc"), 2}, "'bc'"},
        {"RightStr", {S(u"abc"), -1}, "''"},
        {"ReverseString", {S(u"abc")}, "'cba'"},
        {"QuotedStr", {S(u"it's")}, "''it''s''"},
        {"CompareStr", {S(u"a"), S(u"b")}, "-1"},
        {"CompareStr", {S(u"ab"), S(u"a")}, "1"},
        {"CompareStr", {S(u"A"), S(u"a")}, "-32"},
        {"CompareText", {S(u"ABC"), S(u"abc")}, "0"},
        {"SameText", {S(u"ABC"), S(u"abc")}, "True"},
        {"SameText", {S(u"ABC"), S(u"abd")}, "False"},
        {"StringReplace", {S(u"a-b-c"), S(u"-"), S(u"+"), Arr({1})}, "'a+b+c'"},
        {"StringReplace", {S(u"a-b-c"), S(u"-"), S(u"+")}, "'a+b-c'"},
        {"StringReplace", {S(u"aXbxc"), S(u"x"), S(u""), Arr({1, 2})}, "'abc'"},
        {"StringReplace", {S(u"abc"), S(u""), S(u"z"), 1}, "'abc'"},
        {"StringOfChar", {70000, 1}, "error: Character code out of range (70000)"},
        {"Succ", {5}, "6"},
        {"Succ", {S(u"a")}, "'b'"},
        {"Pred", {S(u"\u0100")}, "'\u00ff'"},
        {"Pred", {0}, "-1"},
        {"Pred", {S(u"b")}, "'a'"},
        {"Succ", {INT64_MAX}, "error: Integer overflow"},
    };
    RUN_CASES(cases);
}

TEST_F(SyslibTest, Arithmetic) {
    // Integers stay integers and are checked for overflow: INT64_MIN has no positive counterpart,
    // and 5000000000 squared is 2.5e19, above the 64-bit limit of about 9.2e18. Texts are
    // calculated as doubles. Round sends ties to the even neighbour, so 2.5 gives 2 and 3.5 gives
    // 4. Trunc drops the fraction towards zero, while Floor goes down, so -1.2 becomes -2. Frac
    // keeps the sign, so Int and Frac add up to the original value. Random of zero or less has no
    // range to draw from and gives 0.
    const std::vector<TCallCase> cases = {
        {"Abs", {-5}, "5"},
        {"Abs", {-2.5}, "2.5d"},
        {"Abs", {S(u"-3")}, "3d"},
        {"Abs", {INT64_MIN}, "error: Integer overflow"},
        {"Sqr", {7}, "49"},
        {"Sqr", {1.5}, "2.25d"},
        {"Sqr", {INT64_C(5000000000)}, "error: Integer overflow"},
        {"Sqrt", {16}, "4d"},
        {"Sqrt", {-1}, "error: Invalid floating point operation"},
        {"Exp", {0}, "1d"},
        {"Exp", {1000}, "error: Floating point overflow"},
        {"Ln", {1}, "0d"},
        {"Ln", {0}, "error: Floating point overflow"},
        {"Power", {2, 10}, "1024d"},
        {"Round", {2.5}, "2"},
        {"Round", {3.5}, "4"},
        {"Round", {-2.5}, "-2"},
        {"Round", {S(u"2.6")}, "3"},
        {"Round", {1e30}, "error: Invalid floating point operation"},
        {"Trunc", {-2.7}, "-2"},
        {"Trunc", {2.7}, "2"},
        {"Int", {-2.7}, "-2d"},
        {"Frac", {2.75}, "0.75d"},
        {"Frac", {-2.75}, "-0.75d"},
        {"Ceil", {1.2}, "2"},
        {"Floor", {-1.2}, "-2"},
        {"Odd", {3}, "True"},
        {"Odd", {-4}, "False"},
        {"Min", {3, 5}, "3"},
        {"Max", {3, 5}, "5"},
        {"Max", {3, 5.5}, "5.5d"},
        {"Min", {S(u"a"), 1}, "error: 'a' is not a valid floating point value"},
        {"Pi", {}, "3.14159265358979d"},
        {"Random", {0}, "0"},
        {"Random", {-3}, "0"},
        {"RandomRange", {4, 4}, "4"},
    };
    RUN_CASES(cases);
}

TEST_F(SyslibTest, RandomStaysInRange) {
    // The results can't be predicted, so the loop samples many calls and checks only the limits.
    // ASSERT_TRUE stops at the first value out of range instead of reporting up to a thousand of
    // them.
    for (int n = 0; n < 1000; ++n) {
        int64_t i = Call("Random", {10}).AsInteger();
        ASSERT_TRUE(i >= 0 && i < 10) << i;
        double d = Call("Random").AsDouble();
        ASSERT_TRUE(d >= 0 && d < 1) << d;
        // The bounds are given in reverse on purpose. The smaller one is included and the larger
        // one is not, whatever their order, so 8 and 5 may give 5, 6 or 7.
        int64_t r = Call("RandomRange", {8, 5}).AsInteger();
        ASSERT_TRUE(r >= 5 && r < 8) << r;
    }
    // Randomize has no result to compare; the call only has to be found, accept zero arguments and
    // return without an exception.
    Call("Randomize");
}

TEST_F(SyslibTest, DateAndTime) {
    Value date = Call("EncodeDate", {2024, 3, 5});
    Value time = Call("EncodeTime", {14, 7, 9, 45});
    ASSERT_TRUE(date.isDateTime());
    // A date-time is one double: whole days plus the time as a fraction of a day. 14:07:09.045 is
    // 50829.045 seconds out of 86400, about 0.5883, so adding the two raw values gives the full
    // moment.
    Value both = Value::DateTime(date.rawDouble() + time.rawDouble());
    // Adding 955 ms to 45 ms must carry into the next second and read as 0 ms; since the time is a
    // fraction held in a double, a reader that only truncates could show 999. The Between routines
    // count whole units and ignore the order of their arguments: 47 hours are 1 day, and 2999 ms
    // are 2 seconds. DayOfWeek counts from Sunday as 1, so this Tuesday is 3. DateTimeToStr leaves
    // the time out when it is midnight.
    const std::vector<TCallCase> cases = {
        {"DateToStr", {date}, "'2024-03-05'"},
        {"TimeToStr", {time}, "'14:07:09'"},
        {"DateTimeToStr", {both}, "'2024-03-05 14:07:09'"},
        {"DateTimeToStr", {date}, "'2024-03-05'"},
        {"DateToStr", {Call("EncodeDate", {999, 1, 2})}, "'0999-01-02'"},
        {"FormatDateTime", {S(u"yyyy/mm/dd hh:nn:ss.zzz"), both}, "'2024/03/05 14:07:09.045'"},
        {"FormatDateTime", {S(u"dddd d mmmm, h:nn am/pm"), both}, "'Tuesday 5 March, 2:07 PM'"},
        {"FormatDateTime", {S(u"yyyy"), 1e10}, "error: Invalid date-time value 10000000000"},
        {"DayOfWeek", {date}, "3"},
        {"YearOf", {both}, "2024"},
        {"MonthOf", {both}, "3"},
        {"DayOf", {both}, "5"},
        {"HourOf", {both}, "14"},
        {"MinuteOf", {both}, "7"},
        {"SecondOf", {both}, "9"},
        {"MilliSecondOf", {both}, "45"},
        {"DateTimeToStr", {Call("IncDay", {both, 30})}, "'2024-04-04 14:07:09'"},
        {"DateTimeToStr", {Call("IncDay", {both})}, "'2024-03-06 14:07:09'"},
        {"DateTimeToStr", {Call("IncHour", {both, -15})}, "'2024-03-04 23:07:09'"},
        {"TimeToStr", {Call("IncMinute", {both, 53})}, "'15:00:09'"},
        {"TimeToStr", {Call("IncSecond", {both, 51})}, "'14:08:00'"},
        {"MilliSecondOf", {Call("IncMilliSecond", {both, 955})}, "0"},
        {"DaysBetween", {both, Call("IncHour", {both, -47})}, "1"},
        {"HoursBetween", {both, Call("IncHour", {both, -47})}, "47"},
        {"MinutesBetween", {Call("IncMinute", {both, 90}), both}, "90"},
        {"SecondsBetween", {Call("IncMilliSecond", {both, 2999}), both}, "2"},
        {"MilliSecondsBetween", {Call("IncMilliSecond", {both, 2999}), both}, "2999"},
        {"SecondsBetween", {0, 1e300}, "error: Invalid floating point operation"},
        {"EncodeDate", {2023, 2, 29}, "error: Invalid argument to date encode"},
        {"EncodeDate", {int64_t(1) << 40, 1, 1}, "error: Invalid argument to date encode"},
        {"EncodeTime", {24, 0, 0, 0}, "error: Invalid argument to time encode"},
        {"DateToStr", {S(u"x")}, "error: 'x' is not a valid floating point value"},
    };
    RUN_CASES(cases);

    Value now = Call("Now");
    EXPECT_TRUE(now.isDateTime());
    // Date must return a whole number, since any fraction would be a time of day.
    double today = Call("Date").rawDouble();
    EXPECT_EQ(today, std::trunc(today));
    EXPECT_LE(std::fabs(today - std::trunc(now.rawDouble())), 1); // midnight may pass between
    // Time is the opposite half of the value: only the fraction, with no day number, so it has to
    // stay below 1.
    double clock = Call("Time").rawDouble();
    EXPECT_TRUE(clock >= 0 && clock < 1);
}

// Texts read as dates and times, in the forms the library writes them.
TEST_F(SyslibTest, DatesAndTimesFromTexts) {
    // Reads a text with the given routine and writes the value back in one fixed form with
    // milliseconds, so that a wrong date part and a wrong time part both show. Only a ScriptError
    // becomes text; any other exception fails the test. Both returns need the same type for the
    // lambda's result to be deduced, hence the explicit std::string.
    auto shown = [&](const char* routine, const char16_t* text) {
        try {
            Value v = Call(routine, {S(text)});
            return Call("FormatDateTime", {S(u"yyyy-mm-dd hh:nn:ss.zzz"), v}).AsUtf8();
        } catch (const ScriptError& e) {
            return std::string("error: ") + e.what();
        }
    };
    struct Case {
        const char* sRoutine;
        const char16_t* sText;
        const char* sExpected;
    };
    // Day zero is 1899-12-30, so a time without a date shows that day. Digits after the seconds
    // are a decimal fraction: .5 means 500 ms and .045 means 45 ms. A bare 14 is not a time, but
    // 12 p is, because the marker settles it. 1899-12-29 06:00 lies before day zero and is stored
    // as -1.25: the time is subtracted from the negative day. Adding it would give -0.75, which
    // reads as 1899-12-30 18:00.
    const Case cases[] = {
        {"StrToDate", u"2024-03-05", "2024-03-05 00:00:00.000"},
        {"StrToDate", u" 2024/3/5 ", "2024-03-05 00:00:00.000"},
        {"StrToDate", u"0001-01-01", "0001-01-01 00:00:00.000"},
        {"StrToDate", u"2024-02-30", "error: '2024-02-30' is not a valid date"},
        {"StrToDate", u"2024-03-05 10:00", "error: '2024-03-05 10:00' is not a valid date"},
        {"StrToDate", u"2024", "error: '2024' is not a valid date"},
        {"StrToDate", u"2024-03-", "error: '2024-03-' is not a valid date"},
        {"StrToDate", u"", "error: '' is not a valid date"},
        {"StrToTime", u"14:07:09", "1899-12-30 14:07:09.000"},
        {"StrToTime", u"14:07", "1899-12-30 14:07:00.000"},
        {"StrToTime", u"14:07:09.5", "1899-12-30 14:07:09.500"},
        {"StrToTime", u"14:07:09.045", "1899-12-30 14:07:09.045"},
        {"StrToTime", u"2:07 pm", "1899-12-30 14:07:00.000"},
        {"StrToTime", u"12:30 AM", "1899-12-30 00:30:00.000"},
        {"StrToTime", u"12 p", "1899-12-30 12:00:00.000"},
        {"StrToTime", u"14", "error: '14' is not a valid time"},
        {"StrToTime", u"24:00", "error: '24:00' is not a valid time"},
        {"StrToTime", u"13:00 pm", "error: '13:00 pm' is not a valid time"},
        {"StrToTime", u"10:60", "error: '10:60' is not a valid time"},
        {"StrToTime", u"10:00 pmx", "error: '10:00 pmx' is not a valid time"},
        {"StrToDateTime", u"2024-03-05 14:07:09", "2024-03-05 14:07:09.000"},
        {"StrToDateTime", u"2024-03-05", "2024-03-05 00:00:00.000"},
        {"StrToDateTime", u"14:07", "1899-12-30 14:07:00.000"},
        {"StrToDateTime", u"1899-12-29 06:00", "1899-12-29 06:00:00.000"},
        {"StrToDateTime", u"2024-03-05x14:07",
         "error: '2024-03-05x14:07' is not a valid date and time"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(c.sRoutine, c.sText), c.sExpected) << c.sRoutine << " " << ToUtf8(c.sText);

    // What DateTimeToStr writes reads back as the same value.
    Value stamp = Value::DateTime(Call("EncodeDate", {2031, 12, 31}).rawDouble() +
                                  Call("EncodeTime", {23, 59, 58, 0}).rawDouble());
    // The stamp has zero milliseconds because DateTimeToStr writes whole seconds only; anything
    // finer would be lost and the exact comparison of the doubles would fail.
    EXPECT_EQ(Call("StrToDateTime", {Call("DateTimeToStr", {stamp})}).rawDouble(),
              stamp.rawDouble());
    // A two-digit year lies within 50 years of this one.
    int thisYear = int(Call("YearOf", {Call("Now")}).AsInteger());
    // The two offsets sit inside the window on either side. If this year were 2024, next would be
    // 25 and must read as 2025, while past would be 75 and must read as 1975, which is 49 years
    // back, and not as 2075, which is 51 years ahead. Both are worked out from the current year so
    // that the test holds in any year.
    int next = (thisYear + 1) % 100, past = (thisYear - 49) % 100;
    std::u16string nextText = AsciiToUtf16(std::to_string(next) + "-01-01");
    std::u16string pastText = AsciiToUtf16(std::to_string(past) + "-01-01");
    EXPECT_EQ(Call("YearOf", {Call("StrToDate", {Value(nextText)})}).AsInteger(), thisYear + 1);
    EXPECT_EQ(Call("YearOf", {Call("StrToDate", {Value(pastText)})}).AsInteger(), thisYear - 49);
    // Month and day alone: this year.
    EXPECT_EQ(Call("YearOf", {Call("StrToDate", {S(u"3-5")})}).AsInteger(), thisYear);
}

TEST_F(SyslibTest, DateArithmetic) {
    // The 31st is chosen because the neighbouring target months are shorter, which forces the day
    // to be cut back.
    Value date = Call("EncodeDate", {2024, 1, 31});
    Value noon = Value::DateTime(date.rawDouble() + 0.5);
    // A day the target month lacks becomes that month's last day: one month on gives 29 February
    // 2024, thirteen months on 28 February 2025, two months back 30 November 2023. The time of day
    // is kept. Leaving the year range is an encode error, and a step of INT64_MAX has to end in
    // that same error although adding it to 2024 overflows 64 bits. For the negative value -1.25
    // the time is the size of the fraction, 0.25 or 06:00, and not 0.75.
    const std::vector<TCallCase> cases = {
        {"DateTimeToStr", {Call("IncMonth", {noon})}, "'2024-02-29 12:00:00'"},
        {"DateTimeToStr", {Call("IncMonth", {noon, 13})}, "'2025-02-28 12:00:00'"},
        {"DateTimeToStr", {Call("IncMonth", {noon, -2})}, "'2023-11-30 12:00:00'"},
        {"DateTimeToStr", {Call("IncYear", {Call("EncodeDate", {2024, 2, 29})})}, "'2025-02-28'"},
        {"DateTimeToStr", {Call("IncYear", {noon, -24})}, "'2000-01-31 12:00:00'"},
        {"DateTimeToStr", {Call("IncWeek", {noon, 2})}, "'2024-02-14 12:00:00'"},
        {"IncMonth",
         {Call("EncodeDate", {9999, 12, 1}), 1},
         "error: Invalid argument to date encode"},
        {"IncYear", {date, INT64_MAX}, "error: Invalid argument to date encode"},
        {"DateTimeToStr", {Call("DateOf", {noon})}, "'2024-01-31'"},
        {"TimeToStr", {Call("TimeOf", {noon})}, "'12:00:00'"},
        {"FloatToStr", {Call("TimeOf", {-1.25})}, "'0.25'"},
        {"DateTimeToStr", {Call("IncMonth", {-1.25})}, "'1900-01-29 06:00:00'"},
    };
    RUN_CASES(cases);
}

// Routines with var parameters write the caller's variables; the table
// declares which (a script's call passes references there).
TEST_F(SyslibTest, VarParameters) {
    Value stamp = Value::DateTime(Call("EncodeDate", {2024, 3, 5}).rawDouble() +
                                  Call("EncodeTime", {14, 7, 9, 45}).rawDouble());
    // Seven cells are enough for DecodeDateTime, which fills the most. The references hold the
    // addresses of these cells, so the array must outlive each call, and its contents carry over
    // from one check to the next.
    Value cells[7];
    auto refs = [&](int n) {
        std::vector<Value> r;
        for (int i = 0; i < n; ++i)
            r.push_back(Value::Ref(&cells[i]));
        return r;
    };
    auto shown = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += (i ? " " : "") + Show(cells[i]);
        return text;
    };
    std::vector<Value> args = refs(3);
    // The date-time is argument 0 and the references follow it, so the first cell receives the
    // year, or the hour for DecodeTime.
    args.insert(args.begin(), stamp);
    Call("DecodeDate", args);
    EXPECT_EQ(shown(3), "2024 3 5");
    args = refs(4);
    args.insert(args.begin(), stamp);
    Call("DecodeTime", args);
    EXPECT_EQ(shown(4), "14 7 9 45");
    args = refs(7);
    args.insert(args.begin(), stamp);
    Call("DecodeDateTime", args);
    EXPECT_EQ(shown(7), "2024 3 5 14 7 9 45");
    EXPECT_EQ(ErrorOf("DecodeDate",
                      {1e10, Value::Ref(&cells[0]), Value::Ref(&cells[1]), Value::Ref(&cells[2])}),
              "Invalid date-time value 10000000000");

    // The cell starts as a text to show that success replaces both value and kind: $1F is
    // hexadecimal and leaves the integer 31. A failed Try call returns False and must not touch
    // the variable, which is why the cell is read again after each refusal; 31 is still there
    // after 1.5 is rejected as an integer.
    cells[0] = Value(u"kept");
    EXPECT_EQ(Show(Call("TryStrToInt", {S(u"$1F"), Value::Ref(&cells[0])})), "True");
    EXPECT_EQ(Show(cells[0]), "31");
    EXPECT_EQ(Show(Call("TryStrToInt", {S(u"1.5"), Value::Ref(&cells[0])})), "False");
    EXPECT_EQ(Show(cells[0]), "31");
    EXPECT_EQ(Show(Call("TryStrToFloat", {S(u"1.5"), Value::Ref(&cells[0])})), "True");
    EXPECT_EQ(Show(cells[0]), "1.5d");
    EXPECT_EQ(Show(Call("TryStrToFloat", {S(u"1,5"), Value::Ref(&cells[0])})), "False");
    EXPECT_EQ(Show(Call("TryStrToDate", {S(u"2024-03-05"), Value::Ref(&cells[1])})), "True");
    EXPECT_EQ(Call("DateToStr", {cells[1]}).AsUtf8(), "2024-03-05");
    // The hour 25 is refused, so the cell must still hold the date stored by the TryStrToDate call
    // above.
    EXPECT_EQ(Show(Call("TryStrToTime", {S(u"25:00"), Value::Ref(&cells[1])})), "False");
    EXPECT_EQ(Call("DateToStr", {cells[1]}).AsUtf8(), "2024-03-05");
    EXPECT_EQ(Show(Call("TryStrToDateTime", {S(u"2024-03-05 1:02"), Value::Ref(&cells[1])})),
              "True");
    EXPECT_EQ(Call("DateTimeToStr", {cells[1]}).AsUtf8(), "2024-03-05 01:02:00");
    // A value where a var parameter belongs is refused, not written somewhere.
    EXPECT_EQ(ErrorOf("TryStrToInt", {S(u"7"), Value(0)}),
              "Argument 1 of 'TryStrToInt' is not a var argument");
}

TEST_F(SyslibTest, VarArrayRedim) {
    Value list = Arr({10, 20, 30});
    // The second argument is the new high bound, not a length: 4 on an array that starts at 0
    // gives five elements, of which the added ones are unassigned.
    Call("VarArrayRedim", {Value::Ref(&list), 4});
    ASSERT_EQ(list.Length(), 5);
    EXPECT_EQ(list.At(2).AsInteger(), 30);
    EXPECT_TRUE(list.At(4).isEmpty());
    Call("VarArrayRedim", {Value::Ref(&list), 0});
    EXPECT_EQ(list.Length(), 1);
    EXPECT_EQ(list.At(0).AsInteger(), 10);
    // A high bound one below the low bound is valid and means an empty array.
    Call("VarArrayRedim", {Value::Ref(&list), -1});
    EXPECT_EQ(list.Length(), 0);

    // More dimensions: the last one changes, every row keeps its first elements.
    Value grid = Call("VarArrayCreate", {Arr({1, 2, 5, 6}), varVariant});
    // Each cell holds row times 10 plus column, so a value tells where it came from: 26 belongs to
    // row 2, column 6. An element moved to the wrong place by the resize would be noticed.
    for (int64_t r = 1; r <= 2; ++r)
        for (int64_t c = 5; c <= 6; ++c) {
            int64_t at[] = {r, c};
            grid.AtMut(at) = Value(r * 10 + c);
        }
    Value shared = grid; // the variable's old array stays as it was
    Call("VarArrayRedim", {Value::Ref(&grid), 7});
    EXPECT_EQ(grid.Bound(2).high(), 7);
    EXPECT_EQ(grid.Bound(1).high(), 2);
    int64_t cell[] = {2, 6}, added[] = {1, 7};
    EXPECT_EQ(grid.At(cell).AsInteger(), 26);
    EXPECT_TRUE(grid.At(added).isEmpty());
    EXPECT_EQ(shared.Bound(2).high(), 6);
    // Shrinking to column 5 leaves one element in each of the two rows, 15 and 25. Simply keeping
    // the first two of 15, 16, 25, 26 would put 16 into row 2, which the check for 25 rules out.
    Call("VarArrayRedim", {Value::Ref(&grid), 5});
    int64_t first[] = {2, 5};
    EXPECT_EQ(grid.At(first).AsInteger(), 25);
    EXPECT_EQ(grid.Items().size(), 2u);

    Value before = grid;
    EXPECT_EQ(ErrorOf("VarArrayRedim", {Value::Ref(&grid), 3}),
              "Invalid variant array bounds [5, 3]");
    EXPECT_EQ(grid.Bound(2).high(), 5); // a refused resize leaves the variable as it was
    EXPECT_EQ(ErrorOf("VarArrayRedim", {Value::Ref(&grid), INT64_MAX}), "Out of memory");
    // A variable that holds no array is refused and must keep its value.
    Value number(5);
    EXPECT_EQ(ErrorOf("VarArrayRedim", {Value::Ref(&number), 3}), "Variant is not an array");
    EXPECT_EQ(number.AsInteger(), 5);
}

TEST_F(SyslibTest, Variants) {
    Value a = Call("VarArrayCreate", {Arr({0, 4}), varVariant});
    ASSERT_TRUE(a.isArray());
    // Bounds come in pairs, one for each dimension: rows 1 to 2 and columns -3 to 3. The negative
    // low bound shows that bounds are reported as given and not shifted to 0.
    Value grid = Call("VarArrayCreate", {Arr({1, 2, -3, 3}), varInteger});
    // The size decides, not how extreme the bounds are: INT64_MIN to INT64_MIN + 5 is just six
    // elements and is accepted. INT64_MIN to INT64_MAX would be 2^64 elements, a count that wraps
    // to 0 in 64 bits and must still be refused. Bounds 0 and -1 make a valid empty array, while 5
    // and 3 are an error. An empty text is a string and not an unassigned value. VarType of an
    // integer depends on its size: 5 gives 3, but 5000000000 doesn't fit 32 bits and gives 20.
    const std::vector<TCallCase> cases = {
        {"VarArrayLowBound", {a, 1}, "0"},
        {"VarArrayHighBound", {a, 1}, "4"},
        {"VarArrayDimCount", {grid}, "2"},
        {"VarArrayLowBound", {grid, 2}, "-3"},
        {"VarArrayHighBound", {grid, 2}, "3"},
        {"VarArrayHighBound", {a, 2}, "error: Variant array dimension out of range"},
        {"VarArrayHighBound", {5, 1}, "error: Variant is not an array"},
        {"VarArrayHighBound", {Call("VarArrayCreate", {Arr({0, -1}), varVariant}), 1}, "-1"},
        {"VarArrayCreate", {Arr({5, 3}), varVariant}, "error: Invalid variant array bounds [5, 3]"},
        {"VarArrayCreate",
         {Arr({0}), varVariant},
         "error: VarArrayCreate needs a low and a high bound for each of 1 to 64 dimensions"},
        {"VarArrayCreate",
         {5, varVariant},
         "error: VarArrayCreate needs its bounds as an array [low, high, ...]"},
        {"VarArrayCreate", {Arr({0, INT64_MAX}), varVariant}, "error: Out of memory"},
        {"VarArrayCreate", {Arr({INT64_MIN, INT64_MAX}), varVariant}, "error: Out of memory"},
        {"VarArrayCreate", {Arr({INT64_MIN, INT64_MIN + 5}), varVariant}, "array"},
        {"VarArrayCreate",
         {Arr({INT64_MAX, INT64_MIN}), varVariant},
         "error: Invalid variant array bounds [9223372036854775807, -9223372036854775808]"},
        {"VarArrayDimCount", {Call("VarArrayOf", {1, S(u"a")})}, "1"},
        {"VarArrayHighBound", {Call("VarArrayOf", {1, S(u"a")}), 1}, "1"},
        {"VarIsArray", {a}, "True"},
        {"VarIsArray", {1}, "False"},
        {"VarIsNull", {Value::Null()}, "True"},
        {"VarIsNull", {Value()}, "False"},
        {"VarIsEmpty", {Value()}, "True"},
        {"VarIsEmpty", {0}, "False"},
        {"VarIsEmpty", {S(u"")}, "False"},
        {"VarIsStr", {S(u"")}, "True"},
        {"VarIsNumeric", {1.5}, "True"},
        {"VarIsNumeric", {S(u"1")}, "False"},
        {"VarType", {5}, "3"},
        {"VarType", {INT64_C(5000000000)}, "20"},
        {"VarType", {1.5}, "5"},
        {"VarType", {S(u"x")}, "258"},
        {"VarType", {Value::Null()}, "1"},
        {"VarType", {Value()}, "0"},
        {"VarType", {true}, "11"},
        {"VarType", {a}, "8204"},
        {"VarToStr", {Value::Null()}, "''"},
        {"VarToStr", {1.5}, "'1.5'"},
    };
    RUN_CASES(cases);
    EXPECT_TRUE(a.At(2).isEmpty()); // elements start unassigned
}

TEST_F(SyslibTest, ShowMessageGoesToTheHostSink) {
    std::vector<std::string> lines;
    // The sink captures the local vector by reference, while the scripter is a fixture member and
    // lives longer. Resetting OnLog further down also ends that link before the vector is
    // destroyed.
    m_Scripter.OnLog = [&](const std::string& text) { lines.push_back(text); };
    Call("ShowMessage", {S(u"h\u00e9llo")});
    Call("ShowMessage", {42});
    // The sink receives UTF-8, so the single character U+00E9 arrives as the two bytes C3 A9. A
    // number is turned into text first.
    EXPECT_EQ(lines, (std::vector<std::string>{"h\xC3\xA9llo", "42"}));

    m_Scripter.OnLog = nullptr;
    // Capturing has to start before the calls whose output is wanted. Without a sink, ShowMessage
    // writes its text and a line break to stderr, and Beep adds the bell character.
    testing::internal::CaptureStderr();
    Call("ShowMessage", {S(u"to stderr")});
    Call("Beep");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n\a");
}

TEST_F(SyslibTest, RegistrationIsRepeatableAndComplete) {
    // The constructor has already added the library, so this is the second registration. If it
    // appended its routines again, the size comparison below would find twice the expected number
    // of methods.
    m_Scripter.AddLibrary(TatSystemLibrary());
    const auto& impl = m_Scripter.Impl();
    for (const std::string& name : TatSystemLibrary::RoutineNames()) {
        const detail::HostEntry* entry = impl.FindHost(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->kind, detail::HostKind::Method) << name;
    }
    EXPECT_EQ(impl.methods.size(), TatSystemLibrary::RoutineNames().size());
    const detail::HostEntry* constant = impl.FindHost("RFREPLACEALL");
    ASSERT_NE(constant, nullptr);
    // This is the 1 that the StringReplace rows pass to replace every match. The index is looked
    // up in consts here, because the entry is a constant and not a method.
    EXPECT_EQ(impl.consts[size_t(constant->index)].value.AsInteger(), 1);
}

// Every routine of the table is documented in the language guide's list.
TEST(SyslibDocs, EveryRoutineIsDocumented) {
    // KIT_DOCS_DIR comes from the build and must be a string naming the docs folder. This test
    // needs no scripter, so it is a plain TEST without the fixture.
    std::ifstream file(std::string(KIT_DOCS_DIR) + "/script-language.md");
    ASSERT_TRUE(file) << "docs/script-language.md is missing";
    std::stringstream text;
    text << file.rdbuf();
    std::string doc = text.str();
    size_t section = doc.find("## Standard routines");
    ASSERT_NE(section, std::string::npos);
    // The section runs to the next heading of the same level. The space after the two hash signs
    // keeps a deeper heading from ending it early, and starting at section + 1 moves the search
    // past the section's own start. If no such heading follows, npos makes substr take the rest of
    // the text.
    size_t end = doc.find("\n## ", section + 1);
    std::string part = doc.substr(section, end == std::string::npos ? end : end - section);
    // Only the opening backtick is matched along with the name, so an entry may continue with its
    // parameters before the closing one. EXPECT_NE lets one run list every routine that lacks an
    // entry.
    for (const std::string& name : TatSystemLibrary::RoutineNames())
        EXPECT_NE(part.find("`" + name), std::string::npos) << name << " is not documented";
}
