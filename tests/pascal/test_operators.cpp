// Operators as compiled code sees them: every binary and unary operator, on
// every pair of sample values, through every shape the compiler turns into
// different instructions (operands from the stack, locals, globals, var
// parameters, literals, elements, in-place updates, conditions of a jump,
// targets that held a text or an array before), must give
// exactly what the value-level operator (value.h) gives: the same kind, the
// same value, or the same error text. The VM's fast paths and combined
// instructions are only allowed to be faster, never different.
#include "host_api.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

namespace pascal::test {
namespace {

// A sample is known to the scripts by its index in the vector: V(i) fetches it, and the routines
// that contain its literal end in the same number. The vector used to build a script must
// therefore be the one used to run it.
struct TSample {
    Value v;
    const char* sLiteral; // how a script writes it, or null when it has no literal form
};

// The values are picked for their edges. 2^62 added to itself gives 2^63, one more than INT64_MAX;
// 64 used as a shift count equals the width of the integer; '10' and '2.5' are texts that read as
// numbers, while 'abc' and the empty text do not. Samples with a null literal reach a script only
// through V, so they are left out of the literal shapes on that side.
std::vector<TSample> Samples() {
    return {
        {Value(0), "0"},
        {Value(7), "7"},
        {Value(64), "64"},
        {Value(-3), nullptr},
        {Value(INT64_MAX), "9223372036854775807"},
        {Value(INT64_MIN), nullptr},
        {Value(int64_t(1) << 62), "4611686018427387904"},
        {Value(2.5), "2.5"},
        {Value(-0.5), nullptr},
        {Value(u"10"), "'10'"},
        {Value(u"2.5"), "'2.5'"},
        {Value(u"abc"), "'abc'"},
        {Value(u""), "''"},
        {Value(u"true"), "'true'"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value::Null(), "Null"},
        {Value(), "Unassigned"},
        {Value::DateTime(1.5), nullptr},
    };
}

// A value with its kind, exact enough to tell any two results apart.
std::string Show(const Value& v) {
    // Room enough for the longest number: an int64 takes at most 20 characters and a %.17g double
    // at most 24, plus the kind in front.
    char text[64];
    switch (v.kind()) {
    case ValueKind::Empty:
        return "Empty";
    case ValueKind::Null:
        return "Null";
    case ValueKind::Integer:
        std::snprintf(text, sizeof text, "Integer %" PRId64, v.rawInt());
        return text;
    // 17 significant digits are enough to tell any two different finite doubles apart, so a result
    // that is off in the last bit still gives a different text.
    case ValueKind::Double:
        std::snprintf(text, sizeof text, "Double %.17g", v.rawDouble());
        return text;
    // A date is also stored as a double; the different prefix makes a Date 1.5 and a Double 1.5
    // unequal, so losing the kind counts as a failure.
    case ValueKind::DateTime:
        std::snprintf(text, sizeof text, "Date %.17g", v.rawDouble());
        return text;
    case ValueKind::Boolean:
        return v.rawInt() ? "Boolean True" : "Boolean False";
    case ValueKind::String:
        return "String '" + v.AsUtf8() + "'";
    // Other kinds are shown by type name alone, without their contents.
    default:
        return std::string("other ") + v.TypeName();
    }
}

// The reference: the value-level operator, with the short-circuit rule of
// `and` and `or` (a Boolean False or True on the left decides alone).
using TBinary = std::function<Value(const Value&, const Value&)>;

// One operator in two forms: sText is pasted into the script, and Apply computes the same thing
// directly to give the expected result.
struct TOperator {
    const char* sText;
    TBinary Apply;
};

// The index in this list is the parameter of the BinaryOperator tests, and OperatorName looks up
// its names by the same index. A new operator needs an entry at the same position in both lists.
std::vector<TOperator> Operators() {
    // For `and` and `or` the left operand is returned as it is when it decides, so OpAnd and OpOr
    // do not see the right one, and an operand they would refuse causes no error. The comparisons
    // wrap a C++ bool in a Value, so their expected result is of kind Boolean: `=` and `<>` come
    // from OpEqual, the other four from the sign of OpCompare.
    return {
        {"+", OpAdd},
        {"-", OpSubtract},
        {"*", OpMultiply},
        {"/", OpDivide},
        {"div", OpIntDiv},
        {"mod", OpMod},
        {"and", [](const Value& a,
                   const Value& b) { return a.isBoolean() && !a.rawInt() ? a : OpAnd(a, b); }},
        {"or", [](const Value& a,
                  const Value& b) { return a.isBoolean() && a.rawInt() ? a : OpOr(a, b); }},
        {"xor", OpXor},
        {"shl", OpShl},
        {"shr", OpShr},
        {"=", [](const Value& a, const Value& b) { return Value(OpEqual(a, b)); }},
        {"<>", [](const Value& a, const Value& b) { return Value(!OpEqual(a, b)); }},
        {"<", [](const Value& a, const Value& b) { return Value(OpCompare(a, b) < 0); }},
        {"<=", [](const Value& a, const Value& b) { return Value(OpCompare(a, b) <= 0); }},
        {">", [](const Value& a, const Value& b) { return Value(OpCompare(a, b) > 0); }},
        {">=", [](const Value& a, const Value& b) { return Value(OpCompare(a, b) >= 0); }},
    };
}

// Turns a computation into text whether it succeeds or fails, so an expected error is compared in
// the same way as an expected value. The `error: ` prefix must stay the same as in
// OperatorScript::Run. Only ScriptError is caught; another exception fails the test.
std::string Outcome(const std::function<Value()>& compute) {
    try {
        return Show(compute());
    } catch (const ScriptError& e) {
        return "error: " + e.Message();
    }
}

// What a condition makes of a value: a Boolean as it is, anything else converted.
Value Truth(const Value& v) {
    // A Boolean skips the conversion. For other kinds AsBoolean may raise a ScriptError; Truth is
    // called inside Outcome, which turns that into the error text expected from the script's jump.
    return Value(v.isBoolean() ? v.rawInt() != 0 : v.AsBoolean());
}

// A scripter whose V(i) gives sample i; routines of the script run one case each.
class OperatorScript {
public:
    // The lambda keeps a reference to the caller's vector, so the samples must outlive this
    // object; the tests declare them before the script for that reason. An index outside the
    // vector throws from at() instead of reading past the end.
    explicit OperatorScript(const std::vector<TSample>& samples) {
        m_Scripter.DefineMethod("V", 1, 0, tkVariant, [&samples](TatVirtualMachine& vm) {
            vm.ReturnOutputArg(samples.at(size_t(vm.GetInputArgAsInteger(0))).v);
        });
    }
    // Has to come before the first Run. Errors are not caught here, so the tests wrap the call in
    // ASSERT_NO_THROW: a generated script that does not compile ends the test at once instead of
    // failing in every case.
    void Compile(const std::string& source) {
        m_Scripter.SourceCode().SetText(source);
        m_Scripter.Compile();
    }
    // Runs one routine of the compiled script and gives its result, or its error, in the same form
    // as Outcome. One compile serves many calls, so each shape sets the globals it reads before
    // reading them, and no case depends on the one before.
    std::string Run(const std::string& routine, std::initializer_list<Value> args) {
        try {
            return Show(m_Scripter.ExecuteSubroutine(routine, args));
        } catch (const ScriptError& e) {
            return "error: " + e.Message();
        }
    }

private:
    TatPascalScripter m_Scripter;
};

// Shapes with two sampled operands: routine name -> its body, OP standing for the operator.
const std::pair<const char*, const char*> kPairShapes[] = {
    {"StackStack", "Result := Id(V(i)) OP Id(V(j));"},
    {"LocalLocal", "A := V(i); B := V(j); Result := A OP B;"},
    {"StackLocal", "B := V(j); Result := Id(V(i)) OP B;"},
    {"LocalStack", "A := V(i); Result := A OP Id(V(j));"},
    {"GlobalGlobal", "GA := V(i); GB := V(j); Result := GA OP GB;"},
    {"LocalGlobal", "A := V(i); GB := V(j); Result := A OP GB;"},
    {"RefRef", "A := V(i); B := V(j); Result := ByRef(A, B);"},
    {"InPlace", "A := V(i); B := V(j); A := A OP B; Result := A;"},
    {"InPlaceRight", "A := V(i); B := V(j); B := A OP B; Result := B;"},
    {"IntoLocal", "A := V(i); B := V(j); N := A OP B; Result := N;"},
    {"InPlaceStack", "A := V(i); A := A OP Id(V(j)); Result := A;"},
    {"InPlaceGlobal", "GA := V(i); GB := V(j); GA := GA OP GB; Result := GA;"},
    {"Nested", "A := V(i); B := V(j); Result := Inner; "},
    {"GlobalLocal", "GA := V(i); B := V(j); Result := GA OP B;"},
    {"StackGlobal", "GB := V(j); Result := Id(V(i)) OP GB;"},
    {"IntoGlobal", "GN := 'held'; GA := V(i); GB := V(j); GN := GA OP GB; Result := GN;"},
    {"IntoHeldLocal", "N := [1]; A := V(i); B := V(j); N := A OP B; Result := N;"},
    {"IntoLocalFromGlobals", "N := 'held'; GA := V(i); GB := V(j); N := GA OP GB; Result := N;"},
    {"InPlaceElement", "A := V(i); E := [V(j)]; A := A OP E[0]; Result := A;"},
    {"InPlaceGlobalElement", "GA := V(i); GE := [V(j)]; GA := GA OP GE[0]; Result := GA;"},
    // A variable on the left of an element: the element is read first.
    {"LocalElement", "A := V(i); E := [V(j)]; Result := A OP E[0];"},
    {"GlobalElement", "GA := V(i); E := [V(j)]; Result := GA OP E[0];"},
    {"LocalElementPushed", "A := V(i); E := [V(j)]; Result := Id(A OP E[0]);"},
    {"IntoHeldGlobalLocalElement", "GN := [1]; A := V(i); E := [V(j)]; GN := A OP E[0]; "
                                   "Result := GN;"},
    // An element on the left of a variable, stored.
    {"IntoHeldFromElement", "N := 'held'; E := [V(i)]; B := V(j); N := E[0] OP B; Result := N;"},
    {"IntoGlobalFromElement", "GN := 'held'; GE := [V(i)]; GB := V(j); GN := GE[0] OP GB; "
                              "Result := GN;"},
};
// Shapes whose result is the truth of the operation (a jump on it).
const std::pair<const char*, const char*> kConditionShapes[] = {
    {"IfLocal", "A := V(i); B := V(j); if A OP B then Result := True else Result := False;"},
    {"IfStack", "if Id(V(i)) OP Id(V(j)) then Result := True else Result := False;"},
    {"WhileLocal", "A := V(i); B := V(j); Result := False; while A OP B do begin Result := True; "
                   "Break; end;"},
    {"RepeatLocal", "A := V(i); B := V(j); N := 0; repeat Inc(N); if N = 2 then Exit(False); "
                    "until A OP B; Result := True;"},
    {"IfGlobal", "GA := V(i); GB := V(j); if GA OP GB then Result := True else Result := False;"},
    {"IfLocalGlobal", "A := V(i); GB := V(j); if A OP GB then Result := True else "
                      "Result := False;"},
    {"IfStackGlobal", "GB := V(j); if Id(V(i)) OP GB then Result := True else Result := False;"},
    {"WhileGlobal", "GA := V(i); GB := V(j); Result := False; while GA OP GB do begin "
                    "Result := True; Break; end;"},
    {"IfGlobalElement", "GA := V(i); E := [V(j)]; if GA OP E[0] then Result := True else "
                        "Result := False;"},
    {"WhileLocalElement", "A := V(i); E := [V(j)]; Result := False; while A OP E[0] do begin "
                          "Result := True; Break; end;"},
};
// Shapes with a literal right (or left) operand: LIT stands for it.
const std::pair<const char*, const char*> kLiteralShapes[] = {
    {"LocalLit", "A := V(i); Result := A OP LIT;"},
    {"StackLit", "Result := Id(V(i)) OP LIT;"},
    {"GlobalLit", "GA := V(i); Result := GA OP LIT;"},
    {"InPlaceLit", "A := V(i); A := A OP LIT; Result := A;"},
    {"IntoLocalLit", "A := V(i); N := A OP LIT; Result := N;"},
    {"InPlaceGlobalLit", "GA := V(i); GA := GA OP LIT; Result := GA;"},
    {"IntoGlobalLit", "GN := 'held'; GA := V(i); GN := GA OP LIT; Result := GN;"},
    {"IntoLocalFromGlobalLit", "N := 'held'; GA := V(i); N := GA OP LIT; Result := N;"},
    {"IntoHeldFromElementLit", "N := 'held'; E := [V(i)]; N := E[0] OP LIT; Result := N;"},
    {"IntoGlobalFromElementLit", "GN := [1]; GE := [V(i)]; GN := GE[0] OP LIT; Result := GN;"},
};
// The routine's only parameter is called i here too, but the test passes it the index of the right
// operand, since the left one is already written into the text as LIT.
const std::pair<const char*, const char*> kLiteralLeftShapes[] = {
    {"LitLocal", "B := V(i); Result := LIT OP B;"},
    {"LitStack", "Result := LIT OP Id(V(i));"},
    {"LitGlobal", "GB := V(i); Result := LIT OP GB;"},
    {"LitElement", "E := [V(i)]; Result := LIT OP E[0];"},
    {"IntoGlobalLitElement", "GN := 'held'; GE := [V(i)]; GN := LIT OP GE[0]; Result := GN;"},
};
// This table mixes both sides: in some shapes LIT is the right operand, in others the left. The
// test therefore picks these routines by name, and a shape added here is compiled but not run
// until its name is added to the matching list there.
const std::pair<const char*, const char*> kLiteralConditionShapes[] = {
    {"IfLocalLit", "A := V(i); if A OP LIT then Result := True else Result := False;"},
    {"IfLitLocal", "B := V(i); if LIT OP B then Result := True else Result := False;"},
    {"IfGlobalLit", "GA := V(i); if GA OP LIT then Result := True else Result := False;"},
    {"IfLitGlobal", "GB := V(i); if LIT OP GB then Result := True else Result := False;"},
    {"IfLitElement", "E := [V(i)]; if LIT OP E[0] then Result := True else Result := False;"},
};

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would be found at every position and the loop
// would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Wraps a shape's body in a complete function. Every routine gets the same locals and the same
// nested function Inner, so a body can use any of them without declaring it. Inner reads A and B
// of the routine around it, which is what the Nested shape tests. OP is still in the text at this
// point and is filled in by ScriptFor.
std::string RoutineText(const std::string& name, const std::string& params,
                        const std::string& body) {
    return "function " + name + "(" + params + ");\nvar A, B, N, E;\n" +
           "  function Inner; begin Result := A OP B; end;\nbegin\n  " + body + "\nend;\n";
}

// The whole script for one operator: one routine per shape, one per literal.
std::string ScriptFor(const TOperator& op, const std::vector<TSample>& samples) {
    // Id passes a value through a call, so the operand is a call result and not a variable the
    // compiler could address directly. ByRef contains the operator itself, because its operands
    // have to be var parameters.
    std::string s = "var GA, GB, GN, GE;\nfunction Id(x); begin Result := x; end;\n"
                    "function ByRef(var X, Y); begin Result := X OP Y; end; // both by reference\n";
    for (const auto& [name, body] : kPairShapes)
        s += RoutineText(name, "i, j", body);
    for (const auto& [name, body] : kConditionShapes)
        s += RoutineText(name, "i, j", body);
    // The routine name ends in the sample's index, not in a running count, so that the test can
    // work the name out again. Sample 1 turns LocalLit into LocalLit1 with the body `A := V(i);
    // Result := A OP 7;`. Samples without a literal leave a gap: there is no LocalLit3, because
    // sample 3 is -3.
    for (size_t k = 0; k < samples.size(); ++k) {
        if (!samples[k].sLiteral) continue;
        auto add = [&](const char* name, const char* body) {
            s += RoutineText(name + std::to_string(k), "i",
                             Replace(body, "LIT", samples[k].sLiteral));
        };
        for (const auto& [name, body] : kLiteralShapes)
            add(name, body);
        for (const auto& [name, body] : kLiteralLeftShapes)
            add(name, body);
        for (const auto& [name, body] : kLiteralConditionShapes)
            add(name, body);
    }
    // The operator goes in last, in one pass over all routines together with ByRef and Inner. The
    // match is case-sensitive and blind to context, so no shape name, body or literal may contain
    // a capital OP for another purpose. The added spaces keep word operators such as `div` apart
    // from their neighbours.
    return Replace(s, "OP", std::string(" ") + op.sText + " ");
}

class BinaryOperator : public ::testing::TestWithParam<size_t> {};

// Each pair of samples is first computed directly and then by every shape of the compiled script,
// and the texts are compared. One script holds all shapes and literals of an operator, so it is
// compiled once and only the sample indexes change between calls.
TEST_P(BinaryOperator, EveryShapeAgreesWithTheValueOperator) {
    const TOperator op = Operators()[GetParam()];
    const std::vector<TSample> samples = Samples();
    OperatorScript script(samples);
    ASSERT_NO_THROW(script.Compile(ScriptFor(op, samples)));
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = 0; j < samples.size(); ++j) {
            const Value &a = samples[i].v, &b = samples[j].v;
            std::string expected = Outcome([&] { return op.Apply(a, b); });
            // The operation runs again inside the lambda, so if it fails, its own error is
            // expected from the conditions, and an error of the Boolean conversion only if it
            // succeeds.
            std::string truth = Outcome([&] { return Truth(op.Apply(a, b)); });
            std::string where = Show(a) + " " + op.sText + " " + Show(b);
            for (const auto& [name, body] : kPairShapes)
                EXPECT_EQ(script.Run(name, {Value(i), Value(j)}), expected)
                    << name << ": " << where;
            // These routines return the Boolean of the branch taken. WhileLocal breaks after one
            // pass so that a true condition cannot loop for ever. RepeatLocal leaves after the
            // first pass when the condition is true; otherwise N reaches 2 on the second pass and
            // Exit(False) reports the false condition.
            for (const auto& [name, body] : kConditionShapes)
                EXPECT_EQ(script.Run(name, {Value(i), Value(j)}), truth) << name << ": " << where;
            // Sample j is the literal on the right, so it picks the routine, and sample i is
            // passed in as the variable.
            if (samples[j].sLiteral) {
                for (const auto& [name, body] : kLiteralShapes)
                    EXPECT_EQ(script.Run(name + std::to_string(j), {Value(i)}), expected)
                        << name << ": " << where;
                // Just the condition shapes with the literal on the right; those with it on the
                // left are run in the next block, with the roles of i and j exchanged.
                for (const char* name : {"IfLocalLit", "IfGlobalLit"})
                    EXPECT_EQ(script.Run(name + std::to_string(j), {Value(i)}), truth)
                        << name << ": " << where;
            }
            // The order of operands matters for operators such as `-` and `<`. With i = 1 and j =
            // 2, LitLocal1 is called with 2 and computes 7 - 64, so the expected text is `Integer
            // -57`.
            if (samples[i].sLiteral) {
                // The literal is the left operand here: sample i, with sample j read at run time.
                for (const auto& [name, body] : kLiteralLeftShapes)
                    EXPECT_EQ(script.Run(name + std::to_string(i), {Value(j)}), expected)
                        << name << ": " << where;
                for (const char* name : {"IfLitLocal", "IfLitGlobal", "IfLitElement"})
                    EXPECT_EQ(script.Run(name + std::to_string(i), {Value(j)}), truth)
                        << name << ": " << where;
            }
        }
    }
}

std::string OperatorName(const ::testing::TestParamInfo<size_t>& info) {
    // Symbols such as `<=` are not allowed in a gtest name, so each operator gets a word, in the
    // order of Operators(). `/` and `div` need different words, because names must be unique. The
    // index is not checked, so the list must be as long as the other.
    static const char* const kNames[] = {"Add", "Sub", "Mul", "Divide", "Div", "Mod",
                                         "And", "Or",  "Xor", "Shl",    "Shr", "Eq",
                                         "Ne",  "Lt",  "Le",  "Gt",     "Ge"};
    return kNames[info.param];
}

// Range leaves out its end value, so the parameters run from 0 to the last valid index of
// Operators().
INSTANTIATE_TEST_SUITE_P(Operators, BinaryOperator, ::testing::Range(size_t(0), Operators().size()),
                         OperatorName);

// div and mod by an integer written in the script divide small dividends by
// a reciprocal: every dividend near the edges of that range (and of each
// divisor's multiples), on both sides, must give what the value operators give.
TEST(IntegerDivisor, DivAndModAgreeWithTheValueOperators) {
    // The list holds powers of two next to other numbers, the largest 32-bit signed value, zero,
    // where the error text must agree, and negative divisors, whose signs affect both quotient and
    // remainder. With INT64_MIN among the dividends, -1 also covers the one quotient that does not
    // fit in an int64.
    const int64_t divisors[] = {1,    2,     3,     7,       10,        64, 100, 255,
                                1000, 65535, 65536, 1000003, INT32_MAX, 0,  -1,  -7};
    // Fixed dividends on both sides of the signed and unsigned 32-bit limits, at both ends of the
    // 64-bit range, and a few negative ones.
    std::vector<int64_t> dividends = {0,
                                      1,
                                      2,
                                      1000,
                                      INT32_MAX,
                                      int64_t(INT32_MAX) + 1,
                                      UINT32_MAX - 1,
                                      UINT32_MAX,
                                      int64_t(UINT32_MAX) + 1,
                                      INT64_MAX,
                                      INT64_MIN,
                                      -1,
                                      -2,
                                      -1000};
    // Adds the neighbours of some multiples of each divisor, because a rounding error in the
    // quotient shows first where it steps from one value to the next: 9999 div 10 is 999, 10000
    // div 10 is 1000. The last multiple is the largest one not above UINT32_MAX; for 7 that is
    // 4294967292, giving 4294967291 to 4294967293. Divisors of zero or less use 1 in that
    // division, which avoids dividing by zero here.
    for (int64_t k : divisors)
        for (int64_t near : {k, 2 * k, 1000 * k, (UINT32_MAX / (k > 0 ? k : 1)) * k})
            for (int64_t d = -1; d <= 1; ++d)
                dividends.push_back(near + d);
    // The dividends need no literal form: they reach the script through V, and only the divisor is
    // written into the source.
    std::vector<TSample> samples;
    for (int64_t x : dividends)
        samples.push_back({Value(x), nullptr});
    OperatorScript script(samples);
    std::string source = "var G, H;\nfunction Id(x); begin Result := x; end;\n";
    // Routines are numbered by the divisor's position, since a value such as -7 cannot be part of
    // an identifier: divLocal3 divides by 7 and divLocal15 by -7.
    for (size_t n = 0; n < std::size(divisors); ++n) {
        std::string k = std::to_string(divisors[n]), at = std::to_string(n);
        // On a local pushed, on a global stored, on the stack stored.
        for (const char* op : {"div", "mod"})
            source += std::string("function ") + op + "Local" + at +
                      "(i); var A; begin A := V(i); " + "Result := Id(A " + op + " " + k +
                      "); end;\n" + "function " + op + "Global" + at +
                      "(i); begin G := V(i); H := 'held'; H := G " + op + " " + k +
                      "; Result := H; end;\n" + "function " + op + "Stack" + at +
                      "(i); begin H := Id(V(i)) " + op + " " + k + "; Result := H; end;\n";
    }
    ASSERT_NO_THROW(script.Compile(source));
    // Goes through the same positions as the loop that built the source, so that n picks the
    // routine with divisors[n] written in it.
    for (size_t n = 0; n < std::size(divisors); ++n) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const Value& x = samples[i].v;
            Value k(divisors[n]);
            // For the divisor 0 the expected text is an error, and each script routine must give
            // the same one.
            std::string quotient = Outcome([&] { return OpIntDiv(x, k); });
            std::string remainder = Outcome([&] { return OpMod(x, k); });
            std::string where = Show(x) + " by " + Show(k);
            for (const char* shape : {"Local", "Global", "Stack"}) {
                std::string at = shape + std::to_string(n);
                EXPECT_EQ(script.Run("div" + at, {Value(i)}), quotient) << at << ": " << where;
                EXPECT_EQ(script.Run("mod" + at, {Value(i)}), remainder) << at << ": " << where;
            }
        }
    }
}

// The same comparison as for the binary operators, with the script written out by hand because
// there are few shapes: the operand comes from a local, from a call result or from a global, and
// `not` is also tested as the condition of a jump.
TEST(UnaryOperator, EveryShapeAgreesWithTheValueOperator) {
    const std::vector<TSample> samples = Samples();
    OperatorScript script(samples);
    ASSERT_NO_THROW(script.Compile("var G;\nfunction Id(x); begin Result := x; end;\n"
                                   "function NegLocal(i); var A; begin A := V(i); Result := -A; "
                                   "end;\n"
                                   "function NegStack(i); begin Result := -Id(V(i)); end;\n"
                                   "function NegGlobal(i); begin G := V(i); Result := -G; end;\n"
                                   "function NotLocal(i); var A; begin A := V(i); Result := not A; "
                                   "end;\n"
                                   "function NotStack(i); begin Result := not Id(V(i)); end;\n"
                                   "function NotCond(i); var A; begin A := V(i); "
                                   "if not A then Result := True else Result := False; end;\n"));
    for (size_t i = 0; i < samples.size(); ++i) {
        const Value& a = samples[i].v;
        // INT64_MIN is the sample to watch: its negation is one more than INT64_MAX, so the
        // compiled code must deal with it just as OpNegate does.
        std::string neg = Outcome([&] { return OpNegate(a); });
        std::string inv = Outcome([&] { return OpNot(a); });
        // `not` is applied to the value first and its result is then made a Boolean. Converting
        // first and inverting afterwards would be a different rule, so the jump for `if not A` has
        // to keep this order for operands that are not Boolean.
        std::string cond = Outcome([&] { return Truth(OpNot(a)); });
        for (const char* name : {"NegLocal", "NegStack", "NegGlobal"})
            EXPECT_EQ(script.Run(name, {Value(i)}), neg) << name << ": " << Show(a);
        for (const char* name : {"NotLocal", "NotStack"})
            EXPECT_EQ(script.Run(name, {Value(i)}), inv) << name << ": " << Show(a);
        EXPECT_EQ(script.Run("NotCond", {Value(i)}), cond) << Show(a);
    }
}

} // namespace
} // namespace pascal::test
