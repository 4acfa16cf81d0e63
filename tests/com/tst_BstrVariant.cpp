// BSTR layout and ownership, VARIANT clearing and copying.
#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the memory layout of a BSTR and who owns what when a VARIANT is cleared or copied. A BSTR
// points at its text, with a four-byte count of bytes before it and a zero character after it, so
// four UTF-16 units give a prefix of 8. The VARIANT tests put a Counted object on the stack and
// read its count to see references taken and dropped.
TEST(Bstr, KeepsByteLengthBeforeTextAndZeroAfter) {
    const char16_t text[] = u"a\0b\u00e9";
    BSTR s = SysAllocStringLen(text, 4);
    ASSERT_NE(s, nullptr);
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 8u);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(SysStringByteLen(s), 8u);
    EXPECT_EQ(s[1], u'\0'); // embedded zero kept
    EXPECT_EQ(s[4], u'\0'); // terminator
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s) % alignof(void*), 0u);
    SysFreeString(s);
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_TRUE(com::ViewOfBstr(nullptr).empty());
    BSTR s = SysAllocString(u"abc");
    EXPECT_EQ(SysStringLen(s), 3u);
    SysFreeString(s);
    BSTR blank = SysAllocStringLen(nullptr, 3); // zero-filled
    EXPECT_EQ(com::ViewOfBstr(blank), std::u16string_view(u"\0\0\0", 3));
    SysFreeString(blank);
}

TEST(Bstr, RefusesALengthItCannotRecord) {
    // Neither size may wrap: 0xFFFFFFFF characters need 0x1FFFFFFFE bytes, and 0x7FFFFFFF need
    // 0xFFFFFFFE, which passes 32 bits once prefix and terminator are added.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
}

// Counts references, to see VARIANT code take and drop them.
struct Counted : IUnknown {
    // Starts at 1 for the test's own reference. Release does not delete at zero, so the object can
    // be a local.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(Variant, ClearFreesTextAndReleasesInterfaces) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned"); // LeakSanitizer notices if not freed
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    Counted object;
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    object.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);

    BSTR kept = SysAllocString(u"caller's");
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &kept;
    EXPECT_EQ(VariantClear(&v), S_OK); // by reference: not the variant's to free
    EXPECT_EQ(com::ViewOfBstr(kept), u"caller's");
    SysFreeString(kept);

    v.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyIsDeep) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(com::ViewOfBstr(b.bstrVal), u"text");
    // Freeing the destination before reading the source would destroy the text here, since both
    // are the same variant.
    EXPECT_EQ(VariantCopy(&a, &a), S_OK);
    VariantClear(&a);
    VariantClear(&b);

    Counted object;
    a.vt = VT_DISPATCH;
    // Stored without AddRef, so the copy in b raises the count from 1 to 2. For the same reason a
    // is not cleared at the end: that would drop the test's own reference.
    a.punkVal = &object;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(object.refs, 2u);
    VariantClear(&b);
    EXPECT_EQ(object.refs, 1u);
}

} // namespace
