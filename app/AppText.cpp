/*
 * Converts between UTF-8, UTF-16 and single code points, and trims white space. NextUtf8 is the
 * one decoder: IsUtf8, Utf16Of and Trimmed step through their text with it, and since it moves on
 * by at least one byte even on bad input, their loops come to an end. AppendUtf8 is its
 * counterpart, which Utf8Of calls once it has joined the surrogate pairs. Nothing is kept between
 * calls.
 */
#include "AppText.h"

#include <algorithm>

namespace app {

// The code point is not checked, so a surrogate must be dealt with by the caller, as Utf8Of does.
// U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<char32_t> NextUtf8(std::string_view s, size_t& at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // `at` must lie inside `s`. It moves past the first byte here and further only when the whole
    // sequence has proved good.
    const unsigned char first = b(at++);
    if (first < 0x80) return first;
    int more;
    char32_t c, least;
    if ((first & 0xE0) == 0xC0) {
        more = 1, c = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        more = 2, c = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        more = 3, c = first & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    size_t i = at;
    for (int k = 0; k < more; ++k, ++i) {
        if (i >= s.size() || (b(i) & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (b(i) & 0x3F);
    }
    // `least` catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and so needed no
    // second byte.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at = i;
    return c;
}

bool IsUtf8(std::string_view s) {
    for (size_t at = 0; at < s.size();)
        if (!NextUtf8(s, at)) return false;
    return true;
}

std::string Utf8Of(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the ++i uses up the second
            // unit.
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += '?';
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::u16string Utf16Of(std::string_view text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        const std::optional<char32_t> c = NextUtf8(text, at);
        if (!c) {
            out += u'\uFFFD';
        } else if (*c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(*c);
        }
    }
    return out;
}

bool IsSpace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view Trimmed(std::string_view text) {
    // These starting values cross over, so a text of nothing but white space leaves begin >= end
    // and yields an empty view.
    size_t begin = text.size(), end = 0; // the first and past the last code point kept
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const std::optional<char32_t> c = NextUtf8(text, at);
        // A malformed byte is no white space: it is kept, and trimming stops at it.
        if (c && IsSpace(*c)) continue;
        begin = std::min(begin, start);
        end = at;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

} // namespace app
