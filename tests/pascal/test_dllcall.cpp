// Shared-library calls: the plain-C layer (TDllFunction) and its binding to
// script values (BindExternal), into the system's C library and a small test
// library (on Windows through the kit's own call thunk, under Wine).
#include "dllcall.h"
#include "external_decl.h"

#include <gtest/gtest.h>

#include <cmath>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

using namespace pascal;

namespace {

// The path comes from a build-time macro, so the tests load the library by that exact path instead
// of leaving it to the system's search order.
const std::string kTestLibrary = KIT_DLLTEST_PATH;

// The system's C library and the names of the routines used from it: on
// Windows the C runtime (msvcrt.dll) holds libc's and libm's, where long is 32
// bits wide and a 64-bit labs is _abs64.
#ifdef _WIN32
const std::string kLibC = "msvcrt.dll";
const std::string kLibM = "msvcrt.dll";
const char* const kLLAbs = "_abs64";
const char* const kGetPid = "_getpid";
int ProcessId() {
    return _getpid();
}
// What the system says of a library that is not there.
const char* const kNoLibraryText = "found"; // "... could not be found.", Wine: "Module not found."
#else
const std::string kLibC = "libc.so.6";
const std::string kLibM = "libm.so.6";
const char* const kLLAbs = "llabs";
const char* const kGetPid = "getpid";
int ProcessId() {
    return ::getpid();
}
const char* const kNoLibraryText = "No such file";
#endif

// Fills only the integer slot. Integers, Booleans and pointers all travel in i; which one the
// callee receives is decided by the TDllType declared for that position, not by the value.
TDllValue Int(int64_t i) {
    TDllValue v;
    v.i = i;
    return v;
}

// Serves Float parameters as well as Double ones: the value is held as a double in d and narrowed
// only when the declared type is Float.
TDllValue Real(double d) {
    TDllValue v;
    v.d = d;
    return v;
}

TDllValue Text(std::string s) {
    TDllValue v;
    v.s = std::move(s);
    return v;
}

TDllParam P(TDllType type, bool byRef = false) {
    return TDllParam{type, byRef};
}

// Catches TDllError alone, so any other exception escapes and fails the test. The "(no error)"
// text makes an unexpected success show up as a readable mismatch against the expected message.
std::string ErrorOf(TDllFunction& f, const std::vector<TDllValue>& args) {
    try {
        f.Call(args);
    } catch (const TDllError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(DllCall, IntegerKinds) {
    TDllFunction abs(kLibC, "abs", {P(TDllType::Int32)}, TDllType::Int32);
    EXPECT_EQ(abs.Call({Int(-5)}).i, 5);
    TDllFunction llabs(kLibC, kLLAbs, {P(TDllType::Int64)}, TDllType::Int64);
    // The argument needs more than 32 bits, so a call that cut it to 32 would return a different
    // number.
    EXPECT_EQ(llabs.Call({Int(-5000000000000)}).i, 5000000000000);
    TDllFunction getpid(kLibC, kGetPid, {}, TDllType::Int32);
    EXPECT_EQ(getpid.Call({}).i, ProcessId());
    // A negative Int32 result is sign-extended, not read as 4 billion.
    TDllFunction neg(kTestLibrary, "kit_add_u32", {P(TDllType::Int32), P(TDllType::Int32)},
                     TDllType::Int32);
    // The sum leaves the routine as the 32-bit pattern 0xFFFFFFFE; read as Int32 and widened with
    // its sign, it becomes -2 in the 64-bit i.
    EXPECT_EQ(neg.Call({Int(-3), Int(1)}).i, -2);
    TDllFunction u32(kTestLibrary, "kit_add_u32", {P(TDllType::UInt32), P(TDllType::UInt32)},
                     TDllType::UInt32);
    // Addition wraps at 32 bits: 0xFFFFFFFF + 2 is 0x100000001, of which the low half, 1, remains.
    EXPECT_EQ(u32.Call({Int(0xFFFFFFFF), Int(2)}).i, 1);
    // The counterpart of the sign-extended case: with the top bit set, a UInt32 result is
    // zero-extended, so i holds 2147483648 and not a negative number.
    EXPECT_EQ(u32.Call({Int(0x80000000), Int(0)}).i, 0x80000000);
    TDllFunction u64(kTestLibrary, "kit_max_u64", {}, TDllType::UInt64);
    // i is signed, so the largest unsigned 64-bit value, with all its bits set, reads back as -1.
    // The bits are intact; a caller wanting the unsigned number has to reinterpret them.
    EXPECT_EQ(u64.Call({}).i, -1);
}

TEST(DllCall, RealKinds) {
    TDllFunction pow(kLibM, "pow", {P(TDllType::Double), P(TDllType::Double)}, TDllType::Double);
    EXPECT_DOUBLE_EQ(pow.Call({Real(2), Real(10)}).d, 1024);
    TDllFunction sqrt(kLibM, "sqrt", {P(TDllType::Double)}, TDllType::Double);
    EXPECT_DOUBLE_EQ(sqrt.Call({Real(2.25)}).d, 1.5);
    // A Float goes out as a single and comes back widened to double. Both 3 and 1.5 are exact in
    // single precision, so the round trip loses nothing and the comparison can be strict.
    TDllFunction half(kTestLibrary, "kit_half", {P(TDllType::Float)}, TDllType::Float);
    EXPECT_DOUBLE_EQ(half.Call({Real(3)}).d, 1.5);
}

TEST(DllCall, BooleanKinds) {
    TDllFunction even(kTestLibrary, "kit_is_even", {P(TDllType::Int32)}, TDllType::Bool8);
    EXPECT_EQ(even.Call({Int(4)}).i, 1);
    EXPECT_EQ(even.Call({Int(7)}).i, 0);
    // Any non-zero Boolean argument arrives as 1.
    TDllFunction byte(kTestLibrary, "kit_bool_byte", {P(TDllType::Bool8)}, TDllType::Int32);
    EXPECT_EQ(byte.Call({Int(-1)}).i, 1);
    // The low byte of 256 is zero, so this fails if the argument is merely truncated to a byte.
    // The test for non-zero has to look at the whole integer first.
    EXPECT_EQ(byte.Call({Int(256)}).i, 1);
    EXPECT_EQ(byte.Call({Int(0)}).i, 0);
}

TEST(DllCall, TextAndPointerKinds) {
    TDllFunction strlen(kLibC, "strlen", {P(TDllType::Utf8Text)}, TDllType::Int64);
    EXPECT_EQ(strlen.Call({Text("hello")}).i, 5);
    EXPECT_EQ(strlen.Call({Text("")}).i, 0);
    TDllFunction echo(kTestLibrary, "kit_echo", {P(TDllType::Utf8Text)}, TDllType::Utf8Text);
    // The two escaped bytes are one accented letter in UTF-8. The plain layer hands the bytes
    // through unchanged in both directions; converting to and from script strings is left to
    // BindExternal.
    TDllValue r = echo.Call({Text("h\xC3\xA9")});
    EXPECT_EQ(r.s, "h\xC3\xA9");
    EXPECT_FALSE(r.nil);
    TDllFunction none(kTestLibrary, "kit_null_text", {}, TDllType::Utf8Text);
    // A null text result sets nil, which keeps it apart from a routine that returns an empty
    // string.
    EXPECT_TRUE(none.Call({}).nil);

    TDllFunction isNull(kTestLibrary, "kit_is_null", {P(TDllType::Utf8Text)}, TDllType::Int32);
    // With nil set, a text parameter passes a null pointer. An empty text without nil passes a
    // valid pointer to a terminator, which is why the two calls below give 1 and 0.
    TDllValue nil;
    nil.nil = true;
    EXPECT_EQ(isNull.Call({nil}).i, 1);
    EXPECT_EQ(isNull.Call({Text("")}).i, 0);
    TDllFunction isNullPointer(kTestLibrary, "kit_is_null", {P(TDllType::Pointer)},
                               TDllType::Int32);
    EXPECT_EQ(isNullPointer.Call({Int(0)}).i, 1);

    int cell = 77;
    TDllFunction deref(kTestLibrary, "kit_deref", {P(TDllType::Pointer)}, TDllType::Int32);
    // A pointer travels as an integer: the address goes through uintptr_t and then into the signed
    // 64-bit slot. The callee reads the caller's own variable here, so cell has to live until the
    // call returns.
    EXPECT_EQ(deref.Call({Int(int64_t(reinterpret_cast<uintptr_t>(&cell)))}).i, 77);

    TDllFunction wideLen(kTestLibrary, "kit_wide_len", {P(TDllType::Utf16Text)}, TDllType::Int32);
    TDllValue wide;
    // Wide text has its own field, w, used for Utf16Text in both directions. The accented letter
    // is a single UTF-16 unit, so the length is 5, where UTF-8 would need 6 bytes.
    wide.w = u"h\u00e9llo";
    EXPECT_EQ(wideLen.Call({wide}).i, 5);
    TDllFunction wideHello(kTestLibrary, "kit_wide_hello", {}, TDllType::Utf16Text);
    EXPECT_EQ(wideHello.Call({}).w, u"h\u00e9llo");
}

TEST(DllCall, ByReferenceParameters) {
    // A var parameter passes the address of a private copy of the value.
    TDllFunction deref(kTestLibrary, "kit_deref", {P(TDllType::Int32, true)}, TDllType::Int32);
    EXPECT_EQ(deref.Call({Int(42)}).i, 42);
    TDllFunction store(kTestLibrary, "kit_store", {P(TDllType::Int32, true)}, TDllType::Void);
    TDllValue arg = Int(1);
    store.Call({arg});
    EXPECT_EQ(arg.i, 1);
}

TEST(DllCall, MixedArguments) {
    TDllFunction mix(kTestLibrary, "kit_mix",
                     {P(TDllType::Int32), P(TDllType::Double), P(TDllType::Int64),
                      P(TDllType::Bool8), P(TDllType::Utf8Text)},
                     TDllType::Double);
    // The sum mixes every argument: 1 + 0.5 + 10000000000 + 1 for the Boolean + 3 for the length
    // of "abc" gives 10000000005.5. The third one exceeds 32 bits, so losing its upper half would
    // show.
    EXPECT_DOUBLE_EQ(mix.Call({Int(1), Real(0.5), Int(10000000000), Int(1), Text("abc")}).d,
                     10000000005.5);
}

// Routines of many arguments, which the calling convention puts partly on the
// stack; each weighs its arguments by position, so a slot in the wrong place
// or register of the wrong kind changes the result.
TEST(DllCall, ArgumentsOnTheStack) {
    using T = TDllType;
    struct TCase {
        const char* symbol;
        std::vector<TDllParam> params;
        std::vector<TDllValue> args;
        TDllType result;
        // Integer results are kept here too and cast back before comparing. That is exact for
        // whole numbers below 2^53, and the largest one in the table is about 7.5 million.
        double expected; // the real result, or the integer one
    };
    // In the first two rows each argument is multiplied by its one-based position, for instance
    // 0.25 * 2 = 0.5 and -3 * 3 = -9. In kit_sum7 the weights are powers of ten, so a wrong digit
    // in 7554321 points to the argument that went astray.
    const TCase cases[] = {
        {"kit_weigh",
         {P(T::Double), P(T::Float), P(T::Int32), P(T::Double), P(T::Float), P(T::Double)},
         {Real(0.5), Real(0.25), Int(-3), Real(1.5), Real(-0.125), Real(1000)},
         T::Double,
         0.5 + 0.5 - 9 + 6 - 0.625 + 6000},
        {"kit_poly10",
         std::vector<TDllParam>(10, P(T::Double)),
         {Real(1), Real(2), Real(3), Real(4), Real(5), Real(6), Real(7), Real(8), Real(9.5),
          Real(-10)},
         T::Double,
         1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 85.5 - 100},
        {"kit_sum7",
         {P(T::Int32), P(T::Int64), P(T::Int32), P(T::Int64), P(T::Int32), P(T::Int64),
          P(T::Int32)},
         {Int(1), Int(2), Int(3), Int(4), Int(-5), Int(6), Int(7)},
         T::Int64,
         1 + 20 + 300 + 4000 - 50000 + 600000 + 7000000},
        {"kit_mix_floats",
         {P(T::Float), P(T::Int32), P(T::Float), P(T::Int32), P(T::Float), P(T::Float)},
         {Real(0.5), Int(3), Real(1.5), Int(2), Real(-0.25), Real(8)},
         T::Float,
         0.5 + 4.5 - 2 - 2},
    };
    for (const TCase& c : cases) {
        TDllFunction f(kTestLibrary, c.symbol, c.params, c.result);
        const TDllValue r = f.Call(c.args);
        // Int64 is the one integer result type in the table and arrives in i; Double and Float
        // both arrive in d. A row with another integer type would need this condition widened.
        if (c.result == T::Int64)
            EXPECT_EQ(r.i, int64_t(c.expected)) << c.symbol;
        else
            EXPECT_DOUBLE_EQ(r.d, c.expected) << c.symbol;
    }

    // One integer selects one of five text pointers. The x64 Windows convention has registers for
    // just the first four arguments, so there the last two pointers travel on the stack.
    TDllFunction pick(kTestLibrary, "kit_pick",
                      {P(T::Int32), P(T::Utf8Text), P(T::Utf8Text), P(T::Utf8Text), P(T::Utf8Text),
                       P(T::Utf8Text)},
                      T::Utf8Text);
    const std::vector<std::string> texts{"one", "two", "three", "four", "five"};
    // The selector counts from 1, so n = 5 must return texts[4], "five". Trying each position
    // checks every pointer slot separately.
    for (int n = 1; n <= 5; ++n) {
        std::vector<TDllValue> args{Int(n)};
        for (const auto& text : texts)
            args.push_back(Text(text));
        EXPECT_EQ(pick.Call(args).s, texts[size_t(n - 1)]) << n;
    }

    // Starts at 0 so that the final 10, the sum 1 + 2 + 3 + 4, can only come from the routine
    // writing through its fifth argument.
    int cell = 0;
    TDllFunction store(kTestLibrary, "kit_store_fifth",
                       {P(T::Int32), P(T::Int32), P(T::Int32), P(T::Int32), P(T::Pointer)},
                       T::Void);
    store.Call({Int(1), Int(2), Int(3), Int(4), Int(int64_t(reinterpret_cast<uintptr_t>(&cell)))});
    EXPECT_EQ(cell, 10);
}

TEST(DllCall, LoadFailuresNameLibraryAndRoutine) {
    // Creating the function for a missing library does not throw; the failure is reported by Call.
    // That is why the object is built outside ErrorOf.
    TDllFunction missingLib("libkit_no_such_library.so.9", "f", {}, TDllType::Void);
    std::string error = ErrorOf(missingLib, {});
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. What
    // follows the colon is the system's own text and differs between platforms.
    EXPECT_EQ(error.rfind("Cannot load library 'libkit_no_such_library.so.9' for routine 'f': ", 0),
              0u)
        << error;
    EXPECT_NE(error.find(kNoLibraryText), std::string::npos) << error;
    // The failure repeats on every call rather than turning into a crash.
    EXPECT_EQ(ErrorOf(missingLib, {}), error);

    TDllFunction dllName("kit_nothing.dll", "GetTickCount", {}, TDllType::UInt32);
    EXPECT_EQ(ErrorOf(dllName, {})
                  .rfind("Cannot load library 'kit_nothing.dll' for routine "
                         "'GetTickCount': ",
                         0),
              0u);

    // The library itself loads here, so the message must name the missing routine instead of
    // reporting a load failure.
    TDllFunction missingSymbol(kLibC, "kit_no_such_symbol", {}, TDllType::Int32);
    EXPECT_EQ(ErrorOf(missingSymbol, {}),
              "Cannot find routine 'kit_no_such_symbol' in library '" + kLibC + "'");

    TDllFunction abs(kLibC, "abs", {P(TDllType::Int32)}, TDllType::Int32);
    // Library and routine both exist, which leaves the argument count as the only thing to refuse.
    // The check matters because a C routine cannot notice missing arguments itself.
    EXPECT_EQ(ErrorOf(abs, {}),
              "Routine 'abs' in library '" + kLibC + "' takes 1 arguments, not 0");
}

// Binding to script values ------------------------------------------------------

namespace {

// typeName is more than a label: "PChar" and "PWideChar" share ExternalType::PChar, and the name
// decides whether the text goes out as UTF-8 or UTF-16.
ExternalParam Param(const char* name, ExternalType type, const char* typeName, bool byRef = false) {
    ExternalParam p;
    p.name = name;
    p.type = type;
    p.typeName = typeName;
    p.byRef = byRef;
    return p;
}

ExternalDecl Decl(std::string library, std::string symbol, std::vector<ExternalParam> params,
                  ExternalType result, std::string resultName) {
    ExternalDecl d;
    // Copies symbol before it is moved from below; with the order reversed, the routine name used
    // in messages could be lost.
    d.routine = symbol;
    d.library = std::move(library);
    d.symbol = std::move(symbol);
    d.params = std::move(params);
    d.result = result;
    d.resultTypeName = std::move(resultName);
    return d;
}

// Binding and calling sit in one try block, so an error is caught whichever of the two steps
// raises it. Only ScriptError is caught, which also checks that library failures reach scripts as
// that type.
std::string BindError(const ExternalDecl& decl, std::vector<Value> args = {}) {
    try {
        BindExternal(decl)(args);
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(DllBind, ConvertsScriptValues) {
    auto strlen = BindExternal(Decl(kLibC, "strlen", {Param("s", ExternalType::PChar, "PChar")},
                                    ExternalType::Int64, "Int64"));
    // Strings are UTF-16 in scripts and UTF-8 for PChar: 'hé' is 3 bytes.
    std::vector<Value> args{Value(u"h\u00e9")};
    EXPECT_EQ(strlen(args).AsInteger(), 3);
    args = {Value(12345)}; // a number passes as its text
    EXPECT_EQ(strlen(args).AsInteger(), 5);
}

TEST(DllBind, ResultsBecomeValues) {
    auto even = BindExternal(Decl(kTestLibrary, "kit_is_even",
                                  {Param("n", ExternalType::Integer, "Integer")},
                                  ExternalType::Boolean, "Boolean"));
    // The text "10" is converted to the integer 10 because the parameter is declared Integer.
    std::vector<Value> args{Value(u"10")};
    Value r = even(args);
    // The kind of the value matters as well as its truth: a Boolean declaration must yield a
    // script Boolean, not the integer 1.
    EXPECT_TRUE(r.isBoolean());
    EXPECT_TRUE(r.AsBoolean());

    auto echo =
        BindExternal(Decl(kTestLibrary, "kit_echo", {Param("s", ExternalType::String, "string")},
                          ExternalType::PChar, "PChar"));
    // Goes from UTF-16 to UTF-8 for the call and back for the result, so the two non-ASCII letters
    // would come back garbled if either conversion were missing.
    args = {Value(u"gr\u00fc\u00df")};
    EXPECT_EQ(echo(args).AsString(), u"gr\u00fc\u00df");
    auto none = BindExternal(Decl(kTestLibrary, "kit_null_text", {}, ExternalType::PChar, "PChar"));
    // A script sees a null text result as an empty string; the distinction that nil makes in the
    // plain layer is gone at this level.
    EXPECT_EQ(none({}).AsString(), u"");

    auto wide = BindExternal(Decl(kTestLibrary, "kit_wide_len",
                                  {Param("s", ExternalType::PChar, "PWideChar")},
                                  ExternalType::Integer, "Integer"));
    args = {Value(u"h\u00e9llo")};
    EXPECT_EQ(wide(args).AsInteger(), 5);

    auto isNull = BindExternal(Decl(kTestLibrary, "kit_is_null",
                                    {Param("p", ExternalType::Pointer, "Pointer")},
                                    ExternalType::Integer, "Integer"));
    // A script Null becomes a null pointer, which the routine confirms by returning 1.
    args = {Value::Null()};
    EXPECT_EQ(isNull(args).AsInteger(), 1);

    auto getpid = BindExternal(Decl(kLibC, kGetPid, {}, ExternalType::Integer, "Integer"));
    EXPECT_EQ(getpid({}).AsInteger(), ProcessId());
    // A Void result gives an empty Value, so a procedure can go through the same kind of callable
    // as a function.
    auto proc = BindExternal(Decl(kTestLibrary, "kit_store",
                                  {Param("p", ExternalType::Integer, "Integer", true)},
                                  ExternalType::Void, ""));
    args = {Value(5)};
    EXPECT_TRUE(proc(args).isEmpty());
}

TEST(DllBind, Errors) {
    auto abs = Decl(kLibC, "abs", {Param("n", ExternalType::Integer, "Integer")},
                    ExternalType::Integer, "Integer");
    // 2^40 has no set bit among its low 32, so silent truncation would call abs(0). The value is
    // refused before the call instead, with the argument counted from 1.
    EXPECT_EQ(BindError(abs, {Value(int64_t(1) << 40)}),
              "Argument 1 of routine 'abs' in library '" + kLibC +
                  "': 1099511627776 does not fit 32 "
                  "bits");
    EXPECT_EQ(BindError(abs, {Value(u"abc")}), "'abc' is not a valid integer value");
    // The binding words this itself, with a small "routine", where TDllFunction's own message
    // begins with a capital. Comparing the full text shows which layer made the check.
    EXPECT_EQ(BindError(abs, {}),
              "routine 'abs' in library '" + kLibC + "' takes 1 arguments, not 0");
    // No argument is passed although one is declared, yet the complaint is about the type:
    // declarations are checked before argument counts.
    EXPECT_EQ(BindError(Decl(kLibC, "abs", {Param("n", ExternalType::Variant, "")},
                             ExternalType::Integer, "Integer")),
              "Parameter 'n' of routine 'abs' in library '" + kLibC +
                  "' needs a type a library call "
                  "can pass (Integer, Cardinal, Int64, Double, Boolean, PChar, string or Pointer)");
    EXPECT_EQ(BindError(Decl(kLibC, "abs", {}, ExternalType::Variant, "TFoo")),
              "The result of routine 'abs' in library '" + kLibC +
                  "' needs a type a library call can "
                  "return (Integer, Cardinal, Int64, Double, Boolean, PChar, string or Pointer)");
    // The plain layer's message passes through unchanged, but as a ScriptError.
    EXPECT_EQ(BindError(Decl(kLibC, "kit_missing", {}, ExternalType::Void, "")),
              "Cannot find routine 'kit_missing' in library '" + kLibC + "'");
}
