// The bytecode interpreter (see vm.h).
#include "vm.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace pascal::detail {

namespace {

// The block is allocated at this size and not grown later, because frames, handlers and `var`
// references hold raw pointers into it that a move would leave dangling. 524288 slots of 16 bytes
// give the 8 MB.
constexpr size_t kStackSlots = 512 * 1024; // 8 MB of address space, touched on demand
// Sizes the index buffers that the element handlers keep as locals; `collectIndexes` compares its
// count with this before it writes the first one.
constexpr int kMaxIndexes = 32;

// Thrown by the stop checks; never seen by a script's handlers.
struct HaltSignal {};
// Kept apart from `HaltSignal` because `Run` ends the two differently: a halted run returns an
// empty value, while this one becomes the script error "Step limit exceeded".
struct StepLimitSignal {};

// The error leaves here without a source position (its line is 0). When it is thrown inside
// `execute`, the catch block there adds the position and routine name of the running instruction.
[[noreturn]] void fail(const std::string& msg) {
    throw ScriptError(msg);
}

// One step is enough: the instructions that create references pass an existing reference on, or
// point at its target, instead of making a reference to a reference.
const Value& deref(const Value& v) {
    return v.isRef() ? *v.rawRef() : v;
}

// Converts to a declared type. A value already of that kind is copied, which for a text just
// shares its block; the others go through the `As...` conversions, so an empty value becomes 0 for
// an integer and a Boolean True becomes -1. A type without a case here leaves the value as it is,
// and a failed conversion throws.
Value coerce(const Value& v, ScalarType t) {
    switch (t) {
    case ScalarType::Integer:
        return v.isInteger() ? v : Value(v.AsInteger());
    case ScalarType::Double:
        return v.isDouble() ? v : Value(v.AsDouble());
    case ScalarType::String:
        return v.isString() ? v : Value(v.AsString());
    case ScalarType::Boolean:
        return v.isBoolean() ? v : Value(v.AsBoolean());
    case ScalarType::DateTime:
        // A date-time has the same payload as a double, so the number is converted first and then
        // retagged; no calendar arithmetic takes place here.
        return v.isDateTime() ? v : Value::DateTime(v.AsDouble());
    default:
        return v;
    }
}

// Brings what a host method left as its output to the result type the method was registered with,
// so that the script sees the declared kind. A type not listed passes the value through
// unconverted.
Value hostResult(const Value& v, TatDataType t) {
    switch (t) {
    case tkInteger:
        return coerce(v, ScalarType::Integer);
    case tkFloat:
        return coerce(v, ScalarType::Double);
    case tkString:
        return coerce(v, ScalarType::String);
    case tkBoolean:
        return coerce(v, ScalarType::Boolean);
    case tkDateTime:
        return coerce(v, ScalarType::DateTime);
    default:
        return v;
    }
}

// Collects n integer indexes from the stack.
int collectIndexes(const Value* from, int n, int64_t* out) {
    // This has to come before the loop, since `out` has room for `kMaxIndexes` entries and the
    // count is taken from the instruction.
    if (n > kMaxIndexes) fail("Too many indexes");
    // Conversion follows the variant rules, so the text '3' serves as index 3 and the double 2.5
    // rounds half to even to 2. An index that cannot be converted throws while the operands are
    // still on the stack, where the error path clears them.
    for (int i = 0; i < n; ++i)
        out[i] = from[i].AsInteger();
    return n;
}

// Reads an element in the general way, for texts as well as arrays of one or more dimensions. The
// result is returned by value, which lets a caller assign it over the very slot that holds `base`:
// the element has its own reference before the array's is released.
Value elementOf(const Value& base, std::span<const int64_t> idx) {
    const Value& b = deref(base);
    if (b.isString()) {
        if (idx.size() != 1) fail("A text takes one index");
        // Reading a text at an index gives a text of length 1, not a number. `CharAt` takes the
        // 1-based index unchanged and throws when it is outside the text.
        return Value(std::u16string_view(std::u16string(1, b.CharAt(idx[0]))));
    }
    if (!b.isArray()) fail("Variant is not an array");
    return b.At(idx);
}

// The unit to write into a text. A text must have exactly one UTF-16 unit, so a character outside
// the basic plane, which takes two, is refused; an integer is taken as a unit code, so 65 writes
// 'A'.
char16_t singleChar(const Value& v) {
    if (v.isString() && v.rawString().size() == 1) return v.rawString()[0];
    if (v.isInteger() && v.rawInt() >= 0 && v.rawInt() <= 0xFFFF)
        return static_cast<char16_t>(v.rawInt());
    fail("A single character is expected");
}

// Element instructions ------------------------------------------------------------
//
// The array (var a) and a variable index (var b) are read where they live, a
// var parameter through the reference it holds; the fast paths below serve an
// integer index into a one-dimensional array, every other case (texts, more
// dimensions, conversions, every error) goes the general way.

Value& varA(const Instr* in, Value* bp, Value* globals) {
    // The result is a writable place, not a copy, so the store instructions change the variable
    // itself, or the caller's variable when the slot holds a `var` parameter.
    Value& v = in->global & kGlobalA ? globals[in->a] : bp[in->a];
    return v.isRef() ? *v.rawRef() : v;
}

// Unlike `varA` this returns the slot as it stands, possibly a reference; `indexOf` follows the
// reference when the slot is not an integer.
const Value& varB(const Instr* in, Value* bp, Value* globals) {
    return in->global & kGlobalB ? globals[in->b] : bp[in->b];
}

// The inline test comes first because a reference is not an integer: one kind check settles the
// common case, and the dereference costs nothing there.
int64_t indexOf(const Value& v) {
    return v.isInteger() ? v.rawInt() : deref(v).AsInteger();
}

// Serves whatever `ElementAt` answers with null: texts, arrays of several dimensions, bad indexes
// and values that are no array. It stays out of line so that the handlers inlining `loadElement`
// remain small.
[[gnu::noinline]] void loadElementSlow(Value& dst, const Value& base, int64_t i) {
    dst = elementOf(base, std::span<const int64_t>(&i, 1));
}

// dst := base[i]; dst is an empty slot or the index's own.
inline void loadElement(Value& dst, const Value& base, int64_t i) {
    // `i` was passed by value, so overwriting `dst` is harmless even where the index came from
    // that slot. Copying the element shares a nested text or array instead of duplicating it.
    if (const Value* e = base.ElementAt(i))
        dst = *e;
    else
        loadElementSlow(dst, base, i);
}

// target[indexes] := value, for every kind of target.
void storeAt(Value& target, std::span<const int64_t> ix, Value& value) {
    // A text is changed one unit at a time through `SetCharAt`, which copies a shared text first,
    // so other variables holding the same text keep theirs. With the text 'cat', index 1 and the
    // value 'b', the target becomes 'bat'.
    if (target.isString()) {
        if (ix.size() != 1) fail("A text takes one index");
        target.SetCharAt(ix[0], singleChar(value));
    } else if (target.isArray()) {
        // `std::move` is just a cast here, so if `AtMut` throws on a bad index the value is still
        // in its slot and is released by the unwinding. After a successful store the slot is
        // empty.
        target.AtMut(ix) = std::move(value);
    } else {
        fail("Variant is not an array");
    }
}

[[gnu::noinline]] void storeElementSlow(Value& target, int64_t i, Value& value) {
    storeAt(target, std::span<const int64_t>(&i, 1), value);
}

// target[i] := value, taking the value from its slot.
inline void storeElement(Value& target, int64_t i, Value& value) {
    // A shared array gives null here and takes the slow way, where `AtMut` copies it before
    // writing. This also covers storing an array into itself: the value on the stack holds a
    // second reference, so the target gets a new block and the old one becomes its element, and no
    // block ends up containing itself.
    if (Value* e = target.ElementToWrite(i))
        *e = std::move(value);
    else
        storeElementSlow(target, i, value);
}

// Computes a built-in routine from its arguments on the stack without popping them; the handler
// does that once the result exists. Arguments may be references and are followed where a variable
// can be passed. Routines that change a variable, such as `SetLengthOf`, return the new value and
// leave the variable untouched.
Value intrinsic(Intrinsic which, Value* args, int n) {
    switch (which) {
    case Intrinsic::Length:
        return Value(deref(args[0]).Length());
    case Intrinsic::High: {
        const Value& v = deref(args[0]);
        // For an array without elements this is the low bound minus 1: low 0 and count 0 give -1,
        // so a loop from low to high runs zero times.
        if (v.isArray()) return Value(v.Bound(1).high());
        return Value(v.Length());
    }
    case Intrinsic::Low: {
        const Value& v = deref(args[0]);
        if (v.isArray()) return Value(v.Bound(1).low);
        // Texts start at 1, and 0 is the answer for the remaining kinds that are no array.
        return Value(int64_t(v.isString() ? 1 : 0));
    }
    case Intrinsic::Ord: {
        const Value& v = deref(args[0]);
        if (v.isString()) {
            if (v.rawString().size() != 1) fail("Ord needs a single character");
            return Value(int64_t(v.rawString()[0]));
        }
        // Handled apart from `AsInteger`, which turns True into -1; as an ordinal True has to be
        // 1.
        if (v.isBoolean()) return Value(int64_t(v.rawInt() ? 1 : 0));
        return Value(v.AsInteger());
    }
    case Intrinsic::Chr: {
        int64_t code = deref(args[0]).AsInteger();
        // A text unit is 16 bits wide, so the range is tested first; without the test the cast
        // below would silently drop the upper bits and 65537 would give character 1.
        if (code < 0 || code > 0xFFFF)
            fail("Character code out of range (" + std::to_string(code) + ")");
        return Value(std::u16string_view(std::u16string(1, static_cast<char16_t>(code))));
    }
    case Intrinsic::SetLengthOf: {
        // A copy that shares the variable's array, so `Redim` works on this value and the variable
        // keeps its old contents until the result is stored.
        Value v = deref(args[0]);
        int64_t len = args[1].AsInteger();
        if (len < 0) fail("Invalid length (" + std::to_string(len) + ")");
        if (v.isArray()) {
            v.Redim(len);
            return v;
        }
        // The limit is tested before `resize`, so a huge length ends in a script error without
        // asking for the memory.
        if (len > static_cast<int64_t>(kMaxStringLength)) fail("Out of memory");
        std::u16string s = v.AsString();
        // Shortening cuts off the end; lengthening fills the new places with zero units. A value
        // of another kind has been turned into text first.
        s.resize(static_cast<size_t>(len), u'\0');
        return Value(s);
    }
    case Intrinsic::DeleteOf: {
        std::u16string s = deref(args[0]).AsString();
        int64_t i = args[1].AsInteger(), count = args[2].AsInteger();
        int64_t len = static_cast<int64_t>(s.size());
        // A start outside the text or a count below 1 leaves the text unchanged instead of
        // failing. The count is cut to the units from `i` to the end: for 'hello', start 4 and
        // count 10, `len - i + 1` is 2 and 'hel' remains. Comparing with the remainder avoids
        // forming `i + count`, which could overflow.
        if (i >= 1 && i <= len && count > 0)
            s.erase(static_cast<size_t>(i - 1), static_cast<size_t>(std::min(count, len - i + 1)));
        return Value(s);
    }
    case Intrinsic::InsertOf: {
        std::u16string sub = deref(args[0]).AsString();
        std::u16string s = deref(args[1]).AsString();
        int64_t i = args[2].AsInteger();
        int64_t len = static_cast<int64_t>(s.size());
        // The position is clamped, not rejected: for a text of 3 units, position 10 becomes 4 and
        // appends, while 0 or a negative position becomes 1 and inserts at the front.
        i = std::max<int64_t>(1, std::min(i, len + 1));
        s.insert(static_cast<size_t>(i - 1), sub);
        return Value(s);
    }
    case Intrinsic::Assigned: {
        const Value& v = deref(args[0]);
        return Value(!v.isEmpty() && !v.isNull());
    }
    case Intrinsic::MakeArray: {
        std::vector<ArrayBound> bounds;
        // Arguments come in pairs of low and high bound, one pair for a dimension: 0, 2, 1, 4
        // describes 3 by 4 elements.
        for (int i = 0; i + 1 < n; i += 2) {
            int64_t lo = args[i].AsInteger(), hi = args[i + 1].AsInteger();
            // Computed in 128 bits because the span of two 64-bit bounds need not fit in 64: from
            // the smallest to the largest integer there are 2^64 indexes. A high bound one below
            // the low one gives 0, an allowed empty dimension; anything lower is refused.
            __int128 count = static_cast<__int128>(hi) - lo + 1;
            if (count < 0) fail("Invalid array bounds");
            if (count > kMaxArrayElements) fail("Out of memory");
            bounds.push_back({lo, static_cast<int64_t>(count)});
        }
        return Value::Array(bounds);
    }
    }
    fail("Unknown intrinsic");
}

// The exception in flight as a ScriptError: host routines may throw anything.
ScriptError currentError() {
    try {
        throw;
    } catch (const ScriptError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return ScriptError("Out of memory");
    } catch (const std::exception& e) {
        return ScriptError(e.what());
    } catch (...) {
        return ScriptError("Unknown exception");
    }
}

// Conditions are mostly comparisons, whose results are already Boolean; other kinds go through
// `AsBoolean`, which throws when the value has no truth value.
bool truth(const Value& v) {
    return v.isBoolean() ? v.rawInt() != 0 : v.AsBoolean();
}

// Binary operators -------------------------------------------------------------
//
// binary<K>(dst, a, b) computes a K b into dst, which may be a itself (the
// forms that work on the top of the stack) or an empty slot (the forms that
// push). The integer fast path never leaves the values' inline form; the rest
// (reals, texts, Booleans, Null, conversions, every error) is binarySlow, whose
// results are by definition those of the value operators.

#define PASCAL_BIN_ENUM(X, name, text) name,
// Built from the same operator list as the handlers below, so that `Bin::name` exists for each
// `op_name` group they expand to.
enum class Bin { PASCAL_BINARY_OPERATORS(PASCAL_BIN_ENUM, _) };
#undef PASCAL_BIN_ENUM

// Integer operands: true when the result was written to dst (which holds a number).
template <Bin K> inline bool intFast(int64_t x, int64_t y, Value& dst) {
    int64_t r;
    if constexpr (K == Bin::Add) {
        // An overflowing result is not wrapped; the case goes to `OpAdd`, which decides about it.
        // The same holds for subtraction and multiplication.
        if (__builtin_add_overflow(x, y, &r)) return false;
        dst.PutInt(r);
    } else if constexpr (K == Bin::Sub) {
        if (__builtin_sub_overflow(x, y, &r)) return false;
        dst.PutInt(r);
    } else if constexpr (K == Bin::Mul) {
        if (__builtin_mul_overflow(x, y, &r)) return false;
        dst.PutInt(r);
    } else if constexpr (K == Bin::Divide) {
        if (y == 0) return false;
        // `/` gives a double even when the division comes out even, so 6 / 3 is the real 2.0.
        dst.PutDouble(static_cast<double>(x) / static_cast<double>(y));
    } else if constexpr (K == Bin::IntDiv) {
        // Besides zero, -1 is left to the slow path because the smallest 64-bit integer divided by
        // -1 does not fit in 64 bits and would be undefined behaviour in C++. The remainder has
        // the same problem.
        if (y == 0 || y == -1) return false;
        dst.PutInt(x / y);
    } else if constexpr (K == Bin::Mod) {
        if (y == 0 || y == -1) return false;
        // C++ rounds the quotient towards zero, so the remainder takes the sign of the dividend:
        // -7 mod 2 is -1.
        dst.PutInt(x % y);
    } else if constexpr (K == Bin::And) {
        dst.PutInt(x & y);
    } else if constexpr (K == Bin::Or) {
        dst.PutInt(x | y);
    } else if constexpr (K == Bin::Xor) {
        dst.PutInt(x ^ y);
    } else if constexpr (K == Bin::Shl) {
        // The count is taken modulo 64, since a C++ shift by 64 or more is undefined: 65 shifts by
        // 1. Shifting as unsigned avoids trouble with negative operands.
        dst.PutInt(static_cast<int64_t>(static_cast<uint64_t>(x) << (y & 63)));
    } else if constexpr (K == Bin::Shr) {
        // The unsigned cast makes zeros come in from the left: -1 shifted right by 1 is the
        // largest 64-bit integer, not -1.
        dst.PutInt(static_cast<int64_t>(static_cast<uint64_t>(x) >> (y & 63)));
    } else if constexpr (K == Bin::Eq) {
        dst.PutBool(x == y);
    } else if constexpr (K == Bin::Ne) {
        dst.PutBool(x != y);
    } else if constexpr (K == Bin::Lt) {
        dst.PutBool(x < y);
    } else if constexpr (K == Bin::Le) {
        dst.PutBool(x <= y);
    } else if constexpr (K == Bin::Gt) {
        dst.PutBool(x > y);
    } else {
        dst.PutBool(x >= y);
    }
    return true;
}

// Separates the operators whose result is a truth value from those that compute a value;
// `binarySlow` picks its branch with it at compile time.
template <Bin K> constexpr bool isComparison() {
    return K == Bin::Eq || K == Bin::Ne || K == Bin::Lt || K == Bin::Le || K == Bin::Gt ||
           K == Bin::Ge;
}

// A comparison of two reals, as OpEqual / OpCompare decide it (NaN is unordered).
template <Bin K> bool compareReals(double x, double y) {
    if constexpr (K == Bin::Eq) return x == y;
    // Written as the negation of equality so that a NaN is unequal to everything, itself included.
    // The ordering tests below are false when either side is a NaN.
    if constexpr (K == Bin::Ne) return !(x == y);
    if constexpr (K == Bin::Lt) return x < y;
    if constexpr (K == Bin::Le) return x <= y;
    if constexpr (K == Bin::Gt) return x > y;
    return x >= y;
}

// Comparison for operands that are not both integers. Two doubles are settled here; mixed kinds,
// texts and the rest go to the value operators. Where `OpCompare` reports unordered, the four
// ordering tests all give false.
template <Bin K> [[gnu::noinline]] bool compareSlow(const Value& a, const Value& b) {
    if (a.isDouble() && b.isDouble()) return compareReals<K>(a.rawDouble(), b.rawDouble());
    if constexpr (K == Bin::Eq) return OpEqual(a, b);
    if constexpr (K == Bin::Ne) return !OpEqual(a, b);
    if constexpr (K == Bin::Lt) return OpCompare(a, b) < 0;
    if constexpr (K == Bin::Le) return OpCompare(a, b) <= 0;
    if constexpr (K == Bin::Gt) return OpCompare(a, b) > 0;
    return OpCompare(a, b) >= 0;
}

// Maps the template parameter to the general operator. The comparisons are absent because
// `binarySlow` sends them to `compareSlow`; reaching the last line therefore means a right shift.
template <Bin K> Value valueOperator(const Value& a, const Value& b) {
    if constexpr (K == Bin::Add) return OpAdd(a, b);
    if constexpr (K == Bin::Sub) return OpSubtract(a, b);
    if constexpr (K == Bin::Mul) return OpMultiply(a, b);
    if constexpr (K == Bin::Divide) return OpDivide(a, b);
    if constexpr (K == Bin::IntDiv) return OpIntDiv(a, b);
    if constexpr (K == Bin::Mod) return OpMod(a, b);
    if constexpr (K == Bin::And) return OpAnd(a, b);
    if constexpr (K == Bin::Or) return OpOr(a, b);
    if constexpr (K == Bin::Xor) return OpXor(a, b);
    if constexpr (K == Bin::Shl) return OpShl(a, b);
    return OpShr(a, b);
}

// `dst` can be the same slot as `a` or as `b`, so each branch reads what it needs from the
// operands before it writes. The setters used here release a text or array in `dst`, unlike the
// raw ones of `intFast`.
template <Bin K> [[gnu::noinline]] void binarySlow(Value& dst, const Value& a, const Value& b) {
    if constexpr (isComparison<K>()) {
        dst.SetBool(compareSlow<K>(a, b));
    } else {
        if constexpr (K == Bin::And || K == Bin::Or) {
            // A Boolean on the left decides alone (False for and, True for or);
            // two Booleans are logical.
            if (a.isBoolean()) {
                bool x = a.rawInt() != 0;
                // For `or`, x must be true to decide, for `and` it must be false; both are the
                // single test of x against "is this `or`". False and 'abc' is thus False without
                // converting the text. When x does not decide, a Boolean on the right is itself
                // the result.
                if (x == (K == Bin::Or)) return dst.SetBool(x);
                if (b.isBoolean()) return dst.SetBool(b.rawInt() != 0);
            }
        }
        if constexpr (K == Bin::Add) {
            // Two texts on the stack: the left one is ours, appended to in place.
            if (&dst == &a && a.isString() && b.isString()) return dst.AppendString(b.rawString());
        }
        if constexpr (K == Bin::Add || K == Bin::Sub || K == Bin::Mul || K == Bin::Divide) {
            // Two doubles skip the general operators. A division by zero falls through this block
            // to `OpDivide`, so the error comes from the one place that words it.
            if (a.isDouble() && b.isDouble()) {
                double x = a.rawDouble(), y = b.rawDouble();
                if constexpr (K == Bin::Add) return dst.SetDouble(x + y);
                if constexpr (K == Bin::Sub) return dst.SetDouble(x - y);
                if constexpr (K == Bin::Mul) return dst.SetDouble(x * y);
                if (y != 0.0) return dst.SetDouble(x / y);
            }
        }
        // The operator returns a new value, and just then is `dst` replaced; if the operator
        // throws, `dst` still holds what it had.
        dst = valueOperator<K>(a, b);
    }
}

// Builds the constant as a value here, out of line, so the fast paths with a constant operand do
// not carry that work.
template <Bin K> [[gnu::noinline]] void binarySlowK(Value& dst, const Value& a, int64_t k) {
    binarySlow<K>(dst, a, Value(k));
}

// dst := a K b, dst being a itself or an empty slot; the K forms take an
// integer constant on the right.
template <Bin K> inline void binary(Value& dst, const Value& a, const Value& b) {
    // `intFast` is tried just for two integers, and its refusal (overflow, a divisor of 0 or -1)
    // continues to the slow path exactly like a mismatch of kinds.
    if (a.isInteger() && b.isInteger() && intFast<K>(a.rawInt(), b.rawInt(), dst)) return;
    binarySlow<K>(dst, a, b);
}

// The integer on the right of an I form: for div and mod an index into the
// program's divisors (see Divisor).
template <Bin K> constexpr bool kDivides = K == Bin::IntDiv || K == Bin::Mod;

// Yields the real constant for the slow path and for the plain integer path. For `div` and `mod`
// the operand is a table position: operand 2 means the `k` of the third divisor, not the number 2.
template <Bin K> inline int64_t rightInteger(int32_t operand, const Divisor* divisors) {
    if constexpr (kDivides<K>) return divisors[operand].k;
    return operand;
}

// intFast with the right-hand integer of an I form: a dividend in 0..2^32-1
// is divided by the divisor's reciprocal, exactly (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019).
template <Bin K>
inline bool intFastK(int64_t x, int32_t operand, const Divisor* divisors, Value& dst) {
    if constexpr (kDivides<K>) {
        // `m` is the precomputed reciprocal, and 0 there selects the ordinary division below. The
        // cast to unsigned turns a negative dividend into a number of at least 2^63, so the shift
        // test rejects it together with those from 2^32 up.
        const Divisor& d = divisors[operand];
        if (d.m && static_cast<uint64_t>(x) >> 32 == 0) {
            // The lower 64 bits of the product are the fraction left after dividing, scaled by
            // 2^64; multiplied by the divisor, their upper half is the remainder. For 37 and
            // divisor 10, with `m` being 2^64/10 rounded up, the product is about 3.7 * 2^64: the
            // upper half gives the quotient 3, and the fraction 0.7 times 10 gives the remainder
            // 7.
            uint64_t low = d.m * static_cast<uint64_t>(x);
            if constexpr (K == Bin::Mod)
                dst.PutInt(static_cast<int64_t>(
                    (static_cast<unsigned __int128>(low) * static_cast<uint64_t>(d.k)) >> 64));
            else
                dst.PutInt(static_cast<int64_t>(
                    (static_cast<unsigned __int128>(d.m) * static_cast<uint64_t>(x)) >> 64));
            return true;
        }
    }
    return intFast<K>(x, rightInteger<K>(operand, divisors), dst);
}

template <Bin K>
inline void binaryK(Value& dst, const Value& a, int32_t operand, const Divisor* divisors) {
    // The operand is translated to the actual constant just on the slow path; passing it on
    // directly would divide by a table index for `div` and `mod`.
    if (a.isInteger() && intFastK<K>(a.rawInt(), operand, divisors, dst)) return;
    binarySlowK<K>(dst, a, rightInteger<K>(operand, divisors));
}

template <Bin K> [[gnu::noinline]] void binarySlowKL(Value& dst, int64_t k, const Value& b) {
    binarySlow<K>(dst, Value(k), b);
}

// dst := k K b, the integer constant on the left.
template <Bin K> inline void binaryKL(Value& dst, int64_t k, const Value& b) {
    // The constant is on the left, so it is the plain number even for `div` and `mod`; the divisor
    // table is meant for constants on the right.
    if (b.isInteger() && intFast<K>(k, b.rawInt(), dst)) return;
    binarySlowKL<K>(dst, k, b);
}

// dst := a K b where dst is a variable of its own (x := y op z): it may hold a
// text or an array, which the fast path, writing only the inline form, would lose.
template <Bin K> inline void binaryInto(Value& dst, const Value& a, const Value& b) {
    // The kind test is what makes the raw write allowed. A variable holding a text goes to the
    // slow path even for two integers, and its block is released by the assignment there. In `s :=
    // s + t` the target is also the left operand, so the slow path can append in place.
    if (dst.kind() < ValueKind::String && a.isInteger() && b.isInteger() &&
        intFast<K>(a.rawInt(), b.rawInt(), dst))
        return;
    binarySlow<K>(dst, a, b);
}

template <Bin K>
inline void binaryIntoK(Value& dst, const Value& a, int32_t operand, const Divisor* divisors) {
    // The same guard as in `binaryInto`: the test of the target comes first because `intFastK`
    // writes without releasing.
    if (dst.kind() < ValueKind::String && a.isInteger() &&
        intFastK<K>(a.rawInt(), operand, divisors, dst))
        return;
    binarySlowK<K>(dst, a, rightInteger<K>(operand, divisors));
}

template <Bin K> bool compareInts(int64_t x, int64_t y) {
    if constexpr (K == Bin::Eq) return x == y;
    if constexpr (K == Bin::Ne) return x != y;
    if constexpr (K == Bin::Lt) return x < y;
    if constexpr (K == Bin::Le) return x <= y;
    if constexpr (K == Bin::Gt) return x > y;
    return x >= y;
}

template <Bin K> [[gnu::noinline]] bool compareSlowK(const Value& a, int64_t k) {
    return compareSlow<K>(a, Value(k));
}

// Gives the truth value as a plain `bool` for the compare-and-jump instructions, which spares them
// writing a Boolean value to the stack and reading it back.
template <Bin K> inline bool compare(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return compareInts<K>(a.rawInt(), b.rawInt());
    return compareSlow<K>(a, b);
}

template <Bin K> inline bool compareK(const Value& a, int64_t k) {
    if (a.isInteger()) return compareInts<K>(a.rawInt(), k);
    return compareSlowK<K>(a, k);
}

} // namespace

// `free` runs no destructors, so values still on the stack are reset first; otherwise their text
// and array blocks would stay allocated.
Machine::~Machine() {
    if (m_stack) {
        clearFrom(m_stack);
        std::free(m_stack);
    }
}

// Drops earlier bindings and leaves one unbound entry for each external routine. The count has to
// cover the program's externals, because the call handler indexes this list without testing the
// range.
void Machine::Reset(size_t externalCount) {
    m_externals.assign(externalCount, ExternalCall());
}

// Allocates on the first run, so a machine that never runs costs no stack. The zeroed block
// depends on `ValueKind::Empty` being the first enumerator with value 0; putting another kind in
// front would make untouched slots something else.
void Machine::ensureStack() {
    if (m_stack) return;
    // Zeroed memory is a valid run of empty values (kind Empty, payload 0).
    void* mem = std::calloc(kStackSlots, sizeof(Value));
    if (!mem) throw std::bad_alloc();
    m_stack = static_cast<Value*>(mem);
    m_stackEnd = m_stack + kStackSlots;
    m_sp = m_stack;
}

// Resets the values from `from` up to `m_sp` and makes `from` the new top. `execute` keeps its top
// in a local, so it must store that in `m_sp` before calling this, or the newest values would be
// missed and their slots left non-empty.
void Machine::clearFrom(Value* from) {
    for (Value* p = from; p < m_sp; ++p)
        p->Reset();
    m_sp = from;
}

// Checks the arguments, lays out the first frame and hands over to `execute`. The failures before
// the `try` happen before a slot is written, so they need no cleanup. Halting gives an empty
// value, the same as a routine without a result; script errors pass on to the caller after the
// stack has been cleared.
Value Machine::Run(const RunContext& ctx, int routineIndex, std::span<const Value> args) {
    ensureStack();
    const Routine& r = ctx.program.routines[static_cast<size_t>(routineIndex)];
    if (static_cast<int>(args.size()) > r.paramCount)
        fail("Too many arguments for routine '" + r.name + "'");
    if (static_cast<int>(args.size()) < r.requiredParams)
        fail("Not enough arguments for routine '" + r.name + "'");
    if (r.localCount + r.maxStack > static_cast<int>(kStackSlots)) fail("Stack overflow");

    // Remembered so that the catch blocks can bring the stack back to exactly where this run found
    // it.
    Value* base = m_sp;
    Value* bp = m_sp;
    if (r.hasVarParams) {
        // A var parameter called from the host refers to a variable of its own,
        // which lives as long as the run.
        m_entryCells.assign(args.size(), Value());
        for (size_t i = 0; i < args.size(); ++i) {
            const Value& arg = args[i].isRef() ? *args[i].rawRef() : args[i];
            if (r.byRef[i]) {
                // The list got its full size above and does not grow in this loop, so the address
                // taken for the reference stays valid. What the routine writes to the parameter
                // lands in this cell, not in the caller's argument.
                m_entryCells[i] = arg;
                bp[i] = Value::Ref(&m_entryCells[i]);
            } else {
                bp[i] = arg;
            }
        }
    } else {
        if (!m_entryCells.empty()) m_entryCells.clear(); // nothing of an earlier run stays
        for (size_t i = 0; i < args.size(); ++i)
            bp[i] = args[i].isRef() ? *args[i].rawRef() : args[i];
    }
    // Defaults are stored for the optional parameters alone, hence the offset: with 3 parameters,
    // 1 of them required, and 2 arguments given, i is 2 and takes `defaults[1]`.
    for (int i = static_cast<int>(args.size()); i < r.paramCount; ++i)
        bp[i] = r.defaults[static_cast<size_t>(i - r.requiredParams)];
    // Parameters are the first of the locals. The slots between them and the new top were left
    // empty by earlier pops, so the remaining locals start out empty without being written.
    m_sp = bp + r.localCount;
    m_frames.clear();
    m_handlers.clear();
    m_exceptions.clear();
    // The first frame has no return address and no enclosing frame (-1); `Return` recognises the
    // end of the run by the frame list becoming empty.
    m_frames.push_back({&r, nullptr, bp, -1});
    try {
        Value result = execute(ctx);
        return result;
    } catch (const HaltSignal&) {
        // The signal has passed all script handlers by now, so what the interrupted routines left
        // on the stack is released here.
        clearFrom(base);
        m_frames.clear();
        return Value();
    } catch (const StepLimitSignal&) {
        clearFrom(base);
        m_frames.clear();
        throw ScriptError("Step limit exceeded");
    } catch (...) {
        clearFrom(base);
        m_frames.clear();
        m_handlers.clear();
        m_exceptions.clear();
        throw;
    }
}

Value Machine::execute(const RunContext& ctx) {
    // Taken once for the whole run, and `var` references point into the same block, so the list of
    // globals must not be resized while a script is running.
    Value* const globals = ctx.impl.globals.data();
    const Program& prog = ctx.program;
    const Divisor* const divisors = prog.divisors.data();
    const std::atomic<bool>& halt = ctx.halt;
    // The step limit and Halt are checked on backward jumps and calls, in
    // chunks: `tick` counts the checks left in the current chunk, `stepsLeft`
    // those after it, so the limit's count stays exact while Halt is read once
    // per chunk, and at the first check after a call out of the script (which
    // may have waited: a Sleep in a loop).
    constexpr int64_t kHaltEvery = 256;
    // Without a limit the count starts at the largest 64-bit integer, which lets the stop check
    // use one path for both cases.
    int64_t stepsLeft = ctx.stepLimit ? static_cast<int64_t>(ctx.stepLimit) : INT64_MAX;
    int64_t tick = std::min(stepsLeft, kHaltEvery);
    // The checks still allowed are `tick` plus `stepsLeft`. With a limit of 1000 the chunks are
    // 256, 256, 256 and 232, and the 1000th check finds `stepsLeft` at 0 and stops the script.
    stepsLeft -= tick;
    const Routine* routine = m_frames.back().routine;
    Value* bp = m_frames.back().bp;
    // `sp`, `bp`, `code` and `routine` are working copies of the current frame. They have to be
    // switched together at a call, a return and an exception, because jumps are relative to `code`
    // and error positions are looked up in `routine`.
    Value* sp = m_sp;
    const Instr* code = routine->code.data();
    const Instr* ip = code; // the instruction being run

    // Pushes onto the stack: the slot at sp is always empty (every pop resets).
    auto push = [&](const Value& v) {
        ::new (static_cast<void*>(sp)) Value(v);
        ++sp;
    };
    // var a, var b, var c of an instruction: a local, or a global when its bit is set.
    auto var = [&](uint8_t bit, int32_t index) -> Value& {
        return (ip->global & bit ? globals : bp)[index];
    };
    // The same in an operator's V and R forms, which the compiler picks when a
    // global takes part (locals alone have the L, RL, RSL, ISL and VSL forms):
    // the global path is laid out straight.
    auto gvar = [&](uint8_t bit, int32_t index) -> Value& {
        return (__builtin_expect(ip->global & bit, 1) ? globals : bp)[index];
    };

    // Threaded dispatch: each instruction jumps straight to the next one's handler.
    // An indirect jump runs no destructors, so every handler ends its block
    // (destroying its locals) before it dispatches.
#define PASCAL_LABEL(name, effect, comment) &&op_##name,
    // The table is indexed by the numeric value of the opcode, so the opcode list must expand in
    // the order of `Op`. An opcode without its `op_` label does not compile.
    static const void* const kHandlers[] = {PASCAL_OPCODES(PASCAL_LABEL)};
#undef PASCAL_LABEL
#define DISPATCH() goto* kHandlers[static_cast<size_t>(ip->op)]
    // A stop check (a macro, so that the counts stay plain locals the compiler
    // may keep in registers).
#define CHECK()                                                                                    \
    do {                                                                                           \
        if (--tick <= 0) [[unlikely]] {                                                            \
            if (stepsLeft == 0) throw StepLimitSignal();                                           \
            if (halt.load(std::memory_order_relaxed)) throw HaltSignal();                          \
            tick = std::min(stepsLeft, kHaltEvery);                                                \
            stepsLeft -= tick;                                                                     \
        }                                                                                          \
    } while (0)
    // After a call out of the script: the next check reads Halt.
#define CHECK_SOON()                                                                               \
    do {                                                                                           \
        stepsLeft += tick - 1;                                                                     \
        tick = 1;                                                                                  \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        ++ip;                                                                                      \
        DISPATCH();                                                                                \
    } while (0)
    // Goes to instruction `target` of the routine; a backward jump checks Halt and the step limit.
#define JUMP(target)                                                                               \
    do {                                                                                           \
        const Instr* to = code + (target);                                                         \
        if (to <= ip) CHECK();                                                                     \
        ip = to;                                                                                   \
        DISPATCH();                                                                                \
    } while (0)

    // Normal execution stays within one pass, jumping from handler to handler. A caught script
    // exception sets the registers to its handler and comes round again, which re-enters the `try`
    // and dispatches at the new `ip`.
    for (;;) {
        try {
            DISPATCH();

        op_PushConst:
            push(prog.constants[static_cast<size_t>(ip->a)]);
            NEXT();
        op_PushInt:
            // A raw write is allowed because the slot at `sp` is empty, so there is no block to
            // release.
            sp++->PutInt(ip->a);
            NEXT();
        op_PushEmpty:
            // Raising the top is the whole push: the slot is already an empty value.
            ++sp;
            NEXT();
        op_Pop:
            (--sp)->Reset();
            NEXT();
        op_LoadLocal:
            push(bp[ip->a]);
            NEXT();
        op_StoreLocal:
            // Moving out leaves the popped slot empty, which keeps the rule for slots above `sp`
            // without a separate reset.
            bp[ip->a] = std::move(*--sp);
            NEXT();
        op_StoreInt:
            // `SetInt`, not the raw `PutInt`, since the variable may hold a text or an array that
            // has to be released.
            var(kGlobalA, ip->a).SetInt(ip->b);
            NEXT();
        op_Move:
            var(kGlobalA, ip->a) = var(kGlobalB, ip->b);
            NEXT();
        op_LoadGlobal:
            push(globals[ip->a]);
            NEXT();
        op_StoreGlobal:
            globals[ip->a] = std::move(*--sp);
            NEXT();
        op_LoadRef:
            push(*bp[ip->a].rawRef());
            NEXT();
        op_StoreRef:
            *bp[ip->a].rawRef() = std::move(*--sp);
            NEXT();
        op_LoadOuter:
        op_StoreOuter:
        op_RefOuter : {
            // Starts at the frame enclosing the current routine and follows `a - 1` more links
            // outwards: with `a` = 1 it stays there, with 2 it goes one routine further out. Links
            // are positions in the frame list, not pointers, so they survive the list growing.
            int f = m_frames.back().link;
            for (int k = 1; k < ip->a; ++k)
                f = m_frames[static_cast<size_t>(f)].link;
            Value& slot = m_frames[static_cast<size_t>(f)].bp[ip->b];
            // A `var` parameter of the enclosing routine is followed here, so loading and storing
            // reach the real variable, and the reference pushed for `RefOuter` points at it
            // directly.
            Value& target = slot.isRef() ? *slot.rawRef() : slot;
            if (ip->op == Op::LoadOuter)
                push(target);
            else if (ip->op == Op::StoreOuter)
                target = std::move(*--sp);
            else
                *sp++ = Value::Ref(&target);
        }
            NEXT();
        op_RefLocal : {
            // A slot that already is a reference is passed on as it is, which keeps references one
            // level deep when a `var` parameter is handed to another routine.
            Value& slot = bp[ip->a];
            *sp++ = slot.isRef() ? slot : Value::Ref(&slot);
        }
            NEXT();
        op_RefGlobal:
            *sp++ = Value::Ref(&globals[ip->a]);
            NEXT();
        op_Coerce:
            sp[-1] = coerce(sp[-1], static_cast<ScalarType>(ip->a));
            NEXT();
        op_CoerceLocal : {
            Value& v = bp[ip->a];
            ScalarType t = static_cast<ScalarType>(ip->b);
            // An integer variable that already is one is left alone. For the rest `coerce` builds
            // the new value before the assignment, so a failed conversion keeps the old one.
            if (!(t == ScalarType::Integer && v.isInteger())) v = coerce(v, t);
        }
            NEXT();

            // The forms of each binary operator (see bytecode.h).
#define PASCAL_BINARY_HANDLERS(X, name, text)                                                      \
    op_##name : binary<Bin::name>(sp[-2], sp[-2], sp[-1]);                                         \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##L : binary<Bin::name>(sp[-1], sp[-1], bp[ip->a]);                                   \
    NEXT();                                                                                        \
    op_##name##I : binaryK<Bin::name>(sp[-1], sp[-1], ip->a, divisors);                            \
    NEXT();                                                                                        \
    op_##name##LL : binary<Bin::name>(*sp, bp[ip->a], bp[ip->b]);                                  \
    ++sp;                                                                                          \
    NEXT();                                                                                        \
    op_##name##LI : binaryK<Bin::name>(*sp, bp[ip->a], ip->b, divisors);                           \
    ++sp;                                                                                          \
    NEXT();                                                                                        \
    op_##name##LLS : binaryInto<Bin::name>(bp[ip->c], bp[ip->a], bp[ip->b]);                       \
    NEXT();                                                                                        \
    op_##name##LIS : binaryIntoK<Bin::name>(bp[ip->c], bp[ip->a], ip->b, divisors);                \
    NEXT();                                                                                        \
    op_##name##V : binary<Bin::name>(sp[-1], sp[-1], gvar(kGlobalA, ip->a));                       \
    NEXT();                                                                                        \
    op_##name##VV : binary<Bin::name>(*sp, gvar(kGlobalA, ip->a), gvar(kGlobalB, ip->b));          \
    ++sp;                                                                                          \
    NEXT();                                                                                        \
    op_##name##VI : binaryK<Bin::name>(*sp, gvar(kGlobalA, ip->a), ip->b, divisors);               \
    ++sp;                                                                                          \
    NEXT();                                                                                        \
    op_##name##VVS : binaryInto<Bin::name>(gvar(kGlobalC, ip->c), gvar(kGlobalA, ip->a),           \
                                           gvar(kGlobalB, ip->b));                                 \
    NEXT();                                                                                        \
    op_##name##VIS                                                                                 \
        : binaryIntoK<Bin::name>(gvar(kGlobalC, ip->c), gvar(kGlobalA, ip->a), ip->b, divisors);   \
    NEXT();                                                                                        \
    op_##name##R : binary<Bin::name>(sp[-1], gvar(kGlobalA, ip->a), sp[-1]);                       \
    NEXT();                                                                                        \
    op_##name##RS : binaryInto<Bin::name>(gvar(kGlobalC, ip->c), gvar(kGlobalA, ip->a), sp[-1]);   \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##RI : binaryKL<Bin::name>(sp[-1], ip->a, sp[-1]);                                    \
    NEXT();                                                                                        \
    op_##name##IS : binaryIntoK<Bin::name>(gvar(kGlobalC, ip->c), sp[-1], ip->a, divisors);        \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##VS : binaryInto<Bin::name>(gvar(kGlobalC, ip->c), sp[-1], gvar(kGlobalA, ip->a));   \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##RL : binary<Bin::name>(sp[-1], bp[ip->a], sp[-1]);                                  \
    NEXT();                                                                                        \
    op_##name##RSL : binaryInto<Bin::name>(bp[ip->c], bp[ip->a], sp[-1]);                          \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##ISL : binaryIntoK<Bin::name>(bp[ip->c], sp[-1], ip->a, divisors);                   \
    (--sp)->Reset();                                                                               \
    NEXT();                                                                                        \
    op_##name##VSL : binaryInto<Bin::name>(bp[ip->c], sp[-1], bp[ip->a]);                          \
    (--sp)->Reset();                                                                               \
    NEXT();
            // The forms that push write to the slot at `sp` and raise `sp` afterwards, so an
            // operator that throws leaves nothing above the top. The forms that pop reset the
            // right operand after computing, because it may hold a text. In the two-operand stack
            // form the target is also the left operand, which is what lets joined texts grow in
            // place.
            PASCAL_BINARY_OPERATORS(PASCAL_BINARY_HANDLERS, _)
#undef PASCAL_BINARY_HANDLERS

            // Compare and jump: the comparison's truth against the instruction's sense.
#define PASCAL_JUMP_HANDLERS(X, name, text)                                                        \
    op_Jump##name : {                                                                              \
        bool r = compare<Bin::name>(sp[-2], sp[-1]);                                               \
        sp[-2].Reset();                                                                            \
        sp[-1].Reset();                                                                            \
        sp -= 2;                                                                                   \
        if (r == (ip->sense != 0)) JUMP(ip->a);                                                    \
    }                                                                                              \
    NEXT();                                                                                        \
    op_Jump##name##L : {                                                                           \
        bool r = compare<Bin::name>(sp[-1], bp[ip->b]);                                            \
        (--sp)->Reset();                                                                           \
        if (r == (ip->sense != 0)) JUMP(ip->a);                                                    \
    }                                                                                              \
    NEXT();                                                                                        \
    op_Jump##name##I : {                                                                           \
        bool r = compareK<Bin::name>(sp[-1], ip->b);                                               \
        (--sp)->Reset();                                                                           \
        if (r == (ip->sense != 0)) JUMP(ip->a);                                                    \
    }                                                                                              \
    NEXT();                                                                                        \
    op_Jump##name##LL : if (compare<Bin::name>(bp[ip->b], bp[ip->c]) == (ip->sense != 0))          \
                            JUMP(ip->a);                                                           \
    NEXT();                                                                                        \
    op_Jump##name##LI : if (compareK<Bin::name>(bp[ip->b], ip->c) == (ip->sense != 0))             \
                            JUMP(ip->a);                                                           \
    NEXT();                                                                                        \
    op_Jump##name##V : {                                                                           \
        bool r = compare<Bin::name>(sp[-1], gvar(kGlobalB, ip->b));                                \
        (--sp)->Reset();                                                                           \
        if (r == (ip->sense != 0)) JUMP(ip->a);                                                    \
    }                                                                                              \
    NEXT();                                                                                        \
    op_Jump##name##VV : if (compare<Bin::name>(gvar(kGlobalB, ip->b), gvar(kGlobalC, ip->c)) ==    \
                            (ip->sense != 0)) JUMP(ip->a);                                         \
    NEXT();                                                                                        \
    op_Jump##name##VI : if (compareK<Bin::name>(gvar(kGlobalB, ip->b), ip->c) == (ip->sense != 0)) \
                            JUMP(ip->a);                                                           \
    NEXT();                                                                                        \
    op_Jump##name##R : {                                                                           \
        bool r = compare<Bin::name>(var(kGlobalB, ip->b), sp[-1]);                                 \
        (--sp)->Reset();                                                                           \
        if (r == (ip->sense != 0)) JUMP(ip->a);                                                    \
    }                                                                                              \
    NEXT();
            PASCAL_COMPARISONS(PASCAL_JUMP_HANDLERS, _)
#undef PASCAL_JUMP_HANDLERS

        op_Neg : {
            Value& v = sp[-1];
            // The smallest 64-bit integer has no positive counterpart in 64 bits, so it goes to
            // `OpNegate` instead of overflowing here.
            if (v.isInteger() && v.rawInt() != INT64_MIN)
                v.PutInt(-v.rawInt());
            else
                v = OpNegate(v);
        }
            NEXT();
        op_Not : {
            Value& v = sp[-1];
            // A Boolean is negated logically and an integer bit by bit: not True is False, while
            // not 5 is -6.
            if (v.isBoolean())
                v.PutBool(v.rawInt() == 0);
            else if (v.isInteger())
                v.PutInt(~v.rawInt());
            else
                v = OpNot(v);
        }
            NEXT();
        op_InArray : {
            // Compares with `OpEqual`, so an item of another kind is just unequal when it cannot
            // be converted. An empty array gives False. `set` refers to the slot on top, which is
            // therefore popped after the search.
            const Value& set = sp[-1];
            bool found = false;
            if (!set.isArray()) fail("'in' needs a set or an array");
            for (const Value& item : set.Items())
                if (OpEqual(sp[-2], item)) {
                    found = true;
                    break;
                }
            sp[-2].SetBool(found);
            (--sp)->Reset();
        }
            NEXT();
        op_Jump:
            JUMP(ip->a);
        op_JumpIfFalse : {
            // The truth is read before the pop, as the reset would destroy it. If the conversion
            // throws, the value is still below `sp` and gets cleared by the unwinding.
            bool t = truth(sp[-1]);
            (--sp)->Reset();
            if (!t) JUMP(ip->a);
        }
            NEXT();
        op_JumpIfTrue : {
            bool t = truth(sp[-1]);
            (--sp)->Reset();
            if (t) JUMP(ip->a);
        }
            NEXT();
        op_AndThen:
            // Jumps with the deciding False still on the stack as the result of the whole
            // expression. Otherwise the left value stays as well and the right side is evaluated;
            // integers take this way too, since a bitwise `and` needs both operands. `OrElse`
            // mirrors this with True.
            if (sp[-1].isBoolean() && !sp[-1].rawInt()) {
                ip = code + ip->a;
                DISPATCH();
            }
            NEXT();
        op_OrElse:
            if (sp[-1].isBoolean() && sp[-1].rawInt()) {
                ip = code + ip->a;
                DISPATCH();
            }
            NEXT();
        op_ForTest:
        op_ForTestDown : {
            // The test before the first pass, which skips the whole loop when the start is already
            // beyond the limit. The limit lives in a local slot of its own, while the loop
            // variable may be a global or a `var` parameter's storage.
            const Value& v = var(kGlobalA, ip->a);
            const Value& lim = bp[ip->b];
            bool run;
            if (v.isInteger() && lim.isInteger())
                run =
                    ip->op == Op::ForTest ? v.rawInt() <= lim.rawInt() : v.rawInt() >= lim.rawInt();
            else
                run = ip->op == Op::ForTest ? OpCompare(v, lim) <= 0 : OpCompare(v, lim) >= 0;
            if (!run) {
                ip = code + ip->c;
                DISPATCH();
            }
        }
            NEXT();
        op_ForNext : {
            // Steps and jumps back for another pass while the variable is below the limit. For a
            // loop from 1 to 3 it steps at 1 and 2 and falls through at 3, so the variable keeps
            // the limit's value afterwards. The backward jump includes the stop check, so an
            // endless loop can be halted.
            Value& v = var(kGlobalA, ip->a);
            const Value& lim = bp[ip->b];
            if (v.isInteger() && lim.isInteger()) {
                // Compare before stepping: the last value never overflows.
                if (v.rawInt() < lim.rawInt()) {
                    v.PutInt(v.rawInt() + 1);
                    JUMP(ip->c);
                }
            } else if (OpCompare(v, lim) < 0) {
                v = OpAdd(v, Value(1));
                JUMP(ip->c);
            }
        }
            NEXT();
        op_ForNextDown : {
            // The mirror of `ForNext`: the comparison comes before the decrement, so a loop down
            // to the smallest integer ends without stepping below it.
            Value& v = var(kGlobalA, ip->a);
            const Value& lim = bp[ip->b];
            if (v.isInteger() && lim.isInteger()) {
                if (v.rawInt() > lim.rawInt()) {
                    v.PutInt(v.rawInt() - 1);
                    JUMP(ip->c);
                }
            } else if (OpCompare(v, lim) > 0) {
                v = OpSubtract(v, Value(1));
                JUMP(ip->c);
            }
        }
            NEXT();
        op_IncVar : {
            Value& v = var(kGlobalA, ip->a);
            int64_t r;
            // On overflow `r` is not stored and the untouched variable goes to `OpAdd`.
            // Non-integers, such as a double or a date-time, take the same way.
            if (v.isInteger() && !__builtin_add_overflow(v.rawInt(), int64_t(ip->b), &r))
                v.PutInt(r);
            else
                v = OpAdd(v, Value(ip->b));
        }
            NEXT();
        op_Call : {
            const Routine& callee = prog.routines[static_cast<size_t>(ip->a)];
            // Both limits are tested before a register changes, so the error is reported at the
            // call in the calling routine, which can also catch it.
            if (static_cast<int>(m_frames.size()) >= ctx.maxCallDepth) fail("Stack overflow");
            // The arguments the caller pushed become the first locals of the callee, in place and
            // without copying.
            Value* nbp = sp - ip->b;
            // Reserves room for the locals and the deepest operand stack at once, which is why the
            // push instructions do not test for the end of the stack.
            if (nbp + callee.localCount + callee.maxStack > m_stackEnd) fail("Stack overflow");
            int link = -1;
            // A nested routine needs the frame of the routine that contains it, which need not be
            // its caller. Starting at the caller, the links are followed until the level is one
            // below the callee's: when B and C are both nested in A and B calls C, the search
            // steps from B (level 2) to A (level 1).
            if (callee.level > 1) {
                link = static_cast<int>(m_frames.size() - 1);
                while (m_frames[static_cast<size_t>(link)].routine->level > callee.level - 1)
                    link = m_frames[static_cast<size_t>(link)].link;
            }
            CHECK();
            m_frames.push_back({&callee, ip + 1, nbp, link});
            routine = &callee;
            bp = nbp;
            sp = nbp + callee.localCount;
            code = callee.code.data();
            ip = code;
        }
            DISPATCH();
        op_Return : {
            Value result;
            // The result is moved out before the locals are cleared. A routine without a result
            // slot returns an empty value, so a call leaves exactly one value on the stack in
            // either case.
            if (routine->resultSlot >= 0) result = std::move(bp[routine->resultSlot]);
            for (Value* p = bp; p < sp; ++p)
                p->Reset();
            // The arguments were the first locals, so falling back to `bp` removes them too and
            // the result takes their place.
            sp = bp;
            const Instr* ret = m_frames.back().ret;
            m_frames.pop_back();
            // The first frame has ended, so there is no caller's code to go on with; the stack top
            // is stored in the member for the next run.
            if (m_frames.empty()) {
                m_sp = sp;
                return result;
            }
            routine = m_frames.back().routine;
            bp = m_frames.back().bp;
            code = routine->code.data();
            ip = ret;
            *sp++ = std::move(result);
        }
            DISPATCH();
        op_CallHost : {
            const HostMethod& m = ctx.impl.methods[static_cast<size_t>(ip->a)];
            // The arguments are a view of the stack slots, not copies, so they stay there until
            // the method has returned and its result is secured in a local.
            TatVirtualMachine vm(ctx.owner, m.name,
                                 std::span<const Value>(sp - ip->b, static_cast<size_t>(ip->b)),
                                 {});
            m_sp = sp;
            m.proc(vm);
            // A result that does not convert to the declared type throws here, with the position
            // of the call and the arguments still on the stack to be cleared.
            Value result = hostResult(vm.OutputArg(), m.resultType);
            for (int i = 0; i < ip->b; ++i)
                (--sp)->Reset();
            *sp++ = std::move(result);
        }
            CHECK_SOON();
            NEXT();
        op_CallExternal : {
            ExternalCall& call = m_externals[static_cast<size_t>(ip->a)];
            // Bound on the first call and kept for later ones. If binding throws, the entry stays
            // unbound and the next call tries again.
            if (!call) call = BindExternal(prog.externals[static_cast<size_t>(ip->a)]);
            Value result = call(std::span<const Value>(sp - ip->b, static_cast<size_t>(ip->b)));
            for (int i = 0; i < ip->b; ++i)
                (--sp)->Reset();
            *sp++ = std::move(result);
        }
            CHECK_SOON();
            NEXT();
        op_GetIndex : {
            int64_t idx[kMaxIndexes];
            int n = collectIndexes(sp - ip->b, ip->b, idx);
            Value& base = sp[-ip->b - 1];
            // The slot that held the array receives the element; popping the indexes afterwards
            // leaves the element on top.
            base = elementOf(base, std::span<const int64_t>(idx, static_cast<size_t>(n)));
            for (int i = 0; i < n; ++i)
                (--sp)->Reset();
        }
            NEXT();
        op_LoadIndex : {
            Value& top = sp[-1];
            // The top slot supplies the index and receives the element, so the stack height does
            // not change.
            loadElement(top, varA(ip, bp, globals), indexOf(top));
        }
            NEXT();
        op_LoadIndexVar:
            loadElement(*sp, varA(ip, bp, globals), indexOf(varB(ip, bp, globals)));
            ++sp;
            NEXT();
        op_StoreIndex:
            // The stack holds the index and above it the value. The value may have been moved into
            // the array; resetting its slot is then harmless, and for a text target, where it was
            // just read, necessary.
            storeElement(varA(ip, bp, globals), indexOf(sp[-2]), sp[-1]);
            (--sp)->Reset();
            (--sp)->Reset();
            NEXT();
        op_StoreIndexVar:
            storeElement(varA(ip, bp, globals), indexOf(varB(ip, bp, globals)), sp[-1]);
            (--sp)->Reset();
            NEXT();
        op_SetIndex : {
            int64_t idx[kMaxIndexes];
            int n = collectIndexes(sp - ip->b - 1, ip->b, idx);
            // From bottom to top the stack holds the reference to the target, the indexes and the
            // value, hence the offsets of 2 and 1 beyond the index count.
            Value& target = *sp[-ip->b - 2].rawRef();
            storeAt(target, std::span<const int64_t>(idx, static_cast<size_t>(n)), sp[-1]);
            for (int i = 0; i < n + 2; ++i)
                (--sp)->Reset();
        }
            NEXT();
        op_SetIndexPath : {
            int total = ip->b;
            int64_t idx[kMaxIndexes];
            collectIndexes(sp - total - 1, total, idx);
            Value* cur = sp[-total - 2].rawRef();
            Value& value = sp[-1];
            // The constant lists how many indexes belong to each step. For `a[1][2, 3] := v` it
            // holds 1 and 2: the first step goes to element 1 of `a`, the last stores at 2, 3 in
            // it. The indexes themselves were collected in one run, so their total is what
            // `kMaxIndexes` limits.
            std::span<const Value> shape = prog.constants[static_cast<size_t>(ip->a)].Items();
            const int64_t* at = idx;
            for (size_t level = 0; level < shape.size(); ++level) {
                std::span<const int64_t> ix(at, static_cast<size_t>(shape[level].rawInt()));
                at += ix.size();
                if (level + 1 < shape.size()) {
                    if (!cur->isArray()) fail("Variant is not an array");
                    // `AtMut` separates a shared array at each level on the way down; with a
                    // reading access the final store would also change other variables that share
                    // an inner array.
                    cur = &cur->AtMut(ix);
                } else {
                    storeAt(*cur, ix, value);
                }
            }
            for (int i = 0; i < total + 2; ++i)
                (--sp)->Reset();
        }
            NEXT();
        op_GetProp : {
            const HostProp& p = ctx.impl.props[static_cast<size_t>(ip->a)];
            // The values on the stack are the property's indexes, passed apart from the ordinary
            // arguments, of which a getter has none.
            TatVirtualMachine vm(ctx.owner, p.name, {},
                                 std::span<const Value>(sp - ip->b, static_cast<size_t>(ip->b)));
            m_sp = sp;
            p.getter(vm);
            Value result = vm.OutputArg();
            for (int i = 0; i < ip->b; ++i)
                (--sp)->Reset();
            *sp++ = std::move(result);
        }
            CHECK_SOON();
            NEXT();
        op_SetProp : {
            const HostProp& p = ctx.impl.props[static_cast<size_t>(ip->a)];
            // The new value is on top of the stack with the indexes below it. Unlike a getter or a
            // method this leaves nothing behind, so all `b + 1` slots are popped.
            TatVirtualMachine vm(
                ctx.owner, p.name, std::span<const Value>(sp - 1, 1),
                std::span<const Value>(sp - ip->b - 1, static_cast<size_t>(ip->b)));
            m_sp = sp;
            p.setter(vm);
            for (int i = 0; i < ip->b + 1; ++i)
                (--sp)->Reset();
        }
            CHECK_SOON();
            NEXT();
        op_NewArray : {
            std::vector<Value> items;
            items.reserve(static_cast<size_t>(ip->b));
            // Moving leaves the slots empty, so lowering `sp` is enough afterwards. The elements
            // keep their order, the one pushed first being index 0.
            for (Value* p = sp - ip->b; p < sp; ++p)
                items.push_back(std::move(*p));
            sp -= ip->b;
            *sp++ = Value::ArrayOf(std::move(items));
        }
            NEXT();
        op_Intrinsic : {
            Value* args = sp - ip->b;
            // The result is complete before the arguments are popped, because the routines read
            // them in place; an error thrown inside leaves them for the unwinding to clear.
            Value result = intrinsic(static_cast<Intrinsic>(ip->a), args, ip->b);
            for (int i = 0; i < ip->b; ++i)
                (--sp)->Reset();
            *sp++ = std::move(result);
        }
            NEXT();
        op_TryEnter:
            // Records what an exception has to restore: the frame, the stack top, the handler's
            // first instruction and how many exceptions were being handled at that moment.
            m_handlers.push_back({m_frames.size() - 1, sp, code + ip->a, m_exceptions.size()});
            NEXT();
        op_TryLeave:
            m_handlers.pop_back();
            NEXT();
        op_Raise : {
            Value msg = std::move(*--sp);
            std::string text = msg.isEmpty() ? "Exception" : msg.AsUtf8();
            throw ScriptError(text);
        }
        op_Reraise : {
            if (m_exceptions.empty()) fail("No exception to raise again");
            // Copied before the pop, which destroys the stored one. A position it already carries
            // is kept, so the script's error still names the place where it first arose.
            ScriptError e = m_exceptions.back();
            m_exceptions.pop_back();
            throw e;
        }
        op_PushExceptMessage:
            *sp++ =
                m_exceptions.empty() ? Value(u"") : Value::FromUtf8(m_exceptions.back().Message());
            NEXT();
        op_ExceptDone:
            // The except block has finished, so its exception is dropped and that of a surrounding
            // except block, if there is one, becomes current again.
            if (!m_exceptions.empty()) m_exceptions.pop_back();
            NEXT();
#undef JUMP
#undef CHECK
#undef CHECK_SOON
#undef NEXT
#undef DISPATCH
        } catch (const HaltSignal&) {
            // These two signals get their own catch blocks ahead of the general one, because that
            // would turn them into errors a script could catch. The stack top is stored so that
            // `Run` can clear up to it.
            m_sp = sp;
            throw;
        } catch (const StepLimitSignal&) {
            m_sp = sp;
            throw;
        } catch (...) {
            m_sp = sp;
            ScriptError err = currentError();
            if (err.Line() == 0) {
                // `ip` still points at the failing instruction, since handlers advance it last,
                // and the positions run parallel to the code. An error that already has a line is
                // left as it is, which keeps the place nearest its cause.
                size_t at = static_cast<size_t>(ip - code);
                SourcePos pos =
                    at < routine->positions.size() ? routine->positions[at] : SourcePos{};
                err = ScriptError(FormatDiagnostic(pos, err.Message(), routine->name),
                                  err.Message(), pos.line, pos.col, routine->name);
            }
            // Nobody in the script handles it, so the positioned error leaves `execute` and `Run`
            // clears the stack on its way out.
            if (m_handlers.empty()) throw err;
            // Unwind to the innermost handler: drop the frames and values above it.
            Handler h = m_handlers.back();
            // Removed before its code runs, so an exception raised within the except block goes to
            // the next handler outwards and not back to the same one.
            m_handlers.pop_back();
            m_frames.resize(h.frame + 1);
            // The locals of the routines called since the `try` lie above the recorded top in the
            // same stack, so this one call releases them along with the unfinished operands.
            clearFrom(h.sp);
            sp = m_sp;
            routine = m_frames.back().routine;
            bp = m_frames.back().bp;
            code = routine->code.data();
            ip = h.target;
            // Exceptions above the recorded depth belong to except blocks that this unwinding has
            // left, so they go before the new one is added.
            m_exceptions.resize(h.exceptDepth, ScriptError(""));
            m_exceptions.push_back(std::move(err));
        }
    }
}

} // namespace pascal::detail
