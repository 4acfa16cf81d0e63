// Text conversions of the standard library, in plain C++ with the dialect's
// (Delphi's) semantics: number formatting (IntToHex, FloatToStrF, Format), and
// date-time arithmetic and formatting (EncodeDate, FormatDateTime). Plain
// number parsing and FloatToStr are the value type's own (value.h), so that
// StrToInt and an implicit conversion always agree.
//
// Floating-point output first reduces a value to at most 15 significant decimal
// digits and rounds those half away from zero, as the dialect does, so
// Format('%.2f', [2.675]) gives 2.68 where C's printf gives 2.67. Everything here
// is locale-independent: the decimal separator is always '.', whatever the
// process locale, because scripts must behave the same on every machine.
// Texts are UTF-8; the routines only ever split them at ASCII characters.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pascal::fmt {

// A conversion or formatting failure; what() is the text the script sees.
class TConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Numbers to text ---------------------------------------------------------------

// Upper-case hex with at least `digits` digits; a negative value is shown as its
// 32-bit pattern when it fits 32 bits, else as its 64-bit pattern.
std::string IntToHex(int64_t value, int digits);

// The dialect's float formats (FloatToStrF and Format's e, f, g and n).
enum class TFloatFormat { General, Exponent, Fixed, Number };
std::string FormatFloatAs(double value, TFloatFormat format, int precision, int digits);

// FormatFloat(pattern, value): '0' and '#' digit placeholders, '.', ',' for
// thousands, 'E+00' / 'E-0' exponents, quoted text, and up to three sections
// "positive;negative;zero".
std::string FormatFloat(std::string_view pattern, double value);

// Banker's rounding to the nearest integer, as Round; throws on NaN or overflow.
int64_t RoundHalfEven(double value);
// Truncation toward zero, as Trunc; throws on NaN or overflow.
int64_t TruncToInt(double value);

// Format ------------------------------------------------------------------------

// One argument of Format, already reduced to the kinds Format tells apart.
struct TFormatArg {
    enum class TKind { Integer, Float, Text, Other } Kind = TKind::Other;
    int64_t i = 0;
    double d = 0;
    std::string s; // Text; for Integer and Float the value as text, for %s
};

// Format(pattern, args): %[index:][-][width][.precision]type with types
// d u x e f g n s p and %%; '*' takes a width or precision from the arguments.
std::string Format(std::string_view pattern, const std::vector<TFormatArg>& args);

// Date and time -----------------------------------------------------------------

// A date-time is a count of days since 1899-12-30, its fraction the time of day.
struct TDateTimeParts {
    int nYear = 1899, nMonth = 12, nDay = 30;
    int nHour = 0, nMinute = 0, nSecond = 0, nMilli = 0;
    int nDayOfWeek = 7; // 1 = Sunday .. 7 = Saturday
};

bool TryEncodeDate(int year, int month, int day, double& date);
bool TryEncodeTime(int hour, int minute, int second, int milli, double& time);
// Throws "Invalid argument to date encode" / "... time encode" as the dialect does.
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int milli);
// Splits a date-time, rounding to the millisecond; throws when out of range.
TDateTimeParts DecodeDateTime(double value);

// The local date and time now.
double NowAsDateTime();

// FormatDateTime with the dialect's pattern letters (c d dd ddd dddd ddddd dddddd m mm
// mmm mmmm yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm / : 'x' "x").
std::string FormatDateTime(std::string_view pattern, double value);

// The fixed settings the short forms expand to.
inline constexpr const char* kShortDateFormat = "yyyy-mm-dd";
inline constexpr const char* kLongDateFormat = "dddd, mmmm d, yyyy";
inline constexpr const char* kShortTimeFormat = "hh:nn";
inline constexpr const char* kLongTimeFormat = "hh:nn:ss";

} // namespace pascal::fmt
