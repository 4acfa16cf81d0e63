// The standard interface identifiers and GUID text in registry form.
#include "com/ComRuntime.h"

#include <cstdio>

extern "C" {
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// The count includes the terminator both in cchMax and in the result: the registry form is 38
// characters, so a buffer of 39 succeeds and returns 39. A null or smaller buffer gives 0 and is
// left untouched.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = com::GuidToString(rguid);
    if (!lpsz || cchMax < int(text.size()) + 1) return 0;
    for (size_t i = 0; i < text.size(); ++i)
        lpsz[i] = OLECHAR(text[i]);
    lpsz[text.size()] = 0;
    return int(text.size()) + 1;
}

// Accepts the registry form alone. GuidFromString fills its target only after the whole text has
// parsed, so on failure *pclsid keeps its old contents.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
    if (!lpsz || !pclsid) return E_INVALIDARG;
    std::u16string_view wide(lpsz);
    std::string narrow;
    for (char16_t c : wide) {
        // Must come before the narrowing cast, which drops the high bits: U+0130 would turn into
        // 0x30, the digit '0', and pass as valid.
        if (c > 0x7F) return CO_E_CLASSSTRING;
        narrow += char(c);
    }
    return com::GuidFromString(narrow, pclsid) ? S_OK : CO_E_CLASSSTRING;
}
} // extern "C"

namespace com {

// Hex digits come out in upper case. The first three fields print as numbers and Data4 byte by
// byte, so IID_IUnknown gives {00000000-0000-0000-C000-000000000046}. With the terminator that is
// 39 characters, which fits the buffer.
std::string GuidToString(REFGUID g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool GuidFromString(std::string_view text, GUID* guid) {
    // Exactly the registry form; the dash positions are fixed.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    std::uint8_t bytes[16];
    size_t n = 0;
    // Between the braces lie 32 digits and 4 dashes, giving exactly 16 bytes. Every group has an
    // even number of digits, so a pair never straddles a valid dash, and the last one sits at 35
    // and 36, short of the brace.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = std::uint8_t(hi * 16 + lo);
        i += 2;
    }
    // Shifts put the first byte in the text highest whatever the host's byte order: "00020400"
    // becomes 0x00020400.
    guid->Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                  std::uint32_t(bytes[2]) << 8 | bytes[3];
    guid->Data2 = std::uint16_t(bytes[4] << 8 | bytes[5]);
    guid->Data3 = std::uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = bytes[8 + i];
    return true;
}

} // namespace com
