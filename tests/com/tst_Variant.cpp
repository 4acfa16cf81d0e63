// VariantChangeType: Automation's conversions, roundings and failures.
#include "com/ComRuntime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// Checks VariantChangeType by turning each outcome into a short text that a table can hold. Small
// builders make the source values, and Text adds ownership of a BSTR. Convert runs one conversion
// into an empty destination, checks that a failure left it empty, and formats the result or the
// error. The in-place test calls VariantChangeType directly, because there source and destination
// must be the same variable.
VARIANT Of(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT I4(LONG n) {
    VARIANT v = Of(VT_I4);
    v.lVal = n;
    return v;
}
VARIANT I8(LONGLONG n) {
    VARIANT v = Of(VT_I8);
    v.llVal = n;
    return v;
}
VARIANT R8(double x) {
    VARIANT v = Of(VT_R8);
    v.dblVal = x;
    return v;
}
VARIANT R4(float x) {
    VARIANT v = Of(VT_R4);
    v.fltVal = x;
    return v;
}
VARIANT Bool(bool b) {
    VARIANT v = Of(VT_BOOL);
    // VARIANT_TRUE is -1, all sixteen bits set, which is why True shows up below as -1 and, in one
    // byte, as 255.
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// Owns its BSTR: the cases below are kept in one table.
struct Text {
    // Plain copies of this member share its BSTR and must not be cleared; the destructor frees it
    // once.
    VARIANT v = Of(VT_BSTR);
    explicit Text(const char16_t* s) { v.bstrVal = SysAllocString(s); }
    ~Text() { VariantClear(&v); }
};

// The converted value as "kind:value", or the failure's code.
std::string Convert(const VARIANT& from, VARTYPE vt, USHORT flags = 0) {
    VARIANT to;
    VariantInit(&to);
    const HRESULT hr = VariantChangeType(&to, &from, flags, vt);
    if (FAILED(hr)) {
        EXPECT_EQ(to.vt, VT_EMPTY) << "a failure leaves the destination as it was";
        return hr == DISP_E_TYPEMISMATCH ? "mismatch"
               : hr == DISP_E_OVERFLOW   ? "overflow"
               : hr == DISP_E_BADVARTYPE ? "badvartype"
                                         : "hr " + std::to_string(hr);
    }
    std::string text;
    // Goes by the type the result has, not the one asked for, so a wrong type shows as a different
    // prefix in the comparison.
    switch (to.vt) {
    case VT_BSTR:
        text = "BSTR:" + com::Utf8FromBstr(to.bstrVal);
        break;
    case VT_BOOL:
        text = "BOOL:" + std::to_string(to.boolVal);
        break;
    case VT_I2:
        text = "I2:" + std::to_string(to.iVal);
        break;
    case VT_I4:
        text = "I4:" + std::to_string(to.lVal);
        break;
    case VT_UI1:
        text = "UI1:" + std::to_string(to.bVal);
        break;
    case VT_UI4:
        text = "UI4:" + std::to_string(to.ulVal);
        break;
    case VT_I8:
        text = "I8:" + std::to_string(to.llVal);
        break;
    case VT_R4:
        text = "R4:" + std::to_string(to.fltVal);
        break;
    case VT_R8:
        // std::to_string prints six decimals, so 7 reads "R8:7.000000".
        text = "R8:" + std::to_string(to.dblVal);
        break;
    default:
        text = "vt" + std::to_string(to.vt);
    }
    // A text result owns its BSTR; the characters have already been copied into the returned
    // string.
    VariantClear(&to);
    return text;
}

TEST(VariantChangeType, NumbersBooleansAndTexts) {
    // Named objects, because the table holds plain copies of their variants and the BSTRs must
    // live until the loop ends. Some texts need their own reading rule: "2D2" is 2 times 10
    // squared, 200; "&HFF" is 255; "&o17" is 8 + 7 = 15. The text 9223372036854775807 has to be
    // read as an integer, since a double would round it up to a value beyond I8.
    Text t42(u"42"), tNeg(u" -12 "), tGroups(u"1,234,567"), tReal(u"3.5"), tExp(u"1e3"), tD(u"2D2"),
        tHex(u"&HFF"), tOct(u"&o17"), tTrue(u"True"), tFalse(u" false "), tUpper(u"TRUE"),
        tYes(u"yes"), tEmpty(u""), tJunk(u"12abc"), tBig(u"9223372036854775807"), tHuge(u"1e400"),
        tTwo(u"2"), tHalf(u"0.5"), tComma(u",5");
    // Whole numbers round half to even, and the range applies to the rounded value: 2.5 gives 2
    // and 3.5 gives 4, while 2147483647.4 fits I4 as 2147483647 and 2147483647.5 becomes
    // 2147483648 and overflows. Conversion to Boolean does not round first: "0.5" would round to
    // 0, yet it gives True.
    const struct {
        const char* what;
        VARIANT from;
        VARTYPE vt;
        // Nonzero only in the two rows that want a Boolean as a word; without VARIANT_ALPHABOOL
        // True becomes "-1".
        USHORT flags;
        std::string expected;
    } cases[] = {
        // to text
        {"whole number", I4(42), VT_BSTR, 0, "BSTR:42"},
        {"negative", I8(-9000000000), VT_BSTR, 0, "BSTR:-9000000000"},
        {"real", R8(2.5), VT_BSTR, 0, "BSTR:2.5"},
        {"real with 15 digits", R8(0.1), VT_BSTR, 0, "BSTR:0.1"},
        {"large real", R8(1e20), VT_BSTR, 0, "BSTR:1E+20"},
        {"single", R4(0.1f), VT_BSTR, 0, "BSTR:0.1"},
        {"Boolean as a number", Bool(true), VT_BSTR, 0, "BSTR:-1"},
        {"Boolean as a word", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, "BSTR:True"},
        {"false as a word", Bool(false), VT_BSTR, VARIANT_ALPHABOOL, "BSTR:False"},
        {"empty", Of(VT_EMPTY), VT_BSTR, 0, "BSTR:"},
        {"null", Of(VT_NULL), VT_BSTR, 0, "mismatch"},
        // to Boolean
        {"text True", tTrue.v, VT_BOOL, 0, "BOOL:-1"},
        {"text false with blanks", tFalse.v, VT_BOOL, 0, "BOOL:0"},
        {"any case", tUpper.v, VT_BOOL, 0, "BOOL:-1"},
        {"a number in text", tTwo.v, VT_BOOL, 0, "BOOL:-1"},
        {"a fraction in text", tHalf.v, VT_BOOL, 0, "BOOL:-1"},
        {"other words", tYes.v, VT_BOOL, 0, "mismatch"},
        {"empty text", tEmpty.v, VT_BOOL, 0, "mismatch"},
        {"zero", I4(0), VT_BOOL, 0, "BOOL:0"},
        {"a real", R8(-0.25), VT_BOOL, 0, "BOOL:-1"},
        {"empty variant", Of(VT_EMPTY), VT_BOOL, 0, "BOOL:0"},
        // to whole numbers: half to even, ranges
        {"2.5 rounds down", R8(2.5), VT_I4, 0, "I4:2"},
        {"3.5 rounds up", R8(3.5), VT_I4, 0, "I4:4"},
        {"-2.5", R8(-2.5), VT_I4, 0, "I4:-2"},
        {"2.6", R8(2.6), VT_I4, 0, "I4:3"},
        {"just in range", R8(2147483647.4), VT_I4, 0, "I4:2147483647"},
        {"just out of range", R8(2147483647.5), VT_I4, 0, "overflow"},
        {"I8 beyond I4", I8(LONGLONG(INT_MAX) + 1), VT_I4, 0, "overflow"},
        {"I2 range", I4(-32769), VT_I2, 0, "overflow"},
        {"UI1 range", I4(256), VT_UI1, 0, "overflow"},
        {"negative to unsigned", I4(-1), VT_UI4, 0, "overflow"},
        {"True is -1", Bool(true), VT_I4, 0, "I4:-1"},
        {"True keeps its bits unsigned", Bool(true), VT_UI1, 0, "UI1:255"},
        {"text", t42.v, VT_I4, 0, "I4:42"},
        {"text with blanks and sign", tNeg.v, VT_I2, 0, "I2:-12"},
        {"group separators", tGroups.v, VT_I4, 0, "I4:1234567"},
        {"a separator before any digit", tComma.v, VT_I4, 0, "mismatch"},
        {"a real in text", tReal.v, VT_I4, 0, "I4:4"},
        {"an exponent", tExp.v, VT_I4, 0, "I4:1000"},
        {"a D exponent", tD.v, VT_I4, 0, "I4:200"},
        {"hex", tHex.v, VT_I4, 0, "I4:255"},
        {"octal", tOct.v, VT_UI1, 0, "UI1:15"},
        {"the largest I8, exactly", tBig.v, VT_I8, 0, "I8:9223372036854775807"},
        {"not a number", tJunk.v, VT_I4, 0, "mismatch"},
        {"a word is no number", tTrue.v, VT_I4, 0, "mismatch"},
        {"NaN", R8(std::nan("")), VT_I4, 0, "overflow"},
        // to reals
        {"whole to real", I4(7), VT_R8, 0, "R8:7.000000"},
        {"beyond a single", R8(1e39), VT_R4, 0, "overflow"},
        {"a huge text", tHuge.v, VT_R4, 0, "overflow"},
        {"beyond the dates", R8(3e6), VT_DATE, 0, "overflow"},
        // what does not convert
        {"null to a number", Of(VT_NULL), VT_I4, 0, "mismatch"},
        {"error code", Of(VT_ERROR), VT_I4, 0, "mismatch"},
        {"no object to text", Of(VT_UNKNOWN), VT_BSTR, 0, "mismatch"},
        {"date to text", Of(VT_DATE), VT_BSTR, 0, "mismatch"},
        {"unknown target", I4(1), VT_VARIANT, 0, "badvartype"},
        {"by-reference target", I4(1), VT_BYREF | VT_I4, 0, "badvartype"},
        {"unknown source", Of(0x48), VT_I4, 0, "badvartype"},
    };
    // The three failures differ in cause. "overflow" is a numeric source that the target cannot
    // hold, NaN included; "mismatch" is text that does not parse or a pair of types that does not
    // convert; "badvartype" is a type that is unknown or not allowed as a target. Signs matter
    // too: the number -1 overflows UI4, but True goes into UI1 as 255.
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.from, c.vt, c.flags), c.expected) << c.what;
}

TEST(VariantChangeType, ReadsThroughReferences) {
    LONG n = 5;
    VARIANT byLong = Of(VT_BYREF | VT_I4);
    byLong.plVal = &n;
    EXPECT_EQ(Convert(byLong, VT_BSTR), "BSTR:5");
    Text inner(u"7.5");
    VARIANT byVariant = Of(VT_BYREF | VT_VARIANT);
    byVariant.pvarVal = &inner.v;
    // Two steps through the reference: the inner variant's text is read as 7.5, then rounded to
    // the even neighbour, 8. The next line converts the same source again, so the first call must
    // have left the inner text untouched.
    EXPECT_EQ(Convert(byVariant, VT_I4), "I4:8");
    EXPECT_EQ(Convert(byVariant, VT_BSTR), "BSTR:7.5");
    BSTR text = SysAllocString(u"True");
    VARIANT byText = Of(VT_BYREF | VT_BSTR);
    byText.pbstrVal = &text;
    EXPECT_EQ(Convert(byText, VT_BOOL), "BOOL:-1");
    SysFreeString(text);
    VARIANT nowhere = Of(VT_BYREF | VT_I4);
    // Convert has no word for E_INVALIDARG, so the code comes back as a number after "hr ".
    EXPECT_EQ(Convert(nowhere, VT_I4), "hr " + std::to_string(E_INVALIDARG));
}

TEST(VariantChangeType, ConvertsInPlace) {
    VARIANT v = Of(VT_BSTR);
    v.bstrVal = SysAllocString(u"12");
    // Source and destination are one variable, so the text must be read before its BSTR is freed,
    // and the number stored after that.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(com::Utf8FromBstr(v.bstrVal), "12");
    // A failure leaves the variant as it was.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_NULL), DISP_E_TYPEMISMATCH);
    // The old text may be released only once the conversion has succeeded; clearing the
    // destination first would lose it here.
    EXPECT_EQ(com::Utf8FromBstr(v.bstrVal), "12");
    VariantClear(&v);
}

} // namespace
