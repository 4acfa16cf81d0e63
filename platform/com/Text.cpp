// UTF-8 and UTF-16 conversion for BSTR texts. Malformed sequences become
// U+FFFD one unit at a time, so a bad byte never swallows good text after it.
#include "com/ComRuntime.h"

#include <cstdint>
#include <cstring>

namespace com {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; advances `i` past what was consumed.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp, min;
    if ((b0 & 0xE0) == 0xC0)
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    else
        return kReplacement;
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// Writes `cp` at `out`; returns the end of what was written.
char* PutUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | cp >> 6);
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | cp >> 12);
        *out++ = char(0x80 | (cp >> 6 & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | cp >> 18);
        *out++ = char(0x80 | (cp >> 12 & 0x3F));
        *out++ = char(0x80 | (cp >> 6 & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

} // namespace

// Both conversions size their result once: UTF-16 never needs more units than
// the UTF-8 has bytes, UTF-8 never more than three bytes per UTF-16 unit. Text
// on the bus is mostly ASCII, which takes the short way.

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        // Eight ASCII bytes at a time, while there are eight.
        std::uint64_t eight;
        while (i + 8 <= text.size() &&
               (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            for (size_t k = 0; k < 8; ++k)
                out[n + k] = static_cast<unsigned char>(text[i + k]);
            n += 8;
            i += 8;
        }
        if (i == text.size()) break;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out[n++] = b;
            ++i;
            continue;
        }
        const char32_t cp = NextCodePoint(text, i);
        if (cp >= 0x10000) {
            out[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
    }
    out.resize(n);
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out(text.size() * 3, '\0');
    char* const begin = out.data();
    char* at = begin;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp < 0x80) {
            *at++ = char(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        at = PutUtf8(at, cp);
    }
    out.resize(size_t(at - begin));
    return out;
}

std::u16string_view ViewOfBstr(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

BSTR BstrFromUtf8(std::string_view text) {
    const std::u16string wide = Utf16FromUtf8(text);
    return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

std::string Utf8FromBstr(BSTR text) {
    return Utf8FromUtf16(ViewOfBstr(text));
}

} // namespace com
