// The standard library's text conversions, checked against the dialect's results.
#include "syslib_format.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pascal::fmt;

namespace {

// Checks the conversions between numbers, dates and text against literal results, mostly through
// tables of pattern, input and expected text. Int, Real and Text build the tagged arguments that
// Format takes, and FormatError turns a thrown TConvertError into its message so that failures
// compare as strings too. The date tests decode and format values made by EncodeDate and
// EncodeTime, so a mistake in encoding shows up there as well.
TFormatArg Int(int64_t i) {
    TFormatArg a;
    a.Kind = TFormatArg::TKind::Integer;
    a.i = i;
    a.s = std::to_string(i);
    return a;
}

TFormatArg Real(double d) {
    TFormatArg a;
    a.Kind = TFormatArg::TKind::Float;
    a.d = d;
    a.s = FormatFloatAs(d, TFloatFormat::General, 15, 0);
    return a;
}

TFormatArg Text(std::string s) {
    TFormatArg a;
    a.Kind = TFormatArg::TKind::Text;
    a.s = std::move(s);
    return a;
}

std::string FormatError(std::string_view pattern, const std::vector<TFormatArg>& args) {
    try {
        Format(pattern, args);
    } catch (const TConvertError& e) {
        return e.what();
    }
    // No expected message equals this text, so a pattern that is wrongly accepted fails the
    // comparison.
    return "(no error)";
}

} // namespace

TEST(SyslibFormat, IntToHex) {
    EXPECT_EQ(IntToHex(255, 4), "00FF");
    EXPECT_EQ(IntToHex(255, 1), "FF");
    EXPECT_EQ(IntToHex(0, 0), "0");
    // The digit count is a minimum, and a negative value takes 32 bits if it fits: -1 gives eight
    // digits, while -5000000000 does not fit and gives sixteen.
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHex(INT64_C(-5000000000), 0), "FFFFFFFED5FA0E00");
    EXPECT_EQ(IntToHex(INT64_C(0x123456789A), 2), "123456789A");
}

TEST(SyslibFormat, FormatFloatAs) {
    EXPECT_EQ(FormatFloatAs(1234.5, TFloatFormat::Fixed, 15, 2), "1234.50");
    EXPECT_EQ(FormatFloatAs(1234.5, TFloatFormat::Number, 15, 1), "1,234.5");
    EXPECT_EQ(FormatFloatAs(-1234567.891, TFloatFormat::Number, 15, 2), "-1,234,567.89");
    EXPECT_EQ(FormatFloatAs(1234.5, TFloatFormat::Exponent, 4, 2), "1.235E+03");
    // 1e20 has 21 digits before the point, more than the precision of 15, so Fixed gives way to
    // scientific notation with 15 digits.
    EXPECT_EQ(FormatFloatAs(1e20, TFloatFormat::Fixed, 15, 2), "1.00000000000000E+020");
    // Ties go away from zero here, so 0.5 becomes 1, whereas RoundHalfEven turns the same value
    // into 0.
    EXPECT_EQ(FormatFloatAs(0.5, TFloatFormat::Fixed, 15, 0), "1");
    EXPECT_EQ(FormatFloatAs(-0.001, TFloatFormat::Fixed, 15, 2), "0.00");
    EXPECT_EQ(FormatFloatAs(9.999, TFloatFormat::Fixed, 15, 2), "10.00");
    EXPECT_EQ(FormatFloatAs(123.456, TFloatFormat::General, 4, 0), "123.5");
}

TEST(SyslibFormat, FormatFloat) {
    struct Case {
        const char* pattern;
        double value;
        const char* text;
    };
    // The double nearest 2.675 lies slightly below it, yet 2.68 is expected, so rounding must work
    // on decimal digits. Surplus integer digits go in front of the first placeholder: "00-00"
    // turns 123456 into 1234-56. An empty negative section falls back to the first and keeps the
    // minus sign.
    const Case cases[] = {
        {"0.00", 3.14159, "3.14"},
        {"0.00", -3.14159, "-3.14"},
        {"0.00", 2.675, "2.68"},
        {"0.00", -0.001, "0.00"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", -999.5, "-1,000"},
        {"0", 2.5, "3"},
        {"000", 7, "007"},
        {"#.##", 0.5, ".5"},
        {"#", 0, ""},
        {"0.##", 1, "1"},
        {"0.##", 1.5, "1.5"},
        {"0.0#", 1.5, "1.5"},
        {".00", 1.5, "1.50"},
        {"0.00E+00", 1234.5, "1.23E+03"},
        {"0.0E-0", 0.00012, "1.2E-4"},
        {"00.0e+0", 1234.5, "12.3e+2"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.00;(0.00);zero", -5, "(5.00)"},
        {"0.00;(0.00);zero", 0, "zero"},
        {"0.00;;zero", -5, "-5.00"},
        {"\"Total: \"0 'kg'", 42, "Total: 42 kg"},
        {"'a;b' 0", 1, "a;b 1"},
        {"00-00", 1234, "12-34"},
        {"00-00", 123456, "1234-56"},
        {"00-00", 12, "00-12"},
        {"0 %", 50, "50 %"},
        {"", 1.5, "1.5"},
        {"0.00", NAN, "NAN"},
        {"0.00", -INFINITY, "-INF"},
        {"0.00", 1e20, "100000000000000000000.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern;
}

TEST(SyslibFormat, Rounding) {
    struct Case {
        double value;
        int64_t round, trunc;
    };
    // Ties go to the even neighbour; 1e15 + 0.5 is still exact in a double, so it is a true tie.
    const Case cases[] = {
        {2.5, 2, 2},    {3.5, 4, 3},
        {-2.5, -2, -2}, {-3.5, -4, -3},
        {2.4, 2, 2},    {2.6, 3, 2},
        {-2.6, -3, -2}, {0.5, 0, 0},
        {1.5, 2, 1},    {1e15 + 0.5, 1000000000000000, 1000000000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.round) << c.value;
        EXPECT_EQ(TruncToInt(c.value), c.trunc) << c.value;
    }
    EXPECT_THROW(RoundHalfEven(1e19), TConvertError);
    EXPECT_THROW(RoundHalfEven(NAN), TConvertError);
    EXPECT_THROW(TruncToInt(-1e19), TConvertError);
    // -2^63 is exactly representable and is the lowest valid result, so the range check has to
    // include it.
    EXPECT_EQ(TruncToInt(-9223372036854775808.0), INT64_MIN);
}

TEST(SyslibFormat, Format) {
    struct Case {
        const char* pattern;
        std::vector<TFormatArg> args;
        const char* text;
    };
    // Width and precision of s count characters, not bytes: a two-byte letter gets two spaces at
    // width 3. An explicit index moves the position for what follows, so after %0:s a plain %s
    // takes argument 1. A star takes its number from the list first: 4 and then 7 give 7 in four
    // places.
    const Case cases[] = {
        {"%d", {Int(42)}, "42"},
        {"%5d|", {Int(42)}, "   42|"},
        {"%-5d|", {Int(42)}, "42   |"},
        {"%.5d", {Int(-42)}, "-00042"},
        {"%u", {Int(-1)}, "4294967295"},
        {"%x", {Int(255)}, "FF"},
        {"%.2x", {Int(10)}, "0A"},
        {"%4.2x", {Int(10)}, "  0A"},
        {"%x", {Int(-1)}, "FFFFFFFF"},
        {"%f", {Real(3.14159)}, "3.14"},
        {"%8.3f", {Real(3.14159)}, "   3.142"},
        {"%.2f", {Real(2.675)}, "2.68"},
        {"%.0f", {Real(2.5)}, "3"},
        {"%.1f", {Int(5)}, "5.0"},
        {"%e", {Real(1234.5)}, "1.23450000000000E+003"},
        {"%.3e", {Real(-0.000123)}, "-1.23E-004"},
        {"%g", {Real(0.5)}, "0.5"},
        {"%g", {Real(1e20)}, "1E20"},
        {"%n", {Real(1234567.5)}, "1,234,567.50"},
        {"%s", {Text("abc")}, "abc"},
        {"%-5s|", {Text("ab")}, "ab   |"},
        {"%5s|", {Text("ab")}, "   ab|"},
        {"%.2s", {Text("abcdef")}, "ab"},
        {"%3s|", {Text("\xC3\xA4")}, "  \xC3\xA4|"},
        {"%.1s", {Text("\xC3\xA4x")}, "\xC3\xA4"},
        {"%s", {Int(7)}, "7"},
        {"%s %s", {Text("a"), Text("b")}, "a b"},
        {"%1:s %0:s %s", {Text("a"), Text("b")}, "b a b"},
        {"%*d", {Int(4), Int(7)}, "   7"},
        {"%.*f", {Int(1), Real(2.25)}, "2.3"},
        {"100%%", {}, "100%"},
        {"%D %X", {Int(1), Int(11)}, "1 B"},
        {"%p", {Int(255)}, "00000000000000FF"},
        {"plain text", {Int(1)}, "plain text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.pattern, c.args), c.text) << c.pattern;
    }
}

TEST(SyslibFormat, FormatErrors) {
    const std::string invalid = "Format '%d' invalid or incompatible with argument";
    EXPECT_EQ(FormatError("%d", {Real(1.5)}), invalid);
    EXPECT_EQ(FormatError("%d", {Text("12")}), invalid);
    EXPECT_EQ(FormatError("%x", {Real(1)}), "Format '%x' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%f", {Text("1")}), "Format '%f' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%q", {Int(1)}), "Format '%q' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%", {Int(1)}), "Format '%' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%5", {Int(1)}), "Format '%5' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%d %d", {Int(1)}), "No argument for format '%d %d'");
    EXPECT_EQ(FormatError("%9:d", {Int(1)}), "No argument for format '%9:d'");
    EXPECT_EQ(FormatError("%99999999999d", {Int(1)}),
              "Format '%99999999999d' invalid or incompatible with argument");
    EXPECT_EQ(FormatError("%*d", {Text("x"), Int(1)}),
              "Format '%*d' invalid or incompatible with argument");
}

TEST(SyslibFormat, EncodeDecodeDate) {
    // The whole part counts days from 1899-12-30 and the fraction is the part of the day, so noon
    // is 0.5.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526);
    EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), -693593);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2023, 2, 29), TConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    EXPECT_THROW(EncodeDate(0, 1, 1), TConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), TConvertError);

    TDateTimeParts p = DecodeDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 999));
    EXPECT_EQ(p.nYear, 2024);
    EXPECT_EQ(p.nMonth, 2);
    EXPECT_EQ(p.nDay, 29);
    EXPECT_EQ(p.nHour, 23);
    EXPECT_EQ(p.nMinute, 59);
    EXPECT_EQ(p.nSecond, 58);
    EXPECT_EQ(p.nMilli, 999);
    EXPECT_EQ(p.nDayOfWeek, 5); // a Thursday

    // Before the epoch the fraction still counts forward from midnight.
    p = DecodeDateTime(-1.25);
    // -1.25 splits into day -1, which is 1899-12-29, and a quarter day forward: 0.25 of 24 hours
    // is 6.
    EXPECT_EQ(p.nDay, 29);
    EXPECT_EQ(p.nHour, 6);
    // A value a hair below midnight rounds up into the next day.
    p = DecodeDateTime(EncodeDate(2020, 12, 31) + 0.9999999999);
    // The value is 8.64 microseconds short of midnight; rounded to milliseconds it reaches 24:00,
    // which must carry into day, month and year.
    EXPECT_EQ(p.nYear, 2021);
    EXPECT_EQ(p.nHour, 0);
    EXPECT_THROW(DecodeDateTime(1e10), TConvertError);
    EXPECT_THROW(DecodeDateTime(NAN), TConvertError);
}

TEST(SyslibFormat, FormatDateTime) {
    const double value = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    struct Case {
        const char* pattern;
        const char* text;
    };
    // m is the month except after an hour, where it means minutes: "hh:mm" gives 14:07 but
    // "yy/m/d" gives 24/3/5. The short marker follows the case of the pattern, p or P, while am/pm
    // gives PM even in lower case.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
        {"yy/m/d", "24/3/5"},
        {"h:m:s", "14:7:9"},
        {"hh:mm", "14:07"},
        {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
        {"ddddd", "2024-03-05"},
        {"dddddd", "Tuesday, March 5, 2024"},
        {"c", "2024-03-05 14:07:09"},
        {"", "2024-03-05 14:07:09"},
        {"t|tt", "14:07|14:07:09"},
        {"h:nn am/pm", "2:07 PM"},
        {"hh a/p", "02 p"},
        {"HH A/P", "02 P"},
        {"ampm", "PM"},
        {"'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
        {"HH:NN:SS.ZZZ", "14:07:09.045"},
        {"z", "45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, value), c.text) << c.pattern;
    // At midnight c leaves the time out, and the 12-hour clock shows hour 0 as 12.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDate(2024, 3, 5)), "12 AM");
}

TEST(SyslibFormat, NowIsToday) {
    // The wide bounds catch a wrong epoch or unit, not a wrong day: a count of seconds since 1970,
    // for example, would pass the upper one.
    double now = NowAsDateTime();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_LT(now, EncodeDate(2200, 1, 1));
}
