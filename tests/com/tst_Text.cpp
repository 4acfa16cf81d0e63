// UTF-8 and UTF-16 conversion and GUID text.
#include "com/ComRuntime.h"

#include <gtest/gtest.h>

namespace {

// Checks UTF-8, UTF-16 and GUID text conversion, largely from tables of input and expected result.
// Well-formed rows are converted in both directions; malformed ones only from UTF-8, since a
// replacement character no longer tells which bytes it stood for. The rows hold string objects,
// not plain pointers, so that a text can contain a zero.
struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(Text, ConvertsWellFormedTextBothWays) {
    // A character above U+FFFF takes four bytes on one side and a surrogate pair on the other: F0
    // 9F 98 80 is D83D DE00. The row with an embedded zero gives its length, as the constructor
    // would otherwise stop at the zero.
    const Utf8Case cases[] = {
        {"ascii", "ADDR:abc", u"ADDR:abc"},
        {"two and three bytes", "\xC3\xA9\xEB\x8D\xB0", u"\u00e9\ub370"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(com::Utf16FromUtf8(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(com::Utf8FromUtf16(c.utf16), c.utf8) << c.name;
    }
}

TEST(Text, ReplacesMalformedInputAndKeepsWhatFollows) {
    // One malformed sequence gives one U+FFFD, not one per byte: ED A0 80 would decode to D800 and
    // F4 90 80 80 to 110000, and each becomes a single mark. A truncated sequence ends before the
    // first byte that cannot continue it, so the z after E2 82 survives.
    const Utf8Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
        {"overlong", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(com::Utf16FromUtf8(c.utf8), c.utf16) << c.name;
    // A high surrogate without its partner, then a low one alone: each becomes EF BF BD, which is
    // U+FFFD in UTF-8.
    EXPECT_EQ(com::Utf8FromUtf16(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(com::Utf8FromUtf16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// ASCII runs of every length around a character of two bytes and a malformed
// byte: wherever they fall in the text, each is read the same.
TEST(Text, OtherCharactersAnywhereInALongText) {
    const std::string ascii = "0123456789ABCDEFGHIJ";
    const std::u16string wide = u"0123456789ABCDEFGHIJ";
    // Heads of 0 to 17 characters move the odd one across the 8- and 16-byte boundaries, and the
    // tails end just short of, on and past them. Code that reads ASCII in blocks would go wrong
    // there.
    for (size_t before = 0; before <= 17; ++before)
        for (size_t after : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(17)}) {
            const std::string head = ascii.substr(0, before), tail = ascii.substr(0, after);
            const std::u16string wideHead = wide.substr(0, before), wideTail = wide.substr(0, after);
            EXPECT_EQ(com::Utf16FromUtf8(head + "\xC3\xA9" + tail), wideHead + u"\u00e9" + wideTail)
                << before << " " << after;
            EXPECT_EQ(com::Utf16FromUtf8(head + "\x80" + tail), wideHead + u"\uFFFD" + wideTail)
                << before << " " << after;
            EXPECT_EQ(com::Utf16FromUtf8(head + tail), wideHead + wideTail) << before << " " << after;
        }
}

TEST(Text, BstrRoundTrip) {
    BSTR s = com::BstrFromUtf8("D:\\LOG\\Tib\\ \xEB\x8D\xB0");
    EXPECT_EQ(com::Utf8FromBstr(s), "D:\\LOG\\Tib\\ \xEB\x8D\xB0");
    SysFreeString(s);
    EXPECT_EQ(com::Utf8FromBstr(nullptr), "");
}

TEST(Guid, TextRoundTrip) {
    const GUID id = {0x67893D9D, 0x3980, 0x4DE7, {0x9A, 0x3C, 0xC0, 0xAC, 0x72, 0x73, 0x1D, 0x1A}};
    const std::string text = com::GuidToString(id);
    EXPECT_EQ(text, "{67893D9D-3980-4DE7-9A3C-C0AC72731D1A}");
    GUID back{};
    ASSERT_TRUE(com::GuidFromString("{67893d9d-3980-4de7-9a3c-c0ac72731d1a}", &back));
    EXPECT_EQ(back, id);

    // 32 digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39, which the
    // returned count includes. The call with room for 38 must leave the buffer alone, because its
    // text is parsed next.
    OLECHAR wide[39];
    EXPECT_EQ(StringFromGUID2(id, wide, 39), 39);
    EXPECT_EQ(StringFromGUID2(id, wide, 38), 0); // no room for the terminator
    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(wide, &parsed), S_OK);
    EXPECT_EQ(parsed, id);
}

TEST(Guid, RejectsMalformedText) {
    // In order: nothing, no braces, no closing brace, a digit beyond F, a wrong separator, and
    // text after the closing brace.
    const char* bad[] = {
        "",
        "67893D9D-3980-4DE7-9A3C-C0AC72731D1A",
        "{67893D9D-3980-4DE7-9A3C-C0AC72731D1A",
        "{67893D9D-3980-4DE7-9A3C-C0AC72731D1G}",
        "{67893D9D+3980-4DE7-9A3C-C0AC72731D1A}",
        "{67893D9D-3980-4DE7-9A3C-C0AC72731D1A}x",
    };
    GUID g;
    for (const char* text : bad)
        EXPECT_FALSE(com::GuidFromString(text, &g)) << text;
    CLSID c;
    EXPECT_EQ(CLSIDFromString(u"{\u00e9}", &c), CO_E_CLASSSTRING);
}

} // namespace
