// TatSystemLibrary: the routine table and the routines (see syslib.h).
//
// Arguments arrive as variants and are converted with the engine's own rules
// (Value::AsInteger, AsString, ...), so a routine accepts what an assignment to
// a typed variable would. Number and date texts come from syslib_format.
#include "syslib.h"

#include "syslib_args.h"
#include "syslib_dates.h"
#include "syslib_format.h"

#include <cmath>
#include <cstdio>

namespace pascal {

namespace {

using VM = TatVirtualMachine;

// Longest text a routine builds on request (StringOfChar, DupeString, IntToHex),
// checked before building it.
constexpr int64_t kMaxBuiltLength = int64_t(kMaxStringLength);

using sys::Arg;
using sys::Fail;
using sys::Has;
using sys::Int;
using sys::Quoted;
using sys::Real;
using sys::Return;
using sys::ReturnUtf8;
using sys::Text;

// A floating-point result, refused when the operation had no finite answer.
void ReturnReal(VM& vm, double d) {
    // Routines can hand over raw results and leave the check to this place: the square root of -1
    // is not a number, and the exponential of 1000 is infinite. Minus infinity, as from the
    // logarithm of 0, is reported as an overflow too.
    if (std::isnan(d)) Fail("Invalid floating point operation");
    if (std::isinf(d)) Fail("Floating point overflow");
    vm.ReturnOutputArg(Value(d));
}

void CheckBuiltLength(int64_t length) {
    // Only the upper end is tested, so a negative length passes. StringOfChar and DupeString raise
    // negative counts to 0 before they call this.
    if (length > kMaxBuiltLength)
        Fail("String too long (" + std::to_string(length) + " characters)");
}

char16_t UpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
char16_t LowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Upper case for the Latin-1, Greek and Cyrillic letters besides ASCII.
char16_t UpperWide(char16_t c) {
    if (c < 0x80) return UpperAscii(c);
    // Small and capital letters lie 0x20 apart in these blocks, so 0xE9 becomes 0xC9. The two
    // exceptions have no capital at that distance: 0xF7 is the division sign, and 0x3C2 is the
    // final sigma.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
        return char16_t(c - 0x20);
    // This Cyrillic row lies 0x50 from its capitals: 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

char16_t LowerWide(char16_t c) {
    if (c < 0x80) return LowerAscii(c);
    // The mirror of UpperWide's ranges. 0xD7 is the multiplication sign, and 0x3A2 is not an
    // assigned letter.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 0x50);
    return c;
}

template <class F> std::u16string MapChars(std::u16string s, F f) {
    // One unit is replaced by one unit, so length and positions stay the same. StringReplace
    // depends on this.
    for (char16_t& c : s)
        c = f(c);
    return s;
}

// Conversions -----------------------------------------------------------------

int64_t ParseInt(std::u16string_view text) {
    int64_t value = 0;
    if (!TryTextToInteger(text, value)) Fail(Quoted(text) + " is not a valid integer value");
    return value;
}

// Turns an unreadable text into a script error. The Def and Try routines call TryTextToDouble
// directly, because for them such a text is an ordinary outcome.
double ParseFloat(std::u16string_view text) {
    double value = 0;
    if (!TryTextToDouble(text, value)) Fail(Quoted(text) + " is not a valid floating point value");
    return value;
}

// Digits straight into UTF-16: IntToStr is on the hot path of string building.
void IntToStr(VM& vm) {
    int64_t n = Int(vm, 0);
    // The longest result, the smallest 64-bit integer, takes 20 characters: a sign and 19 digits.
    char16_t digits[24];
    char16_t* end = digits + 24;
    char16_t* p = end;
    // Negating the smallest 64-bit integer as a signed number would overflow; the unsigned
    // subtraction wraps to its exact magnitude, 2 to the power 63.
    uint64_t magnitude = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    // Digits are written from the buffer's end backwards, lowest first: 305 stores 5, 0, 3.
    // Testing after the first digit makes 0 come out as '0' and not as an empty text.
    do {
        *--p = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (n < 0) *--p = u'-';
    Return(vm, std::u16string_view(p, size_t(end - p)));
}
void StrToInt(VM& vm) {
    vm.ReturnOutputArg(Value(ParseInt(Text(vm, 0))));
}

void StrToIntDef(VM& vm) {
    int64_t value = 0;
    // The default is converted only when the text fails, so an unusable default goes unnoticed as
    // long as the text is valid.
    vm.ReturnOutputArg(TryTextToInteger(Text(vm, 0), value) ? Value(value) : Value(Int(vm, 1)));
}

// TryStrToInt(text, var value): the value is written only when the text is valid.
void TryStrToInt(VM& vm) {
    int64_t value = 0;
    bool ok = TryTextToInteger(Text(vm, 0), value);
    // SetInputArg refuses an argument that is not a reference, so the routine's table row has to
    // list position 1 in VarArgs. The same holds for each routine here that writes to an argument.
    if (ok) vm.SetInputArg(1, Value(value));
    vm.ReturnOutputArg(Value(ok));
}

void IntToHex(VM& vm) {
    int64_t digits = Int(vm, 1);
    // Tested on the full 64-bit value, ahead of the cast to int.
    CheckBuiltLength(digits);
    ReturnUtf8(vm, fmt::IntToHex(Int(vm, 0), int(digits)));
}

void FloatToStr(VM& vm) {
    ReturnUtf8(vm, FloatToText(Real(vm, 0)));
}
void StrToFloat(VM& vm) {
    vm.ReturnOutputArg(Value(ParseFloat(Text(vm, 0))));
}

void StrToFloatDef(VM& vm) {
    double value = 0;
    vm.ReturnOutputArg(TryTextToDouble(Text(vm, 0), value) ? Value(value) : Value(Real(vm, 1)));
}

void TryStrToFloat(VM& vm) {
    double value = 0;
    bool ok = TryTextToDouble(Text(vm, 0), value);
    if (ok) vm.SetInputArg(1, Value(value));
    vm.ReturnOutputArg(Value(ok));
}

// FloatToStrF(value, format, precision, digits) with the ff* constants.
void FloatToStrF(VM& vm) {
    // The order has to match the values of ffGeneral, ffExponent, ffFixed and ffNumber in
    // g_SysConsts, since the script's number is used directly as the index.
    static const fmt::TFloatFormat formats[] = {
        fmt::TFloatFormat::General, fmt::TFloatFormat::Exponent, fmt::TFloatFormat::Fixed,
        fmt::TFloatFormat::Number};
    int64_t format = Int(vm, 1);
    if (format < 0 || format > 3) Fail("Invalid float format " + std::to_string(format));
    // Digits and precision outside their ranges are pulled in without an error: -2 digits become
    // 0, and a precision of 30 becomes 18. Only an unknown format fails.
    int64_t digits = std::clamp<int64_t>(Int(vm, 3), 0, 18);
    int64_t precision = std::clamp<int64_t>(Int(vm, 2), 1, 18);
    ReturnUtf8(vm, fmt::FormatFloatAs(Real(vm, 0), formats[format], int(precision), int(digits)));
}

void FormatFloat(VM& vm) {
    ReturnUtf8(vm, fmt::FormatFloat(vm.GetInputArgAsString(0), Real(vm, 1)));
}

void BoolToStr(VM& vm) {
    bool value = Arg(vm, 0).AsBoolean();
    // Without the second argument the numeric form is used, so BoolToStr(True) gives '-1'.
    bool words = Has(vm, 1) && Arg(vm, 1).AsBoolean();
    ReturnUtf8(vm, words ? (value ? "True" : "False") : (value ? "-1" : "0"));
}

// One Format argument as the formatter tells kinds apart.
fmt::TFormatArg ToFormatArg(const Value& v) {
    using K = fmt::TFormatArg::TKind;
    fmt::TFormatArg arg;
    // Date-times are passed on as floats. Null, arrays and references leave early with only the
    // defaults of TFormatArg, while kinds without a case of their own, strings among them, become
    // text.
    switch (v.kind()) {
    case ValueKind::Integer:
        arg.Kind = K::Integer;
        arg.i = v.rawInt();
        break;
    case ValueKind::Double:
    case ValueKind::DateTime:
        arg.Kind = K::Float;
        arg.d = v.rawDouble();
        break;
    case ValueKind::Null:
    case ValueKind::Array:
    case ValueKind::Ref:
        return arg;
    default:
        arg.Kind = K::Text;
        break;
    }
    // Numbers get their text form as well, next to i or d.
    arg.s = v.AsUtf8();
    return arg;
}

// Format(pattern, [args]); a single non-array value counts as a one-element list.
void Format(VM& vm) {
    std::vector<fmt::TFormatArg> args;
    // With no second argument the list stays empty, and the pattern is formatted on its own.
    if (Has(vm, 1)) {
        const Value& list = Arg(vm, 1);
        if (list.isArray()) {
            for (const Value& item : list.Items())
                args.push_back(ToFormatArg(item));
        } else {
            args.push_back(ToFormatArg(list));
        }
    }
    ReturnUtf8(vm, fmt::Format(vm.GetInputArgAsString(0), args));
}

// Strings -----------------------------------------------------------------------

// Copy(s, index[, count]): index below 1 counts from 1; a count past the end stops there.
void Copy(VM& vm) {
    std::u16string s = Text(vm, 0);
    // Turns the 1-based index into an offset from 0. Copy('hello', -3, 2) starts at offset 0 and
    // gives 'he'.
    int64_t index = std::max<int64_t>(Int(vm, 1), 1) - 1;
    int64_t count = Has(vm, 2) ? Int(vm, 2) : INT64_MAX;
    int64_t length = int64_t(s.size());
    // Has to come before substr, which throws when the start lies beyond the end. It also covers
    // the empty string.
    if (index >= length || count <= 0) return Return(vm, u"");
    // Comparing with what is left avoids adding index and count, which would overflow for the
    // INT64_MAX that stands for a missing count. Copy('hello', 4, 10) has index 3 and 2 characters
    // left, so it gives 'lo'.
    count = std::min(count, length - index);
    Return(vm, std::u16string_view(s).substr(size_t(index), size_t(count)));
}

// Pos(sub, s[, offset]): 1-based position of the first match at or after offset, or 0.
void Pos(VM& vm) {
    std::u16string sub = Text(vm, 0), s = Text(vm, 1);
    int64_t offset = Has(vm, 2) ? Int(vm, 2) : 1;
    // An empty search text counts as not found. An empty s also ends here, because the default
    // offset of 1 is already beyond its length.
    if (sub.empty() || offset < 1 || offset > int64_t(s.size())) {
        vm.ReturnOutputArg(Value(0));
        return;
    }
    // Both directions shift by one: Pos('b', 'abcb', 3) searches from offset 2, finds offset 3 and
    // returns 4.
    size_t at = s.find(sub, size_t(offset - 1));
    vm.ReturnOutputArg(Value(at == std::u16string::npos ? int64_t(0) : int64_t(at) + 1));
}

void UpperCase(VM& vm) {
    Return(vm, MapChars(Text(vm, 0), UpperAscii));
}
void LowerCase(VM& vm) {
    Return(vm, MapChars(Text(vm, 0), LowerAscii));
}
void AnsiUpperCase(VM& vm) {
    // Differs from UpperCase only in the mapping: an accented Latin-1 letter, which UpperCase
    // leaves alone, is raised here.
    Return(vm, MapChars(Text(vm, 0), UpperWide));
}
void AnsiLowerCase(VM& vm) {
    Return(vm, MapChars(Text(vm, 0), LowerWide));
}

// The dialect trims every control character and blank (codes up to 32).
std::u16string_view TrimSides(std::u16string_view s, bool left, bool right) {
    // Only the view shrinks and nothing is copied, so the text behind it has to outlive the
    // result. The callers pass a temporary, which lives until their Return call has finished.
    while (left && !s.empty() && s.front() <= u' ')
        s.remove_prefix(1);
    while (right && !s.empty() && s.back() <= u' ')
        s.remove_suffix(1);
    return s;
}

void Trim(VM& vm) {
    Return(vm, TrimSides(Text(vm, 0), true, true));
}
void TrimLeft(VM& vm) {
    Return(vm, TrimSides(Text(vm, 0), true, false));
}
void TrimRight(VM& vm) {
    Return(vm, TrimSides(Text(vm, 0), false, true));
}

// A character argument: a one-character text or a character code.
char16_t CharArg(const VM& vm, int i) {
    const Value& v = Arg(vm, i);
    // A text stands for its character and not for a number: '7' gives code 55, while the integer 7
    // gives code 7. Empty and longer texts fail, as does a character that needs two UTF-16 units.
    if (v.isString()) {
        if (v.rawString().size() != 1) Fail(Quoted(v.rawString()) + " is not a single character");
        return v.rawString()[0];
    }
    int64_t code = v.AsInteger();
    if (code < 0 || code > 0xFFFF)
        Fail("Character code out of range (" + std::to_string(code) + ")");
    return char16_t(code);
}

void StringOfChar(VM& vm) {
    char16_t c = CharArg(vm, 0);
    // A negative count gives an empty string; cast to size_t directly, it would become an enormous
    // length.
    int64_t count = std::max<int64_t>(Int(vm, 1), 0);
    CheckBuiltLength(count);
    Return(vm, std::u16string(size_t(count), c));
}

void DupeString(VM& vm) {
    std::u16string s = Text(vm, 0);
    int64_t count = std::max<int64_t>(Int(vm, 1), 0);
    // A count above the limit is reported as it is, because multiplying it by the length could
    // overflow. Otherwise the product is tested: 'ab' three times checks 6.
    if (!s.empty()) CheckBuiltLength(count > kMaxBuiltLength ? count : count * int64_t(s.size()));
    std::u16string out;
    out.reserve(s.size() * size_t(count));
    for (int64_t n = 0; n < count; ++n)
        out += s;
    Return(vm, out);
}

void LeftStr(VM& vm) {
    std::u16string s = Text(vm, 0);
    // A count beyond the end gives the whole text, and a negative one gives an empty text.
    Return(vm, std::u16string_view(s).substr(
                   0, size_t(std::clamp<int64_t>(Int(vm, 1), 0, int64_t(s.size())))));
}

void RightStr(VM& vm) {
    std::u16string s = Text(vm, 0);
    size_t count = size_t(std::clamp<int64_t>(Int(vm, 1), 0, int64_t(s.size())));
    // The count cannot exceed the size after the clamp, so the subtraction does not wrap.
    // RightStr('abcd', 3) starts at offset 1 and gives 'bcd'.
    Return(vm, std::u16string_view(s).substr(s.size() - count));
}

void ReverseString(VM& vm) {
    std::u16string s = Text(vm, 0);
    Return(vm, std::u16string(s.rbegin(), s.rend()));
}

void QuotedStr(VM& vm) {
    std::u16string out = u"'";
    for (char16_t c : Text(vm, 0)) {
        out.push_back(c);
        // A quote inside the text is written twice, so it's becomes 'it''s'.
        if (c == u'\'') out.push_back(c);
    }
    Return(vm, out + u"'");
}

// The dialect's comparison result: the difference of the first differing
// characters, else of the lengths.
int64_t Compare(std::u16string_view a, std::u16string_view b, char16_t (*fold)(char16_t)) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Widened to signed 64 bits before subtracting, so a smaller first character gives a
        // negative result: 'abc' against 'abd' is 99 - 100 = -1.
        int64_t d = int64_t(fold(a[i])) - int64_t(fold(b[i]));
        if (d) return d;
    }
    // Reached when the shorter text is the start of the longer one: 'ab' against 'abcd' gives -2,
    // and equal texts give 0.
    return int64_t(a.size()) - int64_t(b.size());
}

// The identity fold, which makes CompareStr sensitive to case. It puts 'a' after 'B' (97 - 66 =
// 31), where CompareText compares 65 with 66 and gives -1.
char16_t SameChar(char16_t c) {
    return c;
}

void CompareStr(VM& vm) {
    vm.ReturnOutputArg(Value(Compare(Text(vm, 0), Text(vm, 1), SameChar)));
}
void CompareText(VM& vm) {
    // Folds ASCII letters only, so accented letters in different case count as different, here and
    // in SameText.
    vm.ReturnOutputArg(Value(Compare(Text(vm, 0), Text(vm, 1), UpperAscii)));
}
void SameText(VM& vm) {
    vm.ReturnOutputArg(Value(Compare(Text(vm, 0), Text(vm, 1), UpperAscii) == 0));
}

// The flags are separate bits so that they can be combined; scripts get the same values through
// g_SysConsts.
constexpr int64_t rfReplaceAll = 1;
constexpr int64_t rfIgnoreCase = 2;

// StringReplace flags: a set constructor ([rfReplaceAll]) or an integer of bits.
int64_t ReplaceFlags(const Value& v) {
    if (!v.isArray()) return v.AsInteger();
    int64_t flags = 0;
    // Joining with OR makes repeated flags harmless. [rfReplaceAll, rfIgnoreCase] gives 3, and an
    // empty set gives 0.
    for (const Value& item : v.Items())
        flags |= item.AsInteger();
    return flags;
}

void StringReplace(VM& vm) {
    std::u16string s = Text(vm, 0), from = Text(vm, 1), to = Text(vm, 2);
    int64_t flags = Has(vm, 3) ? ReplaceFlags(Arg(vm, 3)) : 0;
    // An empty search text would match at each start without moving forward, so replacing all
    // would never end.
    if (from.empty()) return Return(vm, s);
    std::u16string haystack = s, needle = from;
    // The search runs on folded copies while the output is taken from s. Folding keeps each
    // position, so an offset found in haystack is valid in s.
    if (flags & rfIgnoreCase) {
        haystack = MapChars(haystack, UpperWide);
        needle = MapChars(needle, UpperWide);
    }
    std::u16string out;
    size_t start = 0;
    for (;;) {
        size_t at = haystack.find(needle, start);
        if (at == std::u16string::npos) break;
        out.append(s, start, at - start).append(to);
        // Continues behind the match in the source, so inserted text is not searched again and
        // replacing 'a' with 'aa' ends. Turning 'an' into 'x' in 'banana' gives 'bxxa' with
        // rfReplaceAll and 'bxana' without.
        start = at + needle.size();
        if (!(flags & rfReplaceAll)) break;
    }
    // Adds what follows the last match. Without a match start is still 0, and this is the whole
    // text.
    Return(vm, out.append(s, start));
}

// Succ and Pred step integers, and characters to the next or previous code.
void Step(VM& vm, int delta) {
    const Value& v = Arg(vm, 0);
    // The stored kind decides: the text '5' steps to the text '6', and a text longer than one
    // character fails in CharArg.
    if (v.isString()) {
        int64_t code = int64_t(CharArg(vm, 0)) + delta;
        if (code < 0 || code > 0xFFFF)
            Fail("Character code out of range (" + std::to_string(code) + ")");
        return Return(vm, std::u16string(1, char16_t(code)));
    }
    // Goes through the engine's addition rather than a plain C++ sum, so a step past the integer
    // range is handled there and not by undefined signed overflow.
    vm.ReturnOutputArg(OpAdd(Value(v.AsInteger()), Value(delta)));
}

void Succ(VM& vm) {
    Step(vm, 1);
}
void Pred(VM& vm) {
    Step(vm, -1);
}

// Arithmetic ------------------------------------------------------------------

// Integers stay integers where the dialect keeps them so.
bool IntegerArg(const VM& vm, int i) {
    // Tests the stored kind, not whether the value could be converted. The text '5' therefore
    // takes the real-number path in Abs, Sqr, Min and Max.
    return Arg(vm, i).isInteger();
}

void Abs(VM& vm) {
    if (IntegerArg(vm, 0)) {
        int64_t i = Arg(vm, 0).rawInt();
        // The smallest 64-bit integer has no positive counterpart, so negating it would overflow.
        if (i == INT64_MIN) Fail("Integer overflow");
        return vm.ReturnOutputArg(Value(i < 0 ? -i : i));
    }
    ReturnReal(vm, std::fabs(Real(vm, 0)));
}

void Sqr(VM& vm) {
    if (IntegerArg(vm, 0)) return vm.ReturnOutputArg(OpMultiply(Arg(vm, 0), Arg(vm, 0)));
    double d = Real(vm, 0);
    ReturnReal(vm, d * d);
}

// A routine of one real argument with a real result (Sqrt, Sin, ...).
template <double (*F)(double)> void RealFunction(VM& vm) {
    // F is a template argument, so each instance is a plain function that fits the Proc field of
    // the table. The lambdas there choose the double version of the overloaded math functions.
    ReturnReal(vm, F(Real(vm, 0)));
}

void Power(VM& vm) {
    // A negative base with a fractional exponent has no real result and fails in ReturnReal.
    ReturnReal(vm, std::pow(Real(vm, 0), Real(vm, 1)));
}
void Pi(VM& vm) {
    vm.ReturnOutputArg(Value(3.141592653589793));
}

void Round(VM& vm) {
    vm.ReturnOutputArg(Value(fmt::RoundHalfEven(Real(vm, 0))));
}
void Trunc(VM& vm) {
    vm.ReturnOutputArg(Value(fmt::TruncToInt(Real(vm, 0))));
}
void Ceil(VM& vm) {
    // std::ceil still gives a double, and TruncToInt turns it into an integer. Ceil of -1.5 is -1,
    // while Floor gives -2.
    vm.ReturnOutputArg(Value(fmt::TruncToInt(std::ceil(Real(vm, 0)))));
}
void Floor(VM& vm) {
    vm.ReturnOutputArg(Value(fmt::TruncToInt(std::floor(Real(vm, 0)))));
}
// Shares its name with sys::Int(vm, i), which reads an argument; the number of parameters tells
// them apart. The result stays a real and is cut towards zero: -3.7 gives -3.0.
void Int(VM& vm) {
    ReturnReal(vm, std::trunc(Real(vm, 0)));
}

void Frac(VM& vm) {
    double d = Real(vm, 0);
    // The fraction keeps the sign of the number: -3.25 gives -0.25.
    ReturnReal(vm, d - std::trunc(d));
}

void Odd(VM& vm) {
    // Testing the lowest bit also works for negative numbers, where the remainder of -3 by 2 would
    // be -1 and not 1.
    vm.ReturnOutputArg(Value((Int(vm, 0) & 1) != 0));
}

// Min and Max give an integer for two integers, else a real.
void MinMax(VM& vm, bool wantMax) {
    if (IntegerArg(vm, 0) && IntegerArg(vm, 1)) {
        int64_t a = Arg(vm, 0).rawInt(), b = Arg(vm, 1).rawInt();
        return vm.ReturnOutputArg(Value(wantMax ? std::max(a, b) : std::min(a, b)));
    }
    // One argument of another kind makes the result a real: Max(2, 1.5) gives 2.0.
    double a = Real(vm, 0), b = Real(vm, 1);
    vm.ReturnOutputArg(Value(wantMax ? std::max(a, b) : std::min(a, b)));
}

void Min(VM& vm) {
    MinMax(vm, false);
}
void Max(VM& vm) {
    MinMax(vm, true);
}

// Random gives a real in [0, 1); Random(n) an integer in [0, n), 0 when n <= 0.
void Random(VM& vm) {
    auto& generator = vm.Scripter().RandomGenerator();
    if (!Has(vm, 0)) {
        return vm.ReturnOutputArg(Value(std::uniform_real_distribution<double>(0, 1)(generator)));
    }
    int64_t range = Int(vm, 0);
    // The distribution needs a lower bound no greater than its upper one, which range - 1 would
    // break here.
    if (range <= 0) return vm.ReturnOutputArg(Value(0));
    vm.ReturnOutputArg(Value(std::uniform_int_distribution<int64_t>(0, range - 1)(generator)));
}

// RandomRange(a, b): an integer from the lower bound up to, not including, the upper.
void RandomRange(VM& vm) {
    int64_t a = Int(vm, 0), b = Int(vm, 1);
    // Equal bounds leave no integer below the upper one, so the bound itself is returned before
    // the distribution gets an inverted range.
    if (a == b) return vm.ReturnOutputArg(Value(a));
    // The bounds may come in either order: RandomRange(5, 2) draws from 2, 3 and 4, because the
    // distribution includes its upper end.
    int64_t low = std::min(a, b), high = std::max(a, b);
    auto& generator = vm.Scripter().RandomGenerator();
    vm.ReturnOutputArg(Value(std::uniform_int_distribution<int64_t>(low, high - 1)(generator)));
}

void Randomize(VM& vm) {
    // Replaces the state of the generator that the scripter seeded when it was constructed; Random
    // and RandomRange both draw from it.
    vm.Scripter().RandomGenerator().seed(std::random_device{}());
}

// Variants --------------------------------------------------------------------

// VarArrayCreate([lo1, hi1, lo2, hi2, ...], varType). Elements start unassigned
// whatever the element type: they read as 0 or '' until written.
void VarArrayCreate(VM& vm) {
    const Value& bounds = Arg(vm, 0);
    if (!bounds.isArray() || bounds.DimCount() != 1)
        Fail("VarArrayCreate needs its bounds as an array [low, high, ...]");
    std::span<const Value> items = bounds.Items();
    // The pairs are checked before the loop, which reads items[n + 1] without a test of its own.
    if (items.empty() || items.size() % 2 != 0 || items.size() > 2 * 64)
        Fail("VarArrayCreate needs a low and a high bound for each of 1 to 64 dimensions");
    Int(vm, 1); // the element type must at least be a number
    std::vector<ArrayBound> dims;
    for (size_t n = 0; n < items.size(); n += 2) {
        int64_t low = items[n].AsInteger(), high = items[n + 1].AsInteger();
        int64_t count = 0;
        // Of the bounds [0, 2, 1, 3], the first pair gives low 0 and count 3, the second low 1 and
        // count 3. The pair [0, -1] gives count 0, and [0, -2] fails.
        if (high >= low) {
            // The distance is taken unsigned, because between far apart bounds it can exceed a
            // signed 64-bit integer. The test after it leaves room for the + 1.
            uint64_t span = uint64_t(high) - uint64_t(low);
            if (span >= uint64_t(INT64_MAX)) Fail("Out of memory");
            count = int64_t(span) + 1;
        } else if (high != low - 1) { // [low, low - 1] is an empty dimension
            Fail("Invalid variant array bounds [" + std::to_string(low) + ", " +
                 std::to_string(high) + "]");
        }
        dims.push_back({low, count});
    }
    vm.ReturnOutputArg(Value::Array(dims));
}

void VarArrayOf(VM& vm) {
    std::vector<Value> items;
    // The row is variadic, so the list is as long as the call made it, and a call without
    // arguments passes on an empty one.
    for (int i = 0; i < vm.InputArgCount(); ++i)
        items.push_back(Arg(vm, i));
    vm.ReturnOutputArg(Value::ArrayOf(std::move(items)));
}

int DimArg(const VM& vm, int i) {
    // Casting straight to int could turn a huge number into a valid dimension: 2 to the power 32
    // plus 1 would become 1. The clamp keeps such values outside 1 to 64, the range VarArrayCreate
    // allows.
    return Has(vm, i) ? int(std::clamp<int64_t>(Int(vm, i), -1, 65)) : 1;
}

void VarArrayHighBound(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).Bound(DimArg(vm, 1)).high()));
}
void VarArrayLowBound(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).Bound(DimArg(vm, 1)).low));
}
void VarArrayDimCount(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).DimCount()));
}
// VarArrayRedim(var a, high): the last dimension runs to high; elements inside
// both the old and the new bounds keep their values, new ones are unassigned.
void VarArrayRedim(VM& vm) {
    // Read before the variable is emptied, so a bound that cannot be converted leaves the array in
    // place.
    int64_t high = Int(vm, 1);
    Value array = Arg(vm, 0);
    vm.SetInputArg(0, Value()); // the variable lets go, so the array is resized in place
    try {
        array.RedimLast(high);
    } catch (...) {
        // Gives the array back before the error goes on; otherwise a failed resize would leave the
        // script's variable unassigned.
        vm.SetInputArg(0, std::move(array));
        throw;
    }
    vm.SetInputArg(0, std::move(array));
}

void VarIsArray(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).isArray()));
}
void VarIsNull(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).isNull()));
}
void VarIsEmpty(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).isEmpty()));
}
void VarIsStr(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).isString()));
}

void VarIsNumeric(VM& vm) {
    const Value& v = Arg(vm, 0);
    // Looks at the stored kind only: the text '12' is not numeric, while a Boolean is.
    vm.ReturnOutputArg(Value(v.isInteger() || v.isDouble() || v.isBoolean()));
}

void VarType(VM& vm) {
    vm.ReturnOutputArg(Value(Arg(vm, 0).VarTypeCode()));
}

void VarToStr(VM& vm) {
    const Value& v = Arg(vm, 0);
    // Null is answered here with an empty text and does not reach AsString.
    if (v.isNull()) return Return(vm, u"");
    Return(vm, v.AsString());
}

// Messages --------------------------------------------------------------------

void ShowMessage(VM& vm) {
    std::string text = vm.GetInputArgAsString(0);
    const auto& sink = vm.Scripter().OnLog;
    // The handler is called in the middle of a run, so calls from it to Compile, Clear or
    // ExecuteSubroutine on the same scripter are refused. Without a handler the text goes to
    // stderr.
    if (sink) {
        sink(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// A headless engine has no speaker: the terminal's bell stands in.
void Beep(VM&) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

// The tables --------------------------------------------------------------------

struct TSysRoutine {
    const char* sName;
    int nArgs;     // all parameters; kVariadicArgs for any number
    int nOptional; // trailing parameters a script may leave out
    TatDataType Result;
    // A plain function pointer, converted to a TatHostProc when Init registers the row.
    void (*Proc)(VM&);
    // Counted from 0. The empty default lets rows without var parameters leave the field out.
    std::vector<int> VarArgs = {}; // positions of var parameters
};

// The counts in a row have to agree with the positions its routine reads, and optional ones need a
// Has test there. Rows may share a routine: PosEx is Pos, and AnsiPos is Pos without the offset.
// Results whose kind depends on the arguments, as in Abs, Min or Random, are declared tkVariant.
const TSysRoutine g_SysRoutines[] = {
    // Conversions
    {"IntToStr", 1, 0, tkString, IntToStr},
    {"StrToInt", 1, 0, tkInteger, StrToInt},
    {"StrToIntDef", 2, 0, tkInteger, StrToIntDef},
    {"TryStrToInt", 2, 0, tkBoolean, TryStrToInt, {1}},
    {"StrToInt64", 1, 0, tkInteger, StrToInt},
    {"StrToInt64Def", 2, 0, tkInteger, StrToIntDef},
    {"IntToHex", 2, 0, tkString, IntToHex},
    {"FloatToStr", 1, 0, tkString, FloatToStr},
    {"StrToFloat", 1, 0, tkFloat, StrToFloat},
    {"StrToFloatDef", 2, 0, tkFloat, StrToFloatDef},
    {"TryStrToFloat", 2, 0, tkBoolean, TryStrToFloat, {1}},
    {"FloatToStrF", 4, 0, tkString, FloatToStrF},
    {"FormatFloat", 2, 0, tkString, FormatFloat},
    {"BoolToStr", 2, 1, tkString, BoolToStr},
    {"Format", 2, 1, tkString, Format},
    // Strings
    {"Copy", 3, 1, tkString, Copy},
    {"Pos", 3, 1, tkInteger, Pos},
    {"PosEx", 3, 1, tkInteger, Pos},
    {"AnsiPos", 2, 0, tkInteger, Pos},
    {"UpperCase", 1, 0, tkString, UpperCase},
    {"LowerCase", 1, 0, tkString, LowerCase},
    {"AnsiUpperCase", 1, 0, tkString, AnsiUpperCase},
    {"AnsiLowerCase", 1, 0, tkString, AnsiLowerCase},
    {"Trim", 1, 0, tkString, Trim},
    {"TrimLeft", 1, 0, tkString, TrimLeft},
    {"TrimRight", 1, 0, tkString, TrimRight},
    {"StringOfChar", 2, 0, tkString, StringOfChar},
    {"DupeString", 2, 0, tkString, DupeString},
    {"LeftStr", 2, 0, tkString, LeftStr},
    {"RightStr", 2, 0, tkString, RightStr},
    {"ReverseString", 1, 0, tkString, ReverseString},
    {"QuotedStr", 1, 0, tkString, QuotedStr},
    {"CompareStr", 2, 0, tkInteger, CompareStr},
    {"CompareText", 2, 0, tkInteger, CompareText},
    {"SameText", 2, 0, tkBoolean, SameText},
    {"StringReplace", 4, 1, tkString, StringReplace},
    {"Succ", 1, 0, tkVariant, Succ},
    {"Pred", 1, 0, tkVariant, Pred},
    // Arithmetic
    {"Abs", 1, 0, tkVariant, Abs},
    {"Sqr", 1, 0, tkVariant, Sqr},
    {"Sqrt", 1, 0, tkFloat, RealFunction<+[](double x) { return std::sqrt(x); }>},
    {"Exp", 1, 0, tkFloat, RealFunction<+[](double x) { return std::exp(x); }>},
    {"Ln", 1, 0, tkFloat, RealFunction<+[](double x) { return std::log(x); }>},
    {"Log10", 1, 0, tkFloat, RealFunction<+[](double x) { return std::log10(x); }>},
    {"Sin", 1, 0, tkFloat, RealFunction<+[](double x) { return std::sin(x); }>},
    {"Cos", 1, 0, tkFloat, RealFunction<+[](double x) { return std::cos(x); }>},
    {"Tan", 1, 0, tkFloat, RealFunction<+[](double x) { return std::tan(x); }>},
    {"ArcTan", 1, 0, tkFloat, RealFunction<+[](double x) { return std::atan(x); }>},
    {"Power", 2, 0, tkFloat, Power},
    {"Pi", 0, 0, tkFloat, Pi},
    {"Round", 1, 0, tkInteger, Round},
    {"Trunc", 1, 0, tkInteger, Trunc},
    {"Ceil", 1, 0, tkInteger, Ceil},
    {"Floor", 1, 0, tkInteger, Floor},
    {"Int", 1, 0, tkFloat, Int},
    {"Frac", 1, 0, tkFloat, Frac},
    {"Odd", 1, 0, tkBoolean, Odd},
    {"Min", 2, 0, tkVariant, Min},
    {"Max", 2, 0, tkVariant, Max},
    {"Random", 1, 1, tkVariant, Random},
    {"RandomRange", 2, 0, tkInteger, RandomRange},
    {"Randomize", 0, 0, tkNone, Randomize},
    // Date and time
    {"Now", 0, 0, tkDateTime, sys::Now},
    {"Date", 0, 0, tkDateTime, sys::Date},
    {"Time", 0, 0, tkDateTime, sys::Time},
    {"FormatDateTime", 2, 0, tkString, sys::FormatDateTime},
    {"DateToStr", 1, 0, tkString, sys::DateToStr},
    {"TimeToStr", 1, 0, tkString, sys::TimeToStr},
    {"DateTimeToStr", 1, 0, tkString, sys::DateTimeToStr},
    {"StrToDate", 1, 0, tkDateTime, sys::StrToDate},
    {"StrToTime", 1, 0, tkDateTime, sys::StrToTime},
    {"StrToDateTime", 1, 0, tkDateTime, sys::StrToDateTime},
    {"TryStrToDate", 2, 0, tkBoolean, sys::TryStrToDate, {1}},
    {"TryStrToTime", 2, 0, tkBoolean, sys::TryStrToTime, {1}},
    {"TryStrToDateTime", 2, 0, tkBoolean, sys::TryStrToDateTime, {1}},
    {"EncodeDate", 3, 0, tkDateTime, sys::EncodeDate},
    {"EncodeTime", 4, 0, tkDateTime, sys::EncodeTime},
    {"DecodeDate", 4, 0, tkNone, sys::DecodeDate, {1, 2, 3}},
    {"DecodeTime", 5, 0, tkNone, sys::DecodeTime, {1, 2, 3, 4}},
    {"DecodeDateTime", 8, 0, tkNone, sys::DecodeDateTime, {1, 2, 3, 4, 5, 6, 7}},
    {"DateOf", 1, 0, tkDateTime, sys::DateOf},
    {"TimeOf", 1, 0, tkDateTime, sys::TimeOf},
    {"DayOfWeek", 1, 0, tkInteger, sys::DayOfWeek},
    {"YearOf", 1, 0, tkInteger, sys::YearOf},
    {"MonthOf", 1, 0, tkInteger, sys::MonthOf},
    {"DayOf", 1, 0, tkInteger, sys::DayOf},
    {"HourOf", 1, 0, tkInteger, sys::HourOf},
    {"MinuteOf", 1, 0, tkInteger, sys::MinuteOf},
    {"SecondOf", 1, 0, tkInteger, sys::SecondOf},
    {"MilliSecondOf", 1, 0, tkInteger, sys::MilliSecondOf},
    {"IncYear", 2, 1, tkDateTime, sys::IncYear},
    {"IncMonth", 2, 1, tkDateTime, sys::IncMonth},
    {"IncWeek", 2, 1, tkDateTime, sys::IncWeek},
    {"IncDay", 2, 1, tkDateTime, sys::IncDay},
    {"IncHour", 2, 1, tkDateTime, sys::IncHour},
    {"IncMinute", 2, 1, tkDateTime, sys::IncMinute},
    {"IncSecond", 2, 1, tkDateTime, sys::IncSecond},
    {"IncMilliSecond", 2, 1, tkDateTime, sys::IncMilliSecond},
    {"DaysBetween", 2, 0, tkInteger, sys::DaysBetween},
    {"HoursBetween", 2, 0, tkInteger, sys::HoursBetween},
    {"MinutesBetween", 2, 0, tkInteger, sys::MinutesBetween},
    {"SecondsBetween", 2, 0, tkInteger, sys::SecondsBetween},
    {"MilliSecondsBetween", 2, 0, tkInteger, sys::MilliSecondsBetween},
    // Variants
    {"VarArrayCreate", 2, 0, tkVariant, VarArrayCreate},
    {"VarArrayOf", kVariadicArgs, 0, tkVariant, VarArrayOf},
    {"VarArrayHighBound", 2, 0, tkInteger, VarArrayHighBound},
    {"VarArrayLowBound", 2, 0, tkInteger, VarArrayLowBound},
    {"VarArrayDimCount", 1, 0, tkInteger, VarArrayDimCount},
    {"VarArrayRedim", 2, 0, tkNone, VarArrayRedim, {0}},
    {"VarIsArray", 1, 0, tkBoolean, VarIsArray},
    {"VarIsNull", 1, 0, tkBoolean, VarIsNull},
    {"VarIsEmpty", 1, 0, tkBoolean, VarIsEmpty},
    {"VarIsStr", 1, 0, tkBoolean, VarIsStr},
    {"VarIsNumeric", 1, 0, tkBoolean, VarIsNumeric},
    {"VarType", 1, 0, tkInteger, VarType},
    {"VarToStr", 1, 0, tkString, VarToStr},
    // Messages
    {"ShowMessage", 1, 0, tkNone, ShowMessage},
    {"Beep", 0, 0, tkNone, Beep},
};

// Holds integers only; Init wraps each one in a Value.
struct TSysConst {
    const char* sName;
    int64_t nValue;
};

// The language itself knows the var* type codes, Null, Unassigned and MaxInt.
const TSysConst g_SysConsts[] = {
    {"ffGeneral", 0},
    {"ffExponent", 1},
    {"ffFixed", 2},
    {"ffNumber", 3},
    {"rfReplaceAll", rfReplaceAll},
    {"rfIgnoreCase", rfIgnoreCase},
};

} // namespace

void TatSystemLibrary::Init(TatCustomScripter& scripter) const {
    // Registration goes through the public Define methods, so it is refused while a script runs.
    // Adding the library twice replaces its entries in place, and a host method defined afterwards
    // under one of these names takes over.
    for (const TSysRoutine& r : g_SysRoutines)
        scripter.DefineMethod(r.sName, r.nArgs, r.nOptional, r.Result, r.Proc, r.VarArgs);
    for (const TSysConst& c : g_SysConsts)
        scripter.DefineConst(c.sName, Value(c.nValue));
}

std::vector<std::string> TatSystemLibrary::RoutineNames() {
    std::vector<std::string> names;
    // Names come in table order and in the table's spelling, aliases included and constants left
    // out. No scripter is needed, since only the static table is read.
    for (const TSysRoutine& r : g_SysRoutines)
        names.emplace_back(r.sName);
    return names;
}

} // namespace pascal
