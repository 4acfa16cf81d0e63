/*
 * Turns numbers and date-times into text, and doubles into checked 64-bit integers. Finite
 * floating-point values are first broken into at most 15 decimal digits by ToDecimal, rounded as
 * text by RoundDigits and only then laid out, either in a fixed style or by a picture pattern.
 * Format parses its pattern with a TFormatter that lives for one call and hands each argument to
 * those same number routines. Date-times go through DecodeDateTime into calendar parts, which
 * AppendDateTime writes out letter by letter. Values or patterns that cannot be handled raise
 * TConvertError.
 */
#include "syslib_format.h"
#include "host_os.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pascal::fmt {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

// Numbers to text ---------------------------------------------------------------

std::string IntToHex(int64_t value, int digits) {
    // A negative value that fits 32 bits is shown in its 32-bit form: -1 gives FFFFFFFF, while
    // -2147483649 gives all 16 digits.
    uint64_t bits = uint64_t(value);
    if (value < 0 && value >= INT32_MIN) bits = uint32_t(int32_t(value));
    // A 64-bit value needs at most 16 hex digits. std::to_chars writes no terminator, so the text
    // is built from the returned end.
    char buffer[17];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
    std::string text(buffer, end);
    for (char& c : text)
        c = UpperAscii(c);
    // A zero or negative digit count adds no padding, and a text longer than asked for is never
    // cut.
    if (digits > int(text.size())) text.insert(0, size_t(digits) - text.size(), '0');
    return text;
}

namespace {

// A finite value as decimal digits: value = 0.sDigits x 10^nExponent. sDigits has
// no trailing zeros; it is empty for zero.
struct TDecimal {
    bool bNegative = false;
    std::string sDigits;
    int nExponent = 0;
};

constexpr int kSignificant = 15;

// Prints the value in scientific form and takes that text apart. 1234.5 prints as
// 1.23450000000000e+03, which gives the digits 12345 and the exponent 4, since 0.12345 x 10^4 is
// 1234.5. The value must be finite, because "inf" and "nan" have no 'e' to find.
TDecimal ToDecimal(double value) {
    TDecimal d;
    d.bNegative = std::signbit(value);
    value = std::fabs(value);
    if (value == 0) return d;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::scientific, kSignificant - 1);
    std::string_view text(buffer, size_t(end - buffer));
    size_t e = text.find('e');
    d.sDigits.push_back(text[0]);
    if (e > 2) d.sDigits.append(text.substr(2, e - 2));
    int exponent = 0;
    std::string_view expText = text.substr(e + 1);
    // std::from_chars does not accept a leading plus sign, so it has to go first.
    if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // The printed form has one digit before the point and TDecimal has none, so the exponent grows
    // by one.
    d.nExponent = exponent + 1;
    while (!d.sDigits.empty() && d.sDigits.back() == '0')
        d.sDigits.pop_back();
    return d;
}

// Keeps the first `count` digits, rounding half away from zero.
void RoundDigits(TDecimal& d, int count) {
    // Works on the decimal digits rather than the binary value, so 2.675 kept to three digits
    // gives 2.68 although the stored double is slightly below 2.675.
    if (count >= int(d.sDigits.size())) return;
    // With a count of 0 the first digit alone decides: 0.6 becomes 1 and 0.4 becomes 0. A negative
    // count means the value lies too far below the last kept place, so it becomes zero.
    bool up = count >= 0 && d.sDigits[size_t(count)] >= '5';
    d.sDigits.resize(size_t(std::max(count, 0)));
    if (up) {
        // The carry runs left through the nines. 9996 kept to three digits turns into 000 and runs
        // off the front, so a 1 is put there and the exponent goes from 4 to 5, giving 10000.
        int i = count - 1;
        while (i >= 0 && d.sDigits[size_t(i)] == '9')
            d.sDigits[size_t(i--)] = '0';
        if (i >= 0) {
            ++d.sDigits[size_t(i)];
        } else {
            d.sDigits.insert(0, 1, '1');
            ++d.nExponent;
        }
    }
    while (!d.sDigits.empty() && d.sDigits.back() == '0')
        d.sDigits.pop_back();
    // Restores the form of zero, empty digits with exponent 0, which the layout routines test for.
    if (d.sDigits.empty()) d.nExponent = 0;
}

// Positions outside the stored digits read as '0'. This supplies both the trailing zeros that were
// stripped and, through negative indexes, the zeros right after the point in small numbers.
char DigitAt(const TDecimal& d, int index) {
    return (index >= 0 && index < int(d.sDigits.size())) ? d.sDigits[size_t(index)] : '0';
}

// Zero never gets a minus, so neither -0.0 nor a small negative that was rounded away prints as
// "-0".
std::string SignOf(const TDecimal& d) {
    return d.bNegative && !d.sDigits.empty() ? "-" : "";
}

std::string ExponentText(int exponent, bool plusSign, int minDigits) {
    std::string digits = std::to_string(std::abs(exponent));
    if (int(digits.size()) < minDigits) digits.insert(0, size_t(minDigits) - digits.size(), '0');
    if (exponent < 0) return "-" + digits;
    return plusSign ? "+" + digits : digits;
}

std::string ScientificText(const TDecimal& d, int mantissaDigits, bool plusSign, int minExpDigits) {
    std::string text = SignOf(d);
    text.push_back(DigitAt(d, 0));
    if (mantissaDigits > 1) {
        text.push_back('.');
        for (int i = 1; i < mantissaDigits; ++i)
            text.push_back(DigitAt(d, i));
    }
    // One digit stands before the point here, so the exponent shown is one less than the stored
    // one.
    int exponent = d.sDigits.empty() ? 0 : d.nExponent - 1;
    return text + "E" + ExponentText(exponent, plusSign, minExpDigits);
}

std::string FixedText(const TDecimal& d, int decimals, bool thousands) {
    std::string whole;
    if (d.nExponent <= 0) {
        whole = "0";
    } else {
        for (int i = 0; i < d.nExponent; ++i)
            whole.push_back(DigitAt(d, i));
    }
    if (thousands) {
        // Commas go in from the right, so an insertion does not shift the positions still to be
        // visited.
        for (int at = int(whole.size()) - 3; at > 0; at -= 3)
            whole.insert(size_t(at), 1, ',');
    }
    std::string text = SignOf(d) + whole;
    if (decimals > 0) {
        text.push_back('.');
        for (int i = 0; i < decimals; ++i)
            text.push_back(DigitAt(d, d.nExponent + i));
    }
    return text;
}

} // namespace

// The meaning of digits depends on the format: for General and Exponent it is the least number of
// exponent digits, for Fixed and Number the number of decimals. Precision counts significant
// digits and is forced into 1 to 18; places beyond the 15 that ToDecimal yields are filled with
// zeros.
std::string FormatFloatAs(double value, TFloatFormat format, int precision, int digits) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    precision = std::clamp(precision, 1, 18);
    TDecimal d = ToDecimal(value);
    switch (format) {
    case TFloatFormat::General:
        RoundDigits(d, precision);
        if (d.sDigits.empty()) return "0";
        // Small values stay in fixed form down to four decimals: 0.0001 has exponent -3 and prints
        // as 0.0001, while 0.00001 has exponent -4 and prints as 1E-5.
        if (d.nExponent > precision || d.nExponent < -3)
            return ScientificText(d, int(d.sDigits.size()), false, digits);
        return FixedText(d, std::max(0, int(d.sDigits.size()) - d.nExponent), false);
    case TFloatFormat::Exponent:
        RoundDigits(d, precision);
        return ScientificText(d, precision, true, digits);
    case TFloatFormat::Fixed:
    case TFloatFormat::Number:
        // The digits to keep are the whole ones plus the decimals: 1234.567 with two decimals
        // keeps 4 + 2 and gives 1234.57. The exponent is tested after this step because a carry
        // can add a whole digit.
        RoundDigits(d, std::min(precision, d.nExponent + digits));
        if (d.nExponent > precision) {
            // Too many whole digits for the precision: the dialect switches form.
            return ScientificText(d, precision, true, 3);
        }
        return FixedText(d, digits, format == TFloatFormat::Number);
    }
    return {};
}

// FormatFloat -------------------------------------------------------------------

namespace {

// One section of a FormatFloat pattern, read into what it asks for.
struct TPicture {
    struct TItem {
        enum class TKind { Digit, Point, Literal, Exponent } Kind;
        bool bFraction = false; // Digit: after the decimal point
        std::string sText;      // Literal; Exponent: the 'E' or 'e' as written
    };
    // Kept in pattern order, since FormatFloat walks the items from left to right to build its
    // output.
    std::vector<TItem> Items;
    int nInt = 0;     // integer placeholders
    int nMinInt = 0;  // integer digits always shown (from the first '0' on)
    int nFrac = 0;    // fraction placeholders
    int nMinFrac = 0; // fraction digits always shown (up to the last '0')
    bool bThousands = false;
    bool bExponent = false;
    bool bExpPlus = false;
    int nExpDigits = 0;
    bool bSplitInteger = false; // literals stand between integer placeholders
};

// The sections of a pattern: positive;negative;zero (';' inside quotes is text).
std::vector<std::string_view> PictureSections(std::string_view pattern) {
    std::vector<std::string_view> sections;
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // Only the kind of quote that opened a text closes it, so an apostrophe may stand between
        // double quotes.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last section is added even when empty, so the list always has at least one entry and
    // FormatFloat can use the first without a test.
    sections.push_back(pattern.substr(start));
    return sections;
}

// Collects the items in order and counts the placeholders on each side of the point. A character
// with no meaning where it stands, such as a second point or a comma after the point, becomes
// literal text.
TPicture ReadPicture(std::string_view section) {
    using K = TPicture::TItem::TKind;
    TPicture p;
    bool seenPoint = false;
    int firstIntZero = -1, lastIntDigitItem = -1, firstIntDigitItem = -1;
    for (size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (c == '\'' || c == '"') {
            size_t close = section.find(c, i + 1);
            // A quote that is never closed runs to the end of the section.
            if (close == std::string_view::npos) close = section.size();
            p.Items.push_back(
                {K::Literal, false, std::string(section.substr(i + 1, close - i - 1))});
            i = close;
        } else if ((c == '0' || c == '#') && !p.bExponent) {
            if (seenPoint) {
                ++p.nFrac;
                if (c == '0') p.nMinFrac = p.nFrac;
            } else {
                if (c == '0' && firstIntZero < 0) firstIntZero = p.nInt;
                ++p.nInt;
                if (firstIntDigitItem < 0) firstIntDigitItem = int(p.Items.size());
                lastIntDigitItem = int(p.Items.size());
            }
            p.Items.push_back({K::Digit, seenPoint, {}});
        } else if (c == '.' && !seenPoint && !p.bExponent) {
            seenPoint = true;
            p.Items.push_back({K::Point, false, {}});
        } else if (c == ',' && !seenPoint && !p.bExponent) {
            p.bThousands = true;
        } else if ((c == 'E' || c == 'e') && !p.bExponent && i + 1 < section.size() &&
                   (section[i + 1] == '+' || section[i + 1] == '-') && (p.nInt || p.nFrac)) {
            p.bExponent = true;
            p.bExpPlus = section[i + 1] == '+';
            i += 2;
            // At most four zeros count as exponent digits; further ones become literal text. The
            // step back afterwards makes up for the increment of the outer loop.
            while (i < section.size() && section[i] == '0' && p.nExpDigits < 4)
                ++p.nExpDigits, ++i;
            --i;
            p.Items.push_back({K::Exponent, false, std::string(1, c)});
        } else {
            p.Items.push_back({K::Literal, false, std::string(1, c)});
        }
    }
    // Each integer placeholder from the first '0' on must show a digit: #,##0 has four
    // placeholders and the '0' is the last, so 4 - 3 = 1 digit is always shown.
    p.nMinInt = firstIntZero < 0 ? 0 : p.nInt - firstIntZero;
    // Literals before the first or after the last integer placeholder do not split the number;
    // only those in between do, as in 000-0000.
    for (int n = firstIntDigitItem + 1; n < lastIntDigitItem; ++n)
        p.bSplitInteger |= p.Items[size_t(n)].Kind == K::Literal;
    return p;
}

} // namespace

std::string FormatFloat(std::string_view pattern, double value) {
    using K = TPicture::TItem::TKind;
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (pattern.empty()) return FormatFloatAs(value, TFloatFormat::General, kSignificant, 0);
    std::vector<std::string_view> sections = PictureSections(pattern);
    size_t which = 0;
    // The section is chosen from the value before rounding, so -0.001 still uses the negative
    // section of 0.00;(0.00) and prints (0.00). An empty or absent section falls back to the first
    // one.
    if (value == 0 && sections.size() > 2 && !sections[2].empty())
        which = 2;
    else if (value < 0 && sections.size() > 1 && !sections[1].empty())
        which = 1;
    TPicture p = ReadPicture(sections[which]);

    // The digits: integer part, fraction part and, in scientific form, the exponent.
    TDecimal d = ToDecimal(std::fabs(value));
    std::string whole, fraction;
    int exponent = 0;
    if (p.bExponent) {
        // Scientific form fills all integer placeholders: 1234.5 with 0.00E+00 rounds to 123,
        // takes one whole digit and has exponent 4 - 1 = 3, giving 1.23E+03.
        int intDigits = std::max(p.nInt, 1);
        RoundDigits(d, intDigits + p.nFrac);
        if (!d.sDigits.empty()) exponent = d.nExponent - intDigits;
        for (int i = 0; i < intDigits; ++i)
            whole.push_back(DigitAt(d, i));
        for (int i = 0; i < p.nFrac; ++i)
            fraction.push_back(DigitAt(d, intDigits + i));
    } else {
        // The loops below read the exponent again after rounding, so a carry such as 9.99 to 10.0
        // gets its extra whole digit.
        RoundDigits(d, d.nExponent + p.nFrac);
        for (int i = 0; i < d.nExponent; ++i)
            whole.push_back(DigitAt(d, i));
        for (int i = 0; i < p.nFrac; ++i)
            fraction.push_back(DigitAt(d, d.nExponent + i));
    }
    bool zero = d.sDigits.empty();
    // With only zeros or nothing in the text the search returns npos, which the minimum turns into
    // erasing it all. The next line puts back the zeros the pattern insists on, so 0.5 prints as
    // .5 with #.## and as 0.5 with 0.##.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (int(whole.size()) < p.nMinInt) whole.insert(0, size_t(p.nMinInt) - whole.size(), '0');
    // Optional places lose their trailing zeros, but never those up to the last '0' of the
    // pattern: 1.5 with 0.00# prints 1.50.
    while (int(fraction.size()) > p.nMinFrac && fraction.back() == '0')
        fraction.pop_back();
    // This follows the zero padding, so padded zeros are grouped too: 12 with 0,000 prints 0,012.
    // A split integer takes no commas because its digits are placed by position.
    if (p.bThousands && !p.bSplitInteger) {
        for (int at = int(whole.size()) - 3; at > 0; at -= 3)
            whole.insert(size_t(at), 1, ',');
    }

    // The minus is written only when the first section is used for a negative value that did not
    // round to zero.
    std::string out = value < 0 && which == 0 && !zero ? "-" : "";
    int intSeen = 0, fracSeen = 0;
    for (const TPicture::TItem& item : p.Items) {
        switch (item.Kind) {
        case K::Literal:
            out += item.sText;
            break;
        case K::Point:
            // Without integer placeholders the whole part is written here, so 12.5 with .00 prints
            // 12.50 instead of losing the 12.
            if (p.nInt == 0) out += whole;
            if (!fraction.empty()) out.push_back('.');
            break;
        case K::Digit:
            if (item.bFraction) {
                if (fracSeen < int(fraction.size())) out.push_back(fraction[size_t(fracSeen)]);
                ++fracSeen;
            } else if (!p.bSplitInteger) {
                // The first integer placeholder writes the whole part at once; the others only
                // count.
                if (intSeen++ == 0) out += whole;
            } else {
                // Digits fill the placeholders from the right; the first takes the rest.
                int fromRight = p.nInt - 1 - intSeen++;
                int len = int(whole.size());
                if (fromRight == p.nInt - 1 && len > p.nInt)
                    out += whole.substr(0, size_t(len - p.nInt + 1));
                else if (fromRight < len)
                    out.push_back(whole[size_t(len - 1 - fromRight)]);
            }
            break;
        case K::Exponent:
            out += item.sText;
            out += ExponentText(exponent, p.bExpPlus, p.nExpDigits);
            break;
        }
    }
    return out;
}

namespace {

constexpr double kInt64Limit = 9223372036854775808.0; // 2^63

int64_t CheckedToInt(double value) {
    // 2^63 itself does not fit, hence the strict upper bound. The test is written in the negative
    // so that NaN, which fails every comparison, is refused too; converting such a value to
    // int64_t would be undefined behaviour.
    if (!(value >= -kInt64Limit && value < kInt64Limit))
        throw TConvertError("Invalid floating point operation");
    return int64_t(value);
}

} // namespace

int64_t RoundHalfEven(double value) {
    if (!std::isfinite(value)) throw TConvertError("Invalid floating point operation");
    double floor = std::floor(value);
    double rest = value - floor;
    // A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3,
    // which is odd, so the result is -2.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(floor, 2.0) != 0)) floor += 1;
    return CheckedToInt(floor);
}

int64_t TruncToInt(double value) {
    // NaN and infinities pass through std::trunc unchanged and are refused by CheckedToInt.
    return CheckedToInt(std::trunc(value));
}

// Format ------------------------------------------------------------------------

namespace {

// Widths and precisions beyond this are refused rather than allocated.
constexpr int64_t kMaxFormatWidth = 1 << 20;

// Counts code points, so padding lines up with what the script sees as characters.
size_t CharCount(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        count += (uint8_t(c) & 0xC0) != 0x80;
    return count;
}

// The first `count` code points of a UTF-8 text.
std::string_view FirstChars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        // Stops at the start byte of the first character beyond the count, so a multi-byte
        // character is kept whole or left out.
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, i);
}

// Holds the read position and the next argument while a pattern is processed. The pattern and the
// arguments are only borrowed, so they must outlive the formatter.
class TFormatter {
public:
    TFormatter(std::string_view pattern, const std::vector<TFormatArg>& args)
        : m_Pattern(pattern), m_Args(args) {}

    std::string Run() {
        while (m_nPos < m_Pattern.size()) {
            char c = m_Pattern[m_nPos++];
            if (c != '%') {
                m_sOut.push_back(c);
            } else if (Peek() == '%') {
                m_sOut.push_back('%'), ++m_nPos;
            } else {
                Conversion();
            }
        }
        // The result is moved out, so a formatter can run only once.
        return std::move(m_sOut);
    }

private:
    // Gives a zero character at the end of the pattern, which lets the parser look ahead without a
    // bounds test.
    char Peek() const { return m_nPos < m_Pattern.size() ? m_Pattern[m_nPos] : '\0'; }

    [[noreturn]] void Invalid() const {
        throw TConvertError("Format '" + std::string(m_Pattern) +
                            "' invalid or incompatible with argument");
    }

    const TFormatArg& NextArg() {
        if (m_nArg >= m_Args.size())
            throw TConvertError("No argument for format '" + std::string(m_Pattern) + "'");
        return m_Args[m_nArg++];
    }

    // A number, '*' (taken from the arguments) or nothing (-1).
    int64_t Count() {
        if (Peek() == '*') {
            ++m_nPos;
            const TFormatArg& arg = NextArg();
            if (arg.Kind != TFormatArg::TKind::Integer) Invalid();
            return arg.i;
        }
        if (Peek() < '0' || Peek() > '9') return -1;
        int64_t n = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            n = n * 10 + (m_Pattern[m_nPos++] - '0');
            // Checked at each digit, so a long run of digits is refused before n can overflow.
            if (n > kMaxFormatWidth) Invalid();
        }
        return n;
    }

    // %[index:][-][width][.precision]type
    void Conversion() {
        // The first number may be an argument index or a width, and only a following ':' tells
        // which. In %0:5d the 0 is the index and n is reset so that 5 is read as the width; in %5d
        // the 5 is already the width.
        int64_t n = Count();
        if (Peek() == ':') {
            ++m_nPos;
            if (n < 0) Invalid();
            // Later conversions go on from here, so in "%1:s %s" the second one takes argument 2.
            // NextArg checks the range.
            m_nArg = size_t(n);
            n = -1;
        }
        bool left = false;
        if (n < 0 && Peek() == '-') {
            left = true, ++m_nPos;
        }
        int64_t width = n >= 0 ? n : Count();
        int64_t precision = -1;
        if (Peek() == '.') {
            ++m_nPos;
            precision = Count();
            // A point without a number means precision 0, while no point leaves -1, which Convert
            // takes as a request for the default.
            if (precision < 0) precision = 0;
        }
        // Values taken through '*' are not limited by Count, so they are tested here, before the
        // precision is narrowed to int and before any padding is allocated.
        if (width > kMaxFormatWidth || precision > kMaxFormatWidth) Invalid();
        if (m_nPos >= m_Pattern.size()) Invalid();
        char type = UpperAscii(m_Pattern[m_nPos++]);
        // The value is fetched after the '*' arguments, so %*.*f uses width, precision and value
        // in that order.
        std::string text = Convert(type, NextArg(), int(precision));
        size_t length = CharCount(text);
        // A negative width fails this test and adds no padding. Longer texts are not cut.
        if (width > int64_t(length)) {
            std::string pad(size_t(width) - length, ' ');
            text = left ? text + pad : pad + text;
        }
        m_sOut += text;
    }

    std::string Convert(char type, const TFormatArg& arg, int precision) {
        using K = TFormatArg::TKind;
        bool integer = arg.Kind == K::Integer;
        bool number = integer || arg.Kind == K::Float;
        double real = integer ? double(arg.i) : arg.d;
        switch (type) {
        case 'D':
        case 'U': {
            if (!integer) Invalid();
            // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
            // has no signed counterpart.
            uint64_t magnitude = arg.i < 0 ? 0 - uint64_t(arg.i) : uint64_t(arg.i);
            bool negative = arg.i < 0;
            if (type == 'U' && negative) {
                // Follows the 32-bit rule of IntToHex: -1 prints as 4294967295, and values below
                // the 32-bit range wrap at 64 bits.
                magnitude = arg.i >= INT32_MIN ? uint32_t(int32_t(arg.i)) : uint64_t(arg.i);
                negative = false;
            }
            std::string digits = std::to_string(magnitude);
            // The zeros are added before the sign, so -5 with %.3d gives -005.
            if (precision > int(digits.size()))
                digits.insert(0, size_t(precision) - digits.size(), '0');
            return negative ? "-" + digits : digits;
        }
        case 'X':
            if (!integer) Invalid();
            return IntToHex(arg.i, precision);
        case 'P':
            if (!integer) Invalid();
            return IntToHex(int64_t(uint64_t(arg.i)), 16);
        case 'E':
            if (!number) Invalid();
            // The precision counts all digits of the mantissa, not the decimals: 1234.5 with %.3e
            // gives 1.23E+003.
            return FormatFloatAs(real, TFloatFormat::Exponent, precision < 0 ? 15 : precision, 3);
        case 'G':
            if (!number) Invalid();
            return FormatFloatAs(real, TFloatFormat::General, precision < 0 ? 15 : precision, 0);
        case 'F':
        case 'N':
            if (!number) Invalid();
            // Here the precision is the number of decimals, two unless given, so 1234567.891 with
            // %n gives 1,234,567.89.
            return FormatFloatAs(real, type == 'F' ? TFloatFormat::Fixed : TFloatFormat::Number, 18,
                                 precision < 0 ? 2 : std::min(precision, 18));
        case 'S':
            // Integer and floating-point arguments are accepted as well and print whatever their s
            // field holds, so the caller has to fill it in. The precision counts characters, not
            // bytes.
            if (arg.Kind == K::Other) Invalid();
            if (precision >= 0) return std::string(FirstChars(arg.s, size_t(precision)));
            return arg.s;
        default:
            Invalid();
        }
    }

    std::string_view m_Pattern;
    const std::vector<TFormatArg>& m_Args;
    size_t m_nPos = 0;
    size_t m_nArg = 0;
    std::string m_sOut;
};

} // namespace

std::string Format(std::string_view pattern, const std::vector<TFormatArg>& args) {
    return TFormatter(pattern, args).Run();
}

// Date and time -----------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the end and leaves the other month
    // lengths in a regular pattern. January and February therefore belong to the year before.
    y -= m <= 2;
    // Division in C++ rounds toward zero, so negative years are shifted to get a floor.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, year 369
    // and day 306 of it, which makes 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same eras and years that start in March.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp is 0 for March and 11 for February; the last two belong to the next calendar year, which
    // the line below adds back.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kUnixEpochDays = 25569; // 1970-01-01 as a date-time
constexpr int64_t kMsPerDay = 86400000;
// 0001-01-01 and the day after 9999-12-31, the range the dialect's dates cover.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

bool TryEncodeDate(int year, int month, int day, double& date) {
    // The month is tested before DaysInMonth is reached, so the table lookup stays in range. On
    // failure the output is left as it was.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    date = double(DaysFromCivil(year, month, day) + kUnixEpochDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int milli, double& time) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        milli < 0 || milli > 999)
        return false;
    // The largest sum is 86399999, which fits an int, so the result is always below 1.
    time = double(((hour * 60 + minute) * 60 + second) * 1000 + milli) / double(kMsPerDay);
    return true;
}

double EncodeDate(int year, int month, int day) {
    double date = 0;
    if (!TryEncodeDate(year, month, day, date))
        throw TConvertError("Invalid argument to date encode");
    return date;
}

double EncodeTime(int hour, int minute, int second, int milli) {
    double time = 0;
    if (!TryEncodeTime(hour, minute, second, milli, time))
        throw TConvertError("Invalid argument to time encode");
    return time;
}

TDateTimeParts DecodeDateTime(double value) {
    // The negated test also refuses NaN, which could not be converted to a day number.
    if (!(value >= kMinDateTime && value < kMaxDateTime))
        throw TConvertError("Invalid date-time value " +
                            FormatFloatAs(value, TFloatFormat::General, kSignificant, 0));
    // Truncation, not floor, because the fraction counts forward from midnight for negative values
    // too: -1.25 splits into day -1 and a quarter of a day, 06:00.
    double whole = std::trunc(value);
    int64_t days = int64_t(whole);
    int64_t ms = std::llround(std::fabs(value - whole) * double(kMsPerDay));
    // Rounding to milliseconds can fill the day: 0.999999999 gives 86400000 ms, which would decode
    // as hour 24. It becomes 00:00 on 1899-12-31 instead.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value < 0 ? -1 : 1;
    }
    TDateTimeParts p;
    CivilFromDays(days - kUnixEpochDays, p.nYear, p.nMonth, p.nDay);
    p.nHour = int(ms / 3600000);
    p.nMinute = int(ms / 60000 % 60);
    p.nSecond = int(ms / 1000 % 60);
    p.nMilli = int(ms % 1000);
    int64_t weekday = (days - kUnixEpochDays + 4) % 7; // 1970-01-01 was a Thursday
    // The remainder is negative for many days before 1970 and is moved into 0 to 6. The result
    // runs from 1 for Sunday to 7 for Saturday: day 0, 1899-12-30, leaves -1, then 6, and gives 7.
    p.nDayOfWeek = int(weekday < 0 ? weekday + 7 : weekday) + 1;
    return p;
}

double NowAsDateTime() {
    // Date and time come from one clock reading, so they cannot fall on different sides of
    // midnight.
    const TLocalTime now = LocalTimeNow();
    return EncodeDate(now.nYear, now.nMonth, now.nDay) +
           EncodeTime(now.nHour, now.nMinute, now.nSecond, now.nMilli);
}

namespace {

const char* const g_ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const g_LongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const g_ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const g_LongMonthNames[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
    // The position must not exceed the text length, or the unsigned subtraction would wrap.
    if (text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (UpperAscii(text[at + i]) != UpperAscii(prefix[i])) return false;
    }
    return true;
}

bool HasAmPm(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p") ||
            StartsWithNoCase(pattern, i, "ampm"))
            return true;
    }
    return false;
}

std::string TwoDigits(int n) {
    std::string text = std::to_string(n);
    if (n < 10) text.insert(text.begin(), '0');
    return text;
}

void AppendDateTime(std::string& out, std::string_view pattern, const TDateTimeParts& p) {
    // Decided before any output, since the hour usually stands before the marker, as in h:nn
    // am/pm. A nested call decides for its own pattern only.
    const bool twelveHour = HasAmPm(pattern);
    // The last format letter handled. Separators and quoted texts leave it alone, so in hh:mm the
    // m still follows the h and means minutes, while in yyyy-mm it means the month.
    char last = '\0';
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        char token = UpperAscii(c);
        if (c == '\'' || c == '"') {
            size_t close = pattern.find(c, i + 1);
            if (close == std::string_view::npos) close = pattern.size();
            out.append(pattern.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        if (token == 'A') {
            if (StartsWithNoCase(pattern, i, "am/pm")) {
                out += p.nHour < 12 ? "AM" : "PM", i += 5;
            } else if (StartsWithNoCase(pattern, i, "a/p")) {
                char a = pattern[i] == 'a' ? 'a' : 'A';
                // The letter follows the case of the pattern: a/p writes a or p, A/P writes A or
                // P. The longer markers always write capitals.
                out.push_back(p.nHour < 12 ? a : char(a + ('p' - 'a'))), i += 3;
            } else if (StartsWithNoCase(pattern, i, "ampm")) {
                out += p.nHour < 12 ? "AM" : "PM", i += 4;
            } else {
                out.push_back(c), ++i;
            }
            last = 'A';
            continue;
        }
        if (!(token >= 'A' && token <= 'Z')) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t count = 1;
        // A run of the same letter in either case is one token, and its length selects the form.
        while (i + count < pattern.size() && UpperAscii(pattern[i + count]) == token)
            ++count;
        i += count;
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
        switch (token) {
        case 'Y':
            if (count <= 2) {
                out += TwoDigits(p.nYear % 100);
            } else { // four digits, also before the year 1000
                char year[8];
                std::snprintf(year, sizeof year, "%04d", p.nYear);
                out += year;
            }
            break;
        case 'M':
            if (count <= 2)
                out += count == 1 ? std::to_string(p.nMonth) : TwoDigits(p.nMonth);
            else
                out += (count == 3 ? g_ShortMonthNames : g_LongMonthNames)[p.nMonth - 1];
            break;
        case 'D':
            if (count <= 2)
                out += count == 1 ? std::to_string(p.nDay) : TwoDigits(p.nDay);
            else if (count <= 4)
                out += (count == 3 ? g_ShortDayNames : g_LongDayNames)[p.nDayOfWeek - 1];
            else
                AppendDateTime(out, count == 5 ? kShortDateFormat : kLongDateFormat, p);
            break;
        case 'H': {
            // On a twelve-hour clock both midnight and noon show as 12.
            int hour = twelveHour ? (p.nHour % 12 == 0 ? 12 : p.nHour % 12) : p.nHour;
            out += count == 1 ? std::to_string(hour) : TwoDigits(hour);
            break;
        }
        case 'N':
            out += count == 1 ? std::to_string(p.nMinute) : TwoDigits(p.nMinute);
            break;
        case 'S':
            out += count == 1 ? std::to_string(p.nSecond) : TwoDigits(p.nSecond);
            break;
        case 'Z': {
            std::string ms = std::to_string(p.nMilli);
            // One letter writes the plain number and more write three digits: 7 ms gives 7 or 007.
            out += count == 1 ? ms : std::string(3 - ms.size(), '0') + ms;
            break;
        }
        case 'T':
            AppendDateTime(out, count == 1 ? kShortTimeFormat : kLongTimeFormat, p);
            break;
        case 'C':
            AppendDateTime(out, kShortDateFormat, p);
            // The time is left out at exactly midnight, so a pure date shows without 00:00:00.
            if (p.nHour || p.nMinute || p.nSecond || p.nMilli) {
                out.push_back(' ');
                AppendDateTime(out, kLongTimeFormat, p);
            }
            break;
        default:
            // Letters without a meaning are copied as written. The position is already past the
            // run, so it starts count characters back.
            out.append(pattern.substr(i - count, count));
            break;
        }
    }
}

} // namespace

std::string FormatDateTime(std::string_view pattern, double value) {
    TDateTimeParts parts = DecodeDateTime(value);
    std::string out;
    // An empty pattern means the short date and long time, as 'c' does.
    AppendDateTime(out, pattern.empty() ? "c" : pattern, parts);
    return out;
}

} // namespace pascal::fmt
