#include "StrToInt.h"

#include <fmt/format.h>

namespace {

// A digit's value in `base` (10 or 16), or -1. Bytes of non-ASCII characters
// are no digits.
int DigitValue(char ch, int base) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (base != 16) return -1;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

} // namespace

int32_t StrToInt(std::string_view text) {
    const auto fail = [&] {
        return EConvertError(fmt::format("'{}' is not a valid integer value", text));
    };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) throw fail();
    int64_t value = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) throw fail();
        value = value * base + digit;
        // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1).
        if (value > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) throw fail();
    }
    if (base == 16) value = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) throw fail();
    return static_cast<int32_t>(value);
}
