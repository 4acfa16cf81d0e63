// Variant values: storage, conversions and operators (see value.h).
#include "value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pascal {

// Heap representations (ArrayRep in value.h) ------------------------------------

namespace {

// Conversions, indexing and operators report failure through this one exception type. OpEqual
// depends on that: it catches ScriptError to turn a failed Boolean conversion into "not equal".
// [[noreturn]] lets the As... methods end a switch branch with a failure and no return.
[[noreturn]] void fail(const std::string& msg) {
    throw ScriptError(msg);
}

[[noreturn]] void failConvert(const Value& v, const char* to) {
    fail(std::string("Could not convert variant of type (") + v.TypeName() + ") into type (" + to +
         ")");
}

// Error messages show at most the first 200 UTF-16 units of a text, so a huge string cannot
// produce a huge message.
std::string quoted(std::u16string_view s) {
    std::string t = ToUtf8(s.substr(0, 200));
    return "'" + t + "'";
}

// Delphi's Round: half to even.
double roundHalfEven(double d) {
    // nearbyint follows the current floating-point rounding mode. The default mode gives half to
    // even: 2.5 becomes 2 and 3.5 becomes 4.
    return std::nearbyint(d);
}

int64_t doubleToInt(double d) {
    double r = roundHalfEven(d);
    // The test is negated so that NaN, which fails every comparison, is rejected too. The upper
    // bound is exclusive because 2^63 itself does not fit int64_t, and casting an out-of-range
    // double is undefined.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        fail("Invalid floating point operation");
    return static_cast<int64_t>(r);
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The result is a view into the caller's text, so it must not outlive that text.
std::u16string_view trimmed(std::u16string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Flattened position of an index tuple, or -1 when out of bounds.
int64_t flatIndex(const ArrayRep& a, std::span<const int64_t> idx) {
    // A wrong number of indexes is an error of its own and throws here. Only an index outside its
    // bounds is reported as -1, which At and AtMut turn into failIndex.
    if (idx.size() != a.bounds.size()) fail("Variant array index count mismatch");
    int64_t pos = 0;
    for (size_t d = 0; d < idx.size(); ++d) {
        const ArrayBound& b = a.bounds[d];
        int64_t off;
        // The subtraction is checked because an extreme index minus a negative low bound can leave
        // the int64_t range. Such an index is out of bounds anyway.
        if (__builtin_sub_overflow(idx[d], b.low, &off) || off < 0 || off >= b.count) return -1;
        // The last dimension varies fastest. With bounds 0..1 and 1..3, the index (1, 2) has
        // offsets 1 and 1, so pos goes 0, 1, then 1 * 3 + 1 = 4.
        pos = pos * b.count + off;
    }
    return pos;
}

// Header and text share one block, with the UTF-16 units in the space allocated beyond the header.
// Only capacity is set here; the caller must fill in the units and set length.
StringRep* newStringRep(size_t capacity) {
    void* block = ::operator new(sizeof(StringRep) + capacity * sizeof(char16_t));
    StringRep* rep = ::new (block) StringRep;
    rep->capacity = static_cast<uint32_t>(capacity);
    return rep;
}

// Mirrors newStringRep: the object was built by placement new in a raw block, so it is destroyed
// by hand and the block goes back through operator delete, not a delete expression.
void freeStringRep(StringRep* rep) {
    rep->~StringRep();
    ::operator delete(rep);
}

[[noreturn]] void failIndex() {
    fail("Variant or safe array index out of bounds");
}

} // namespace

// Construction ------------------------------------------------------------------

Value::Value(std::u16string_view s) : m_kind(ValueKind::String), m_str(nullptr) {
    if (s.size() > kMaxStringLength) fail("Out of memory");
    // An empty text has no heap block: m_str stays null with the kind String. Code that touches
    // m_str directly has to allow for that, as addRef, release and AppendString do.
    if (!s.empty()) {
        m_str = newStringRep(s.size());
        std::memcpy(m_str->units(), s.data(), s.size() * sizeof(char16_t));
        m_str->length = static_cast<uint32_t>(s.size());
    }
}

Value Value::Null() noexcept {
    Value v;
    v.m_kind = ValueKind::Null;
    return v;
}

Value Value::DateTime(double d) noexcept {
    Value v(d);
    v.m_kind = ValueKind::DateTime;
    return v;
}

Value Value::FromUtf8(std::string_view s) {
    return Value(pascal::FromUtf8(s));
}

Value Value::Array(std::span<const ArrayBound> bounds) {
    if (bounds.empty()) fail("Variant array needs at least one dimension");
    int64_t total = 1;
    for (const ArrayBound& b : bounds) {
        // Ensures that the highest index, low + count - 1, fits int64_t. The test is rearranged so
        // that it cannot overflow itself. A count of 0 is allowed and gives an array without
        // elements.
        if (b.count < 0 || (b.count > 0 && b.low > INT64_MAX - (b.count - 1)))
            fail("Invalid variant array bounds");
        // Dividing the limit avoids overflow in the product. Counts 3 and 4 give total 12, and a
        // single zero count makes the whole total 0.
        if (b.count > 0 && total > kMaxArrayElements / b.count) fail("Out of memory");
        total *= b.count;
    }
    Value v;
    v.m_kind = ValueKind::Array;
    v.m_arr = new ArrayRep;
    v.m_arr->bounds.assign(bounds.begin(), bounds.end());
    v.m_arr->items.resize(static_cast<size_t>(total));
    return v;
}

// Takes the vector over as a one-dimensional array with low bound 0. The size is read before the
// move empties items.
Value Value::ArrayOf(std::vector<Value> items) {
    Value v;
    v.m_kind = ValueKind::Array;
    v.m_arr = new ArrayRep;
    v.m_arr->bounds.push_back({0, static_cast<int64_t>(items.size())});
    v.m_arr->items = std::move(items);
    return v;
}

// Stores a bare pointer and takes no share in the target, so the target must outlive the
// reference. The inspection and conversion methods with a Ref case forward to it without a null
// check.
Value Value::Ref(Value* target) noexcept {
    Value v;
    v.m_kind = ValueKind::Ref;
    v.m_ref = target;
    return v;
}

// Only for values of kind String or Array: whatever is not a String is treated as an array.
// Relaxed order is enough, since the caller already holds a reference that keeps the block alive.
void Value::addRef() const noexcept {
    if (m_kind == ValueKind::String) {
        if (m_str) m_str->refs.fetch_add(1, std::memory_order_relaxed);
    } else {
        m_arr->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

// Gives up this value's share and frees the block when it was the last one. The pointer is left as
// it was, so the caller must overwrite it, as AppendString and makeUniqueArray do. Acquire-release
// order makes the other holders' earlier accesses complete before the block is freed.
void Value::release() noexcept {
    if (m_kind == ValueKind::String) {
        if (m_str && m_str->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) freeStringRep(m_str);
    } else {
        if (m_arr->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_arr;
    }
}

// Inspection --------------------------------------------------------------------

int Value::VarTypeCode() const noexcept {
    switch (m_kind) {
    case ValueKind::Empty:
        return varEmpty;
    case ValueKind::Null:
        return varNull;
    case ValueKind::Integer:
        // Integers are stored in 64 bits, but the reported type depends on the value: 2147483647
        // is varInteger and 2147483648 is varInt64. TypeName draws the same line.
        return (m_int >= INT32_MIN && m_int <= INT32_MAX) ? varInteger : varInt64;
    case ValueKind::Double:
        return varDouble;
    case ValueKind::Boolean:
        return varBoolean;
    case ValueKind::DateTime:
        return varDate;
    case ValueKind::String:
        return varUString;
    case ValueKind::Array:
        return varArray | varVariant;
    case ValueKind::Ref:
        return m_ref->VarTypeCode();
    }
    return varEmpty;
}

const char* Value::TypeName() const noexcept {
    switch (m_kind) {
    case ValueKind::Empty:
        return "Empty";
    case ValueKind::Null:
        return "Null";
    case ValueKind::Integer:
        return (m_int >= INT32_MIN && m_int <= INT32_MAX) ? "Integer" : "Int64";
    case ValueKind::Double:
        return "Double";
    case ValueKind::Boolean:
        return "Boolean";
    case ValueKind::DateTime:
        return "Date";
    case ValueKind::String:
        return "UnicodeString";
    case ValueKind::Array:
        return "Array Variant";
    case ValueKind::Ref:
        return m_ref->TypeName();
    }
    return "Unknown";
}

// Conversions -------------------------------------------------------------------

int64_t Value::AsInteger() const {
    switch (m_kind) {
    case ValueKind::Integer:
        return m_int;
    case ValueKind::Empty:
        return 0;
    case ValueKind::Boolean:
        // True is stored as a nonzero m_int but converts to -1, all bits set, so that bitwise
        // operators mixing a Boolean with an integer work as masks.
        return m_int ? -1 : 0;
    case ValueKind::Double:
    case ValueKind::DateTime:
        return doubleToInt(m_dbl);
    case ValueKind::String: {
        int64_t i;
        // The integer parse comes first because it is exact over the full 64 bits, while a double
        // would lose low digits of large numbers. Only other texts go through double and are
        // rounded, so "2.5" gives 2.
        if (TryTextToInteger(rawString(), i)) return i;
        double d;
        if (TryTextToDouble(rawString(), d)) return doubleToInt(d);
        fail(quoted(rawString()) + " is not a valid integer value");
    }
    case ValueKind::Ref:
        return m_ref->AsInteger();
    // Null and arrays have no integer form and throw. Operators that want Null to propagate must
    // test for it before converting.
    default:
        failConvert(*this, "Integer");
    }
}

double Value::AsDouble() const {
    switch (m_kind) {
    case ValueKind::Double:
    case ValueKind::DateTime:
        return m_dbl;
    case ValueKind::Integer:
        return static_cast<double>(m_int);
    case ValueKind::Empty:
        return 0.0;
    case ValueKind::Boolean:
        return m_int ? -1.0 : 0.0;
    case ValueKind::String: {
        double d;
        if (TryTextToDouble(rawString(), d)) return d;
        fail(quoted(rawString()) + " is not a valid floating point value");
    }
    case ValueKind::Ref:
        return m_ref->AsDouble();
    default:
        failConvert(*this, "Double");
    }
}

bool Value::AsBoolean() const {
    switch (m_kind) {
    case ValueKind::Boolean:
    case ValueKind::Integer:
        return m_int != 0;
    case ValueKind::Empty:
        return false;
    case ValueKind::Double:
    case ValueKind::DateTime:
        return m_dbl != 0.0;
    // The words are tried first, in the trimmed text, then the text is read as a number: " TRUE "
    // is true, "0.0" is false and "abc" throws.
    case ValueKind::String: {
        std::u16string_view s = trimmed(rawString());
        std::string a = ToUtf8(s);
        if (SameIdent(a, "true")) return true;
        if (SameIdent(a, "false")) return false;
        double d;
        if (TryTextToDouble(s, d)) return d != 0.0;
        fail(quoted(rawString()) + " is not a valid Boolean value");
    }
    case ValueKind::Ref:
        return m_ref->AsBoolean();
    default:
        failConvert(*this, "Boolean");
    }
}

std::u16string Value::AsString() const {
    switch (m_kind) {
    case ValueKind::String:
        return std::u16string(rawString());
    case ValueKind::Empty:
        return {};
    case ValueKind::Integer:
        return AsciiToUtf16(std::to_string(m_int));
    case ValueKind::Double:
        return AsciiToUtf16(FloatToText(m_dbl));
    case ValueKind::DateTime:
        return AsciiToUtf16(DateTimeToText(m_dbl));
    case ValueKind::Boolean:
        return m_int ? u"True" : u"False";
    case ValueKind::Ref:
        return m_ref->AsString();
    // Null ends up here and throws; it does not become an empty text as Empty does.
    default:
        failConvert(*this, "UnicodeString");
    }
}

std::string Value::AsUtf8() const {
    // Shortcut that spares a String the UTF-16 copy AsString would make.
    if (m_kind == ValueKind::String) return ToUtf8(rawString());
    return ToUtf8(AsString());
}

// False for a value that is already a number: the question is only whether a String can be read as
// one.
bool Value::IsNumericText() const {
    double d;
    return m_kind == ValueKind::String && TryTextToDouble(rawString(), d);
}

// Strings -----------------------------------------------------------------------

int64_t Value::Length() const {
    if (m_kind == ValueKind::String) return static_cast<int64_t>(rawString().size());
    if (m_kind == ValueKind::Array) {
        if (m_arr->bounds.size() != 1) fail("Length needs a one-dimensional array");
        return m_arr->bounds[0].count;
    }
    if (m_kind == ValueKind::Empty) return 0;
    // Other kinds are measured by their text form, so the integer 123 has length 3. Null throws
    // from AsString.
    return static_cast<int64_t>(AsString().size());
}

// The index counts from 1 and addresses UTF-16 units, so a character outside the basic plane takes
// two positions.
char16_t Value::CharAt(int64_t index1) const {
    if (m_kind != ValueKind::String)
        fail("Cannot index a value of type " + std::string(TypeName()));
    std::u16string_view s = rawString();
    if (index1 < 1 || index1 > static_cast<int64_t>(s.size()))
        fail("String index out of bounds (" + std::to_string(index1) + ")");
    return s[static_cast<size_t>(index1 - 1)];
}

void Value::SetCharAt(int64_t index1, char16_t c) {
    if (m_kind != ValueKind::String)
        fail("Cannot index a value of type " + std::string(TypeName()));
    std::u16string_view s = rawString();
    if (index1 < 1 || index1 > static_cast<int64_t>(s.size()))
        fail("String index out of bounds (" + std::to_string(index1) + ")");
    // Copy on write: a block with other holders is replaced by a private copy, so their text does
    // not change. m_str cannot be null here, because an empty string has already failed the bounds
    // check.
    if (m_str->refs.load(std::memory_order_acquire) != 1) *this = Value(s);
    m_str->units()[index1 - 1] = c;
}

// The value must already be of kind String, since m_str is used without a check. Appending nothing
// returns before any copy is made.
void Value::AppendString(std::u16string_view s) {
    if (s.empty()) return;
    size_t length = m_str ? m_str->length : 0;
    size_t needed = length + s.size();
    if (needed > kMaxStringLength) fail("Out of memory");
    // Writing in place needs both spare capacity and sole ownership. With another holder the text
    // is rebuilt in a new block below.
    if (m_str && needed <= m_str->capacity && m_str->refs.load(std::memory_order_acquire) == 1) {
        // s may be this text itself: the units written lie past its end.
        std::memcpy(m_str->units() + length, s.data(), s.size() * sizeof(char16_t));
        m_str->length = static_cast<uint32_t>(needed);
        return;
    }
    // Grows by half again, with a minimum of 16 units, so a run of small appends does not copy the
    // whole text each time. 20 units needed reserve 30, and 4 needed reserve 16.
    size_t capacity = std::min(std::max<size_t>(needed + needed / 2, 16), kMaxStringLength);
    StringRep* joined = newStringRep(std::max(capacity, needed));
    if (length) std::memcpy(joined->units(), m_str->units(), length * sizeof(char16_t));
    std::memcpy(joined->units() + length, s.data(), s.size() * sizeof(char16_t));
    joined->length = static_cast<uint32_t>(needed);
    release(); // after copying: s may lie in the old block
    m_str = joined;
}

// Arrays ------------------------------------------------------------------------

int Value::DimCount() const {
    return m_kind == ValueKind::Array ? static_cast<int>(m_arr->bounds.size()) : 0;
}

// Dimensions count from 1 here, while the bounds vector counts from 0.
ArrayBound Value::Bound(int dim) const {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    if (dim < 1 || dim > static_cast<int>(m_arr->bounds.size()))
        fail("Variant array dimension out of range");
    return m_arr->bounds[static_cast<size_t>(dim - 1)];
}

// Does not check the kind: the caller must know that the value is an array.
std::span<const ArrayBound> Value::Bounds() const {
    return m_arr->bounds;
}

// The returned reference points into the array's own storage, so it holds only until the array is
// resized or freed.
const Value& Value::At(std::span<const int64_t> indexes) const {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    int64_t pos = flatIndex(*m_arr, indexes);
    if (pos < 0) failIndex();
    return m_arr->items[static_cast<size_t>(pos)];
}

// Call this before any change to the array's items or bounds. When others hold the block, this
// value moves to its own copy and drops its share of the old one; a sole owner pays nothing.
void Value::makeUniqueArray() {
    if (m_arr->refs.load(std::memory_order_acquire) == 1) return;
    ArrayRep* copy = new ArrayRep;
    copy->bounds = m_arr->bounds;
    copy->items = m_arr->items;
    release();
    m_arr = copy;
}

Value& Value::AtMut(std::span<const int64_t> indexes) {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    // The position is checked before the array is copied, so a bad index costs no copy. It stays
    // valid afterwards because the copy has the same bounds and layout.
    int64_t pos = flatIndex(*m_arr, indexes);
    if (pos < 0) failIndex();
    makeUniqueArray();
    return m_arr->items[static_cast<size_t>(pos)];
}

// Gives the elements of all dimensions as one flat run in storage order, the last dimension
// varying fastest.
std::span<const Value> Value::Items() const {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    return m_arr->items;
}

void Value::Redim(int64_t count) {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    if (m_arr->bounds.size() != 1) fail("Only one-dimensional arrays can be resized");
    if (count < 0) fail("Invalid variant array bounds");
    if (count > kMaxArrayElements) fail("Out of memory");
    makeUniqueArray();
    // The low bound stays as it was. Kept elements hold their positions, and added ones are
    // default-constructed values.
    m_arr->bounds[0].count = count;
    m_arr->items.resize(static_cast<size_t>(count));
}

// Changes the upper bound of the last dimension and keeps the elements that still fit. The
// argument is the highest index, not a count.
void Value::RedimLast(int64_t high) {
    if (m_kind != ValueKind::Array) fail("Variant is not an array");
    const ArrayBound last = m_arr->bounds.back();
    // 128 bits are needed because high - low + 1 can leave the 64-bit range. A high of low - 1
    // gives 0, which is a valid empty dimension; anything lower is an error.
    __int128 wanted = static_cast<__int128>(high) - last.low + 1;
    if (wanted < 0)
        fail("Invalid variant array bounds [" + std::to_string(last.low) + ", " +
             std::to_string(high) + "]");
    int64_t rows = 1; // the elements of the other dimensions, each a run of the last one
    for (size_t d = 0; d + 1 < m_arr->bounds.size(); ++d)
        rows *= m_arr->bounds[d].count;
    if (wanted > kMaxArrayElements || (rows > 0 && wanted * rows > kMaxArrayElements))
        fail("Out of memory");
    int64_t count = static_cast<int64_t>(wanted);
    // With one dimension no element changes position, so a plain resize will do.
    if (m_arr->bounds.size() == 1) return Redim(count);
    // Must come before the elements are moved out below, or other holders of the same block would
    // lose theirs.
    makeUniqueArray();
    // A new last count shifts the start of every run but the first, so the elements go to a new
    // vector. Growing a 2 by 3 array to 2 by 4 moves the element at 1 * 3 + 2 = 5 to 1 * 4 + 2 =
    // 6.
    std::vector<Value> items(static_cast<size_t>(rows * count));
    int64_t kept = std::min(count, last.count);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t k = 0; k < kept; ++k)
            items[static_cast<size_t>(r * count + k)] =
                std::move(m_arr->items[static_cast<size_t>(r * last.count + k)]);
    m_arr->items = std::move(items);
    m_arr->bounds.back().count = count;
}

// Operators ---------------------------------------------------------------------

namespace {

// Either operand is null: the result is null (Delphi's rule for arithmetic).
bool eitherNull(const Value& a, const Value& b) {
    return a.isNull() || b.isNull();
}

bool isDoubleLike(const Value& v) {
    if (v.isDouble() || v.isDateTime()) return true;
    if (v.isString()) {
        int64_t i;
        // A text that is not an integer counts as double even when it is no number at all. "abc"
        // thus reaches AsDouble, which throws the conversion error.
        return !TryTextToInteger(v.rawString(), i);
    }
    return false;
}

// Numeric operands: integer arithmetic when both are integral, else double.
template <class IntOp, class DblOp>
Value arith(const Value& a, const Value& b, IntOp iop, DblOp dop) {
    // Must come before the conversions, which throw on Null.
    if (eitherNull(a, b)) return Value::Null();
    // Texts take part by content: "2" and 3 add as integers to 5, while "2.5" and 3 add as doubles
    // to 5.5. Empty and Boolean operands go the integer way, as 0 and as 0 or -1.
    if (isDoubleLike(a) || isDoubleLike(b)) {
        Value r(dop(a.AsDouble(), b.AsDouble()));
        // A date on either side makes the result a date, including the difference of two dates.
        // OpMultiply undoes this for products.
        if (a.isDateTime() || b.isDateTime()) return Value::DateTime(r.rawDouble());
        return r;
    }
    return iop(a.AsInteger(), b.AsInteger());
}

// The three checked operations raise an error where signed overflow would be undefined. They also
// serve arith as its integer operation.
Value checkedAdd(int64_t x, int64_t y) {
    int64_t r;
    if (__builtin_add_overflow(x, y, &r)) fail("Integer overflow");
    return Value(r);
}
Value checkedSub(int64_t x, int64_t y) {
    int64_t r;
    if (__builtin_sub_overflow(x, y, &r)) fail("Integer overflow");
    return Value(r);
}
Value checkedMul(int64_t x, int64_t y) {
    int64_t r;
    if (__builtin_mul_overflow(x, y, &r)) fail("Integer overflow");
    return Value(r);
}

// Operands of and/or/xor: logical when both are Boolean (a text 'True' counts).
bool bothLogical(const Value& a, const Value& b) {
    auto logical = [](const Value& v) {
        if (v.isBoolean()) return true;
        if (!v.isString()) return false;
        std::string t = ToUtf8(trimmed(v.rawString()));
        return SameIdent(t, "true") || SameIdent(t, "false");
    };
    // At least one operand must be a real Boolean. True and 'false' combine logically, but two
    // texts 'true' go on to the bitwise path, where AsInteger rejects them.
    return (a.isBoolean() || b.isBoolean()) && logical(a) && logical(b);
}

} // namespace

// Addition or concatenation, decided by kind: two strings are joined even when both look numeric,
// so "1" + "2" is "12", while "1" + 2 is 3.
Value OpAdd(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return checkedAdd(a.rawInt(), b.rawInt());
    if (a.isString() && (b.isString() || b.isEmpty())) {
        // Works on a copy of a. AppendString writes in place only in a block that has a single
        // holder, so the left operand keeps its text.
        Value r = a;
        r.AppendString(b.isString() ? b.rawString() : std::u16string_view());
        return r;
    }
    if (a.isEmpty() && b.isString()) return b;
    return arith(a, b, checkedAdd, [](double x, double y) { return x + y; });
}

Value OpSubtract(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return checkedSub(a.rawInt(), b.rawInt());
    return arith(a, b, checkedSub, [](double x, double y) { return x - y; });
}

Value OpMultiply(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return checkedMul(a.rawInt(), b.rawInt());
    Value r = arith(a, b, checkedMul, [](double x, double y) { return x * y; });
    // A date times a number is no longer a date, so the date kind that arith assigned is taken off
    // again.
    return r.isDateTime() ? Value(r.rawDouble()) : r;
}

// The result is a double even for two integers: 6 / 3 gives 2.0. OpIntDiv is the integer form.
Value OpDivide(const Value& a, const Value& b) {
    if (eitherNull(a, b)) return Value::Null();
    // The divisor is converted first, so when neither operand converts, the error names the
    // divisor.
    double y = b.AsDouble();
    double x = a.AsDouble();
    if (y == 0.0)
        fail(x == 0.0 ? "Invalid floating point operation" : "Floating point division by zero");
    return Value(x / y);
}

Value OpIntDiv(const Value& a, const Value& b) {
    if (eitherNull(a, b)) return Value::Null();
    int64_t x = a.AsInteger(), y = b.AsInteger();
    if (y == 0) fail("Division by zero");
    // The one quotient that does not fit, 2^63. In C++ this division is undefined and can trap.
    if (x == INT64_MIN && y == -1) fail("Integer overflow");
    return Value(x / y);
}

Value OpMod(const Value& a, const Value& b) {
    if (eitherNull(a, b)) return Value::Null();
    int64_t x = a.AsInteger(), y = b.AsInteger();
    if (y == 0) fail("Division by zero");
    // The remainder by -1 is 0 for every x. Answering here avoids INT64_MIN % -1, which is
    // undefined. Otherwise the sign follows the left operand: -7 mod 3 is -1.
    if (y == -1) return Value(int64_t(0));
    return Value(x % y);
}

Value OpAnd(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return Value(a.rawInt() & b.rawInt());
    if (eitherNull(a, b)) return Value::Null();
    if (bothLogical(a, b)) return Value(a.AsBoolean() && b.AsBoolean());
    // A Boolean mixed with a number counts as 0 or -1, so True and 6 gives 6. OpOr and OpXor
    // follow the same steps.
    return Value(a.AsInteger() & b.AsInteger());
}

Value OpOr(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return Value(a.rawInt() | b.rawInt());
    if (eitherNull(a, b)) return Value::Null();
    if (bothLogical(a, b)) return Value(a.AsBoolean() || b.AsBoolean());
    return Value(a.AsInteger() | b.AsInteger());
}

Value OpXor(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return Value(a.rawInt() ^ b.rawInt());
    if (eitherNull(a, b)) return Value::Null();
    if (bothLogical(a, b)) return Value(a.AsBoolean() != b.AsBoolean());
    return Value(a.AsInteger() ^ b.AsInteger());
}

Value OpShl(const Value& a, const Value& b) {
    if (eitherNull(a, b)) return Value::Null();
    uint64_t x = static_cast<uint64_t>(a.AsInteger());
    // The count is taken modulo 64, since a shift by 64 or more is undefined in C++. A count of 65
    // shifts by 1.
    return Value(static_cast<int64_t>(x << (b.AsInteger() & 63)));
}

Value OpShr(const Value& a, const Value& b) {
    if (eitherNull(a, b)) return Value::Null();
    // Shifting as unsigned fills with zeros instead of copies of the sign bit: -1 shr 60 is 15.
    uint64_t x = static_cast<uint64_t>(a.AsInteger());
    return Value(static_cast<int64_t>(x >> (b.AsInteger() & 63)));
}

Value OpNegate(const Value& a) {
    if (a.isInteger()) {
        if (a.rawInt() == INT64_MIN) fail("Integer overflow");
        return Value(-a.rawInt());
    }
    if (a.isNull()) return a;
    if (isDoubleLike(a)) return Value(-a.AsDouble());
    // Integer texts, Booleans and Empty arrive here. True converts to -1, so its negation is 1.
    int64_t i = a.AsInteger();
    if (i == INT64_MIN) fail("Integer overflow");
    return Value(-i);
}

Value OpNot(const Value& a) {
    if (a.isBoolean()) return Value(a.rawInt() == 0);
    if (a.isNull()) return a;
    // Only the words true and false are negated logically. Other texts must convert to an integer
    // and have their bits inverted, so '0' gives -1.
    if (a.isString()) {
        std::string t = ToUtf8(trimmed(a.rawString()));
        if (SameIdent(t, "true") || SameIdent(t, "false")) return Value(!a.AsBoolean());
    }
    return Value(~a.AsInteger());
}

namespace {

std::partial_ordering compareNumbers(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return a.rawInt() <=> b.rawInt();
    // Comparing as integers keeps large values exact. Once one side is double-like, both are
    // compared as doubles, and a NaN makes the result unordered.
    if (!isDoubleLike(a) && !isDoubleLike(b)) return a.AsInteger() <=> b.AsInteger();
    return a.AsDouble() <=> b.AsDouble();
}

} // namespace

bool OpEqual(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return a.rawInt() == b.rawInt();
    // Null equals only Null. This also keeps Null away from the conversions further down, which
    // would throw.
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    // Two texts compare unit by unit, with case and without reading them as numbers: "1" and "1.0"
    // differ.
    if (a.isString() && b.isString()) return a.rawString() == b.rawString();
    // Arrays are equal when they have the same number of elements and each pair, in storage order,
    // is equal. An array never equals a value of another kind.
    if (a.isArray() || b.isArray()) {
        if (!a.isArray() || !b.isArray()) return false;
        std::span<const Value> x = a.Items(), y = b.Items();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!OpEqual(x[i], y[i])) return false;
        return true;
    }
    // A text that is no number is simply unequal to a number.
    if ((a.isString() && !a.IsNumericText() && !b.isEmpty() && !b.isBoolean()) ||
        (b.isString() && !b.IsNumericText() && !a.isEmpty() && !a.isBoolean()))
        return false;
    if (a.isEmpty() && b.isString()) return b.rawString().empty();
    if (b.isEmpty() && a.isString()) return a.rawString().empty();
    if (a.isBoolean() || b.isBoolean()) {
        // Both sides are compared as truth values, so True equals 5. An operand without a Boolean
        // form, such as the text "abc", makes them unequal instead of raising an error.
        try {
            return a.AsBoolean() == b.AsBoolean();
        } catch (const ScriptError&) {
            return false;
        }
    }
    return compareNumbers(a, b) == 0;
}

// Unlike OpEqual, ordering has no fallback for operands that do not convert: "abc" against 5
// throws from AsDouble, because there is no sensible order to return.
std::partial_ordering OpCompare(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return a.rawInt() <=> b.rawInt();
    // Null sorts before every other value and is equivalent to itself.
    if (a.isNull() || b.isNull()) {
        if (a.isNull() && b.isNull()) return std::partial_ordering::equivalent;
        return a.isNull() ? std::partial_ordering::less : std::partial_ordering::greater;
    }
    if (a.isString() && b.isString()) {
        std::u16string_view x = a.rawString(), y = b.rawString();
        // Compares by UTF-16 unit value and not by locale or numeric content, so "10" comes before
        // "9".
        int c = x.compare(y);
        return c < 0 ? std::partial_ordering::less
                     : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
    }
    // Empty counts as an empty text against a string. The recursive call has two strings and so
    // ends in the branch above.
    if (a.isEmpty() && b.isString()) return OpCompare(Value(u""), b);
    if (b.isEmpty() && a.isString()) return OpCompare(a, Value(u""));
    if (a.isArray() || b.isArray()) fail("Invalid variant operation");
    // Booleans are handled apart because AsInteger makes True -1, which would put True below
    // False.
    if (a.isBoolean() && b.isBoolean())
        return a.rawInt() <=> b.rawInt(); // False < True, as ordinals
    return compareNumbers(a, b);
}

// Text helpers ------------------------------------------------------------------

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    // The byte count is enough room: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            // A stray continuation byte or an impossible lead byte becomes one replacement
            // character, and decoding resumes at the next byte.
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs each length. It rejects overlong forms: C0 80 decodes
        // to 0, below the 0x80 required for two bytes.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Only the lead byte is skipped, so valid text right after a broken sequence is not
            // lost. A truncated E2 82 at the end gives two replacement characters.
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600, whose upper
        // bits give D83D and whose low ten bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate directly followed by a low one is a pair: D83D DE00 becomes U+1F600
        // again, and the extra increment skips the second unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        // The size of the code point selects one to four bytes, each byte after the first carrying
        // six bits. U+20AC takes three: E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Widens each char by itself without decoding, so it is right only for ASCII input such as the
// number and date texts made here.
std::u16string AsciiToUtf16(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

std::string FloatToText(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    // to_chars ignores the process locale (printf would write "1,5" under a German one).
    char buf[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. The general
    // form uses an exponent when it is below -4 or at least 15.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20", as Delphi writes exponents.
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    // Strips leading zeros but leaves the last digit, so the exponent is never empty.
    while (exp.size() > 1 && exp[0] == '0')
        exp.erase(0, 1);
    return mant + "E" + (neg ? "-" : "") + exp;
}

std::string DateTimeToText(double v) {
    // Day 0 is 1899-12-30; the fraction is the time of day. Outside years
    // 1..9999 there is no calendar text: show the number.
    if (!(v > -693594.0 && v < 2958466.0)) return FloatToText(v);
    // floor, not truncation, keeps the fraction from being negative for dates before day 0, so ms
    // is not negative either.
    double days = std::floor(v);
    double frac = v - days;
    int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // Rounding to milliseconds can reach a full day: 1.9999999999 rounds to 86400000 ms. Without
    // the carry it would print as hour 24; with it the result is day 2 at midnight.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    char date[64] = "", time[64] = "";
    // Day 0 with a time shows only the time, so 0.5 is "12:00:00". Exactly 0 still shows its date,
    // so the text is never empty.
    if (days != 0.0 || ms == 0) {
        // Civil-from-days (proleptic Gregorian) on days since 1970-01-01.
        int64_t z = static_cast<int64_t>(days) - 25569 + 719468;
        // An era is 400 years of 146097 days, counted from 1 March so that a leap day falls at the
        // end of its year. Value 45292 gives z = 739191, era 5 and doe 8706; then yoe 23, y 2023
        // and doy 306.
        int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        int64_t doe = z - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t y = yoe + era * 400;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months count from March as 0, and every five of them span 153 days. Continuing with doy
        // 306: mp = 1532 / 153 = 10, d = 306 - 306 + 1 = 1 and m = 1.
        int64_t mp = (5 * doy + 2) / 153;
        int64_t d = doy - (153 * mp + 2) / 5 + 1;
        int64_t m = mp < 10 ? mp + 3 : mp - 9;
        // January and February belong to the March-based year that began before them, so the
        // calendar year is one higher: 2023 becomes 2024, giving 2024-01-01.
        if (m <= 2) ++y;
        std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d));
    }
    // Midnight leaves the time out. Milliseconds are cut off, so a time of 500 ms still prints, as
    // "00:00:00".
    if (ms != 0) {
        int64_t sec = ms / 1000;
        std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(sec / 3600),
                      static_cast<long long>(sec / 60 % 60), static_cast<long long>(sec % 60));
    }
    if (*date && *time) return std::string(date) + " " + time;
    return *date ? date : time;
}

// Reads an optional sign, an optional hex prefix ($ or 0x) and digits, ignoring blanks around
// them. It returns false instead of throwing and writes out only on success.
bool TryTextToInteger(std::u16string_view s, int64_t& out) {
    s = trimmed(s);
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == u'+' || s[0] == u'-') {
        neg = s[0] == u'-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == u'$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Catches a sign or prefix with nothing after it, such as "-" or "$".
    if (s.empty()) return false;
    uint64_t acc = 0;
    for (char16_t c : s) {
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        // Tests before multiplying that acc * base + d still fits 64 unsigned bits, since unsigned
        // arithmetic would wrap silently.
        if (acc > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (base == 10) {
        // The negative side reaches one further, so -9223372036854775808 is accepted while the
        // same digits without the sign are not.
        if (neg ? acc > uint64_t(INT64_MAX) + 1 : acc > uint64_t(INT64_MAX)) return false;
        // Negating while unsigned is well defined even for 2^63, which has no positive int64_t
        // form.
        out = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    } else {
        // Hex texts keep their bit pattern ($FFFFFFFFFFFFFFFF is -1).
        out = static_cast<int64_t>(neg ? 0 - acc : acc);
    }
    return true;
}

bool TryTextToDouble(std::u16string_view s, double& out) {
    s = trimmed(s);
    // The length limit bounds the work, so a longer text is no number here whatever its digits.
    if (s.empty() || s.size() > 400) return false;
    std::string a;
    for (char16_t c : s) {
        // Checked before the cast to char, which would otherwise cut a wide character down to an
        // unrelated byte.
        if (c > 127) return false;
        a.push_back(static_cast<char>(c));
    }
    // Only plain decimal notation: no hex floats, no "inf"/"nan" words.
    size_t i = 0;
    if (a[i] == '+' || a[i] == '-') ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while a lone "."
    // does not.
    size_t digits = 0;
    while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])))
        ++i, ++digits;
    if (i < a.size() && a[i] == '.') {
        ++i;
        while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])))
            ++i, ++digits;
    }
    // No decimal digit at the start can still mean a $ hex text: "$FF" gives 255 and "-$10" gives
    // -16 through the integer parser.
    if (digits == 0) {
        int64_t iv;
        if (TryTextToInteger(s, iv)) {
            out = static_cast<double>(iv);
            return true;
        }
        return false;
    }
    if (i < a.size() && (a[i] == 'e' || a[i] == 'E')) {
        ++i;
        if (i < a.size() && (a[i] == '+' || a[i] == '-')) ++i;
        size_t ed = 0;
        while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i])))
            ++i, ++ed;
        // An exponent mark needs at least one digit, so "1e" and "1e+" are rejected.
        if (ed == 0) return false;
    }
    // Anything left over makes the text invalid, so "12abc" is not read as 12. Only fully checked
    // decimal notation goes on to the conversion below.
    if (i != a.size()) return false;
    double d = DecimalTextToDouble(a);
    if (std::isinf(d)) return false; // out of the double range
    out = d;
    return true;
}

} // namespace pascal
