// The variant value: Delphi's conversions, operators on mixed kinds, texts and
// copy-on-write sharing.
#include "value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pascal {
namespace {

// Checks the Value type through its conversions, operators, constructors, text handling and
// copying. errorOf runs a callable and returns the message of the ScriptError it throws, or an
// empty string when it throws nothing, so expected failures compare as plain strings; exceptions
// of other types pass through and fail the test. The tests share no state.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

TEST(ValueConversions, TextsToNumbers) {
    struct Case {
        const char16_t* text;
        int64_t integer; // when ok
        const char* error;
    } cases[] = {
        {u"42", 42, ""},
        {u"  -7 ", -7, ""},
        {u"$FF", 255, ""},
        {u"0x10", 16, ""},
        {u"2.5", 2, ""}, // rounds half to even
        {u"3.5", 4, ""},
        {u"9223372036854775807", INT64_MAX, ""},
        {u"abc", 0, "'abc' is not a valid integer value"},
        {u"", 0, "'' is not a valid integer value"},
        {u"1 2", 0, "'1 2' is not a valid integer value"},
        {u"1e400", 0, "'1e400' is not a valid integer value"},
        {u"1e300", 0, "Invalid floating point operation"},
    };
    // 1e400 is beyond the range of a double and fails as a text, whereas 1e300 parses but does not
    // fit int64_t, hence the different message.
    for (const Case& c : cases) {
        Value v{std::u16string_view(c.text)};
        if (*c.error)
            EXPECT_EQ(errorOf([&] { v.AsInteger(); }), c.error) << v.AsUtf8();
        else
            EXPECT_EQ(v.AsInteger(), c.integer) << v.AsUtf8();
    }
    EXPECT_EQ(Value(u"1.5e3").AsDouble(), 1500.0);
    EXPECT_EQ(errorOf([] { Value(u"1,5").AsDouble(); }),
              "'1,5' is not a valid floating point value");
    EXPECT_EQ(errorOf([] { Value(u"nan").AsDouble(); }),
              "'nan' is not a valid floating point value");
    EXPECT_TRUE(Value(u"TRUE").AsBoolean());
    EXPECT_FALSE(Value(u"0").AsBoolean());
    EXPECT_EQ(errorOf([] { Value(u"yes").AsBoolean(); }), "'yes' is not a valid Boolean value");
}

TEST(ValueConversions, ValuesToTexts) {
    struct Case {
        Value value;
        const char* text;
    } cases[] = {
        {Value(), ""},
        {Value(-12), "-12"},
        {Value(0.1), "0.1"},
        {Value(1e20), "1E20"},
        {Value(1.5e-7), "1.5E-7"},
        {Value(123456.789), "123456.789"},
        {Value(true), "True"},
        {Value::DateTime(45000.5), "2023-03-15 12:00:00"},
        {Value::DateTime(45000.0), "2023-03-15"},
        {Value::DateTime(0.25), "06:00:00"},
    };
    // A date value drops a time of midnight, and day 0 drops the date: 0.25 is shown as 06:00:00
    // alone.
    for (const Case& c : cases)
        EXPECT_EQ(c.value.AsUtf8(), c.text);
    // True converts to -1, the variant convention of all bits set, not to 1.
    EXPECT_EQ(Value(true).AsInteger(), -1);
    EXPECT_EQ(errorOf([] { Value::Null().AsInteger(); }),
              "Could not convert variant of type (Null) into type (Integer)");
}

TEST(ValueOperators, MixedKinds) {
    // A text and a number are added as numbers, but two texts are joined, so 10 and 5 give 105.
    EXPECT_EQ(OpAdd(Value(u"10"), Value(5)).AsInteger(), 15);
    EXPECT_EQ(OpAdd(Value(u"10"), Value(u"5")).AsUtf8(), "105");
    EXPECT_EQ(OpAdd(Value(u"1.5"), Value(1)).AsDouble(), 2.5);
    EXPECT_EQ(OpAdd(Value(), Value(u"x")).AsUtf8(), "x");
    EXPECT_TRUE(OpAdd(Value::Null(), Value(1)).isNull());
    EXPECT_EQ(errorOf([] { OpAdd(Value(INT64_MAX), Value(1)); }), "Integer overflow");
    EXPECT_EQ(errorOf([] { OpMod(Value(1), Value(0)); }), "Division by zero");
    // In C++ this remainder is undefined, as the quotient 2^63 does not fit, so the operator has
    // to treat it apart; integer division reports the overflow.
    EXPECT_EQ(OpMod(Value(INT64_MIN), Value(-1)).AsInteger(), 0);
    EXPECT_EQ(errorOf([] { OpIntDiv(Value(INT64_MIN), Value(-1)); }), "Integer overflow");
    EXPECT_TRUE(OpDivide(Value(1), Value(4)).isDouble());
    EXPECT_TRUE(OpAnd(Value(true), Value(false)).isBoolean());
    EXPECT_EQ(OpAnd(Value(6), Value(3)).AsInteger(), 2);
    // The shift fills with zeros, not the sign: of 64 one bits four remain, which is 15.
    EXPECT_EQ(OpShr(Value(-1), Value(60)).AsInteger(), 15);
    EXPECT_EQ(OpShl(Value(1), Value(64)).AsInteger(), 1); // count modulo 64
    EXPECT_TRUE(OpEqual(Value(u"1"), Value(1)));
    // Equality takes a text that is no number as unequal, while OpCompare raises an error for the
    // same pair.
    EXPECT_FALSE(OpEqual(Value(u"x"), Value(1)));
    EXPECT_TRUE(OpEqual(Value::Null(), Value::Null()));
    EXPECT_FALSE(OpEqual(Value::Null(), Value(0)));
    EXPECT_TRUE(OpEqual(Value(), Value(u"")));
    EXPECT_TRUE(OpCompare(Value(u"abc"), Value(u"abd")) < 0);
    EXPECT_TRUE(OpCompare(Value(false), Value(true)) < 0);
    EXPECT_TRUE(OpCompare(Value(u"10"), Value(9)) > 0); // numerically, not as texts
    EXPECT_EQ(errorOf([] { (void)(OpCompare(Value(u"x"), Value(1)) < 0); }),
              "'x' is not a valid floating point value");
}

TEST(ValueConstruction, HostTypesMakeTheExpectedKinds) {
    EXPECT_TRUE(Value("text").isString()); // not the Boolean a pointer would make
    EXPECT_EQ(Value(std::string("\xC3\xA9")).AsString(), u"\u00E9");
    EXPECT_EQ(Value(size_t(3)).AsInteger(), 3);
    // The 64 bits are kept and read as signed.
    EXPECT_EQ(Value(UINT64_MAX).AsInteger(), -1);
    EXPECT_EQ(Value(varVariant).AsInteger(), 12);
    EXPECT_TRUE(Value(false).isBoolean());
}

TEST(ValueTexts, Utf16UnitsAndUtf8) {
    Value s = Value::FromUtf8("a\xC3\xA9\xF0\x9F\x98\x80"); // a, e-acute, one emoji (two units)
    EXPECT_EQ(s.Length(), 4);
    EXPECT_EQ(s.AsUtf8(), "a\xC3\xA9\xF0\x9F\x98\x80");
    // The literal is split because an a right after the escape would count as a further hex digit.
    EXPECT_EQ(Value::FromUtf8("\xFF"
                              "a")
                  .AsString(),
              u"\uFFFDa");
    EXPECT_EQ(Value::FromUtf8("\xC0\x80").AsString(), u"\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");                     // lone surrogate
    // Positions count from 1 and the length is 4, so 5 is the first one past the end.
    EXPECT_EQ(errorOf([&] { s.CharAt(5); }), "String index out of bounds (5)");
}

TEST(ValueSharing, CopiesAreIndependent) {
    Value a = Value(u"abc");
    Value b = a;
    b.SetCharAt(1, u'X');
    EXPECT_EQ(a.AsUtf8(), "abc");
    EXPECT_EQ(b.AsUtf8(), "Xbc");
    b.AppendString(u"!");
    EXPECT_EQ(a.AsUtf8(), "abc");

    // Each bound is a low index and a count: {1, 2} covers 1 to 2 and {0, 3} covers 0 to 2, so the
    // second dimension's high is 0 + 3 - 1 = 2.
    ArrayBound bounds[] = {{1, 2}, {0, 3}};
    Value m = Value::Array(bounds);
    int64_t at[] = {2, 1};
    m.AtMut(at) = Value(7);
    Value n = m;
    n.AtMut(at) = Value(8);
    EXPECT_EQ(m.At(at).AsInteger(), 7);
    EXPECT_EQ(n.At(at).AsInteger(), 8);
    EXPECT_EQ(m.Bound(2).high(), 2);
    int64_t outside[] = {3, 0};
    EXPECT_EQ(errorOf([&] { m.At(outside); }), "Variant or safe array index out of bounds");
    // The high index would be INT64_MAX + 2 - 1, which overflows, so such bounds must be refused.
    ArrayBound huge[] = {{INT64_MAX, 2}};
    EXPECT_EQ(errorOf([&] { Value::Array(huge); }), "Invalid variant array bounds");
}

} // namespace
} // namespace pascal
