// The script engine's one value type: a Delphi-style variant.
//
// Design: every script variable holds a `Value`, 16 bytes: a type tag and a
// payload. Scalars (empty, null, 64-bit integer, double, Boolean, date-time)
// live inline, so copying, comparing and adding integers never allocates and
// never calls through a pointer; the VM tests `isInteger()` on both operands
// and takes the inline fast path. Strings and variant arrays live on the heap
// behind an atomically reference-counted representation and have value
// semantics: copies share the representation and the first write to a shared
// one copies it (copy on write), as Delphi does for strings and variants.
//
// Strings are UTF-16 code units (`std::u16string`), indexed from 1 in scripts,
// as the dialect counts them. The host sees UTF-8 through `ToUtf8`/`FromUtf8`.
//
// Conversions follow Delphi's variant rules (empty is 0 or '', a Boolean True
// is -1 as an integer, a double rounds half to even, a text converts when it
// holds a number) and fail with Delphi's texts, for example
// "'abc' is not a valid integer value". Every failure is a `ScriptError`.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pascal {

// A failure anywhere in the engine: compile error, conversion, run-time error,
// host routine failure. `what()` is the full readable text; `Message()` the
// bare message without position (what a script's `E.Message` shows).
class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const std::string& message)
        : std::runtime_error(message), m_sMessage(message) {}
    ScriptError(const std::string& fullText, const std::string& message, int line, int col,
                std::string routine = {})
        : std::runtime_error(fullText), m_sMessage(message), m_nLine(line), m_nCol(col),
          m_sRoutine(std::move(routine)) {}
    const std::string& Message() const { return m_sMessage; }
    int Line() const { return m_nLine; } // 0 when the failure has no source position
    int Col() const { return m_nCol; }
    const std::string& Routine() const { return m_sRoutine; } // script routine, "" if none

private:
    std::string m_sMessage;
    int m_nLine = 0;
    int m_nCol = 0;
    std::string m_sRoutine;
};

// Delphi's VarType codes, as scripts see them through VarType() and pass to
// VarArrayCreate. Only the kinds this engine stores are produced.
enum VarTypeCode : int {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,
    varUString = 0x0102,
    varArray = 0x2000,
};

// The stored kinds. Order matters: kinds from String on are heap-backed.
// Ref is internal to the VM (a `var` parameter) and never reaches a script or host.
enum class ValueKind : uint8_t {
    Empty,
    Null,
    Integer,
    Double,
    Boolean,
    DateTime,
    Ref,
    String,
    Array
};

// One dimension of a variant array: indexes low .. low + count - 1.
struct ArrayBound {
    int64_t low = 0;
    int64_t count = 0;
    int64_t high() const { return low + count - 1; }
};

// A text's one heap block: the reference count, the length and capacity in
// UTF-16 units, then the units. Appending to an unshared text fills the spare
// capacity in place; a new block for an append gets room to grow, so a text
// built piece by piece allocates rarely.
struct StringRep {
    std::atomic<int32_t> refs{1};
    uint32_t length = 0;
    uint32_t capacity = 0;
    char16_t* units() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
    const char16_t* units() const noexcept { return reinterpret_cast<const char16_t*>(this + 1); }
};
struct ArrayRep;

std::u16string FromUtf8(std::string_view s);

// The longest text a value may hold, in UTF-16 units (256 MB): a script that
// grows a text without end gets "Out of memory" instead of exhausting the host.
constexpr size_t kMaxStringLength = size_t(1) << 27;
// The most elements a variant array may hold (256 MB of values), for the same reason.
constexpr int64_t kMaxArrayElements = int64_t(1) << 24;

class Value {
public:
    // Construction ------------------------------------------------------------
    Value() noexcept : m_kind(ValueKind::Empty), m_int(0) {}
    Value(int v) noexcept : m_kind(ValueKind::Integer), m_int(v) {} // also unscoped enums
    // Any other integer type; an unsigned 64-bit value above INT64_MAX keeps its bits.
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, int> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>) Value(T v)
    noexcept : m_kind(ValueKind::Integer), m_int(static_cast<int64_t>(v)) {}
    Value(double v) noexcept : m_kind(ValueKind::Double), m_dbl(v) {}
    Value(bool v) noexcept : m_kind(ValueKind::Boolean), m_int(v ? 1 : 0) {}
    Value(std::u16string_view s);
    Value(const char16_t* s) : Value(std::u16string_view(s)) {}
    Value(const std::u16string& s) : Value(std::u16string_view(s)) {}
    // UTF-8 text (invalid bytes become U+FFFD). Without these a literal
    // "text" would silently become the Boolean True.
    Value(const char* utf8) : Value(pascal::FromUtf8(utf8)) {}
    Value(const std::string& utf8) : Value(pascal::FromUtf8(utf8)) {}
    static Value Null() noexcept;
    static Value DateTime(double v) noexcept;
    static Value FromUtf8(std::string_view s);
    // A variant array with the given bounds, every element empty.
    static Value Array(std::span<const ArrayBound> bounds);
    // A one-dimensional array indexed from 0 holding `items` (array constructors `[a, b]`).
    static Value ArrayOf(std::vector<Value> items);
    // Internal (VM): a reference to another value, for `var` parameters.
    static Value Ref(Value* target) noexcept;

    Value(const Value& o) noexcept : m_kind(o.m_kind), m_int(o.m_int) {
        if (o.isHeap()) addRef();
    }
    Value(Value&& o) noexcept : m_kind(o.m_kind), m_int(o.m_int) { o.m_kind = ValueKind::Empty; }
    Value& operator=(const Value& o) noexcept {
        if (o.isHeap()) o.addRef();
        if (isHeap()) release();
        m_kind = o.m_kind;
        m_int = o.m_int;
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            if (isHeap()) release();
            m_kind = o.m_kind;
            m_int = o.m_int;
            o.m_kind = ValueKind::Empty;
        }
        return *this;
    }
    ~Value() {
        if (isHeap()) release();
    }

    // Inspection --------------------------------------------------------------
    ValueKind kind() const noexcept { return m_kind; }
    bool isEmpty() const noexcept { return m_kind == ValueKind::Empty; }
    bool isNull() const noexcept { return m_kind == ValueKind::Null; }
    bool isInteger() const noexcept { return m_kind == ValueKind::Integer; }
    bool isDouble() const noexcept { return m_kind == ValueKind::Double; }
    bool isBoolean() const noexcept { return m_kind == ValueKind::Boolean; }
    bool isDateTime() const noexcept { return m_kind == ValueKind::DateTime; }
    bool isString() const noexcept { return m_kind == ValueKind::String; }
    bool isArray() const noexcept { return m_kind == ValueKind::Array; }
    bool isRef() const noexcept { return m_kind == ValueKind::Ref; }
    // Integer, double, Boolean or date-time: the kinds arithmetic takes as they are.
    bool isNumber() const noexcept {
        return m_kind == ValueKind::Integer || m_kind == ValueKind::Double ||
               m_kind == ValueKind::DateTime || m_kind == ValueKind::Boolean;
    }
    // Delphi's VarType code (varInteger, varInt64, varDouble, varUString, varArray|varVariant...).
    int VarTypeCode() const noexcept;
    // Delphi's type name as conversion errors print it: "Integer", "UnicodeString", "Null"...
    const char* TypeName() const noexcept;

    // In-place setters for the VM's fast paths.
    void SetInt(int64_t v) noexcept {
        if (isHeap()) release();
        m_kind = ValueKind::Integer;
        m_int = v;
    }
    void SetBool(bool v) noexcept {
        if (isHeap()) release();
        m_kind = ValueKind::Boolean;
        m_int = v ? 1 : 0;
    }
    void SetDouble(double v) noexcept {
        if (isHeap()) release();
        m_kind = ValueKind::Double;
        m_dbl = v;
    }
    // Raw writes for the VM's fast paths: only on a value that holds no text
    // or array (nothing to release), such as a slot just tested to be a number.
    void PutInt(int64_t v) noexcept {
        m_kind = ValueKind::Integer;
        m_int = v;
    }
    void PutBool(bool v) noexcept {
        m_kind = ValueKind::Boolean;
        m_int = v ? 1 : 0;
    }
    void PutDouble(double v) noexcept {
        m_kind = ValueKind::Double;
        m_dbl = v;
    }
    void Reset() noexcept {
        if (isHeap()) release();
        m_kind = ValueKind::Empty;
        m_int = 0;
    }

    // Unchecked payload access: only after testing the kind.
    int64_t rawInt() const noexcept { return m_int; }
    double rawDouble() const noexcept { return m_dbl; }
    Value* rawRef() const noexcept { return m_ref; }
    std::u16string_view rawString() const noexcept { // precondition: isString()
        return m_str ? std::u16string_view(m_str->units(), m_str->length) : std::u16string_view();
    }

    // Conversions with Delphi's rules; each throws ScriptError when it fails.
    int64_t AsInteger() const;
    double AsDouble() const;
    bool AsBoolean() const;
    std::u16string AsString() const;
    std::string AsUtf8() const; // AsString() as UTF-8
    // True when AsDouble() would succeed without throwing.
    bool IsNumericText() const;

    // Strings (script indexes are 1-based) ------------------------------------
    int64_t Length() const;                // units of a string, elements of a 1-D array, else error
    char16_t CharAt(int64_t index1) const; // throws on a bad index
    void SetCharAt(int64_t index1, char16_t c); // copy on write
    void AppendString(std::u16string_view s);   // precondition: isString(); in place when unshared

    // Variant arrays ----------------------------------------------------------
    int DimCount() const;                       // 0 when not an array
    ArrayBound Bound(int dim) const;            // dim is 1-based, as VarArrayHighBound takes it
    std::span<const ArrayBound> Bounds() const; // precondition: isArray()
    const Value& At(std::span<const int64_t> indexes) const; // bounds-checked
    Value& AtMut(std::span<const int64_t> indexes);          // bounds-checked, copy on write
    const Value& At(int64_t index) const { return At(std::span<const int64_t>(&index, 1)); }
    Value& AtMut(int64_t index) { return AtMut(std::span<const int64_t>(&index, 1)); }
    std::span<const Value> Items() const; // all elements, last index fastest
    // The VM's fast paths: the element of a one-dimensional array at `index`,
    // or null when this is no such array or the index is out of its bounds
    // (At/AtMut then give the error). ElementToWrite is null on a shared array
    // too: AtMut copies it first.
    const Value* ElementAt(int64_t index) const noexcept;
    Value* ElementToWrite(int64_t index) noexcept;
    // Resizes a one-dimensional array to `count` elements, keeping the low bound.
    void Redim(int64_t count);
    // Moves the high bound of the last dimension to `high` (low - 1 empties it),
    // keeping every element whose indexes lie within both the old and new bounds.
    void RedimLast(int64_t high);

private:
    bool isHeap() const noexcept { return m_kind >= ValueKind::String; }
    void addRef() const noexcept;
    void release() noexcept;
    void makeUniqueArray();

    ValueKind m_kind;
    union {
        int64_t m_int;
        double m_dbl;
        Value* m_ref;
        StringRep* m_str;
        ArrayRep* m_arr;
    };
};

// A variant array's one heap block: the reference count, the bounds, the
// elements (last index fastest).
struct ArrayRep {
    std::atomic<int32_t> refs{1};
    std::vector<ArrayBound> bounds;
    std::vector<Value> items;
};

inline const Value* Value::ElementAt(int64_t index) const noexcept {
    if (m_kind != ValueKind::Array || m_arr->bounds.size() != 1) return nullptr;
    const ArrayBound& b = m_arr->bounds[0];
    int64_t off;
    if (__builtin_sub_overflow(index, b.low, &off) || off < 0 || off >= b.count) return nullptr;
    return &m_arr->items[static_cast<size_t>(off)];
}

inline Value* Value::ElementToWrite(int64_t index) noexcept {
    const Value* e = ElementAt(index);
    if (!e || m_arr->refs.load(std::memory_order_acquire) != 1) return nullptr;
    return const_cast<Value*>(e);
}

// Operators (Delphi variant semantics) -------------------------------------------
// Each applies the integer fast path first; all throw ScriptError on failure
// ("Division by zero", "Integer overflow", conversion texts).
Value OpAdd(const Value& a, const Value& b); // numbers add; two texts join
Value OpSubtract(const Value& a, const Value& b);
Value OpMultiply(const Value& a, const Value& b);
Value OpDivide(const Value& a, const Value& b); // `/`: always a double
Value OpIntDiv(const Value& a, const Value& b); // `div`
Value OpMod(const Value& a, const Value& b);    // `mod`
Value OpAnd(const Value& a, const Value& b);    // Booleans: logical; integers: bitwise
Value OpOr(const Value& a, const Value& b);
Value OpXor(const Value& a, const Value& b);
Value OpShl(const Value& a, const Value& b);
Value OpShr(const Value& a, const Value& b); // logical shift, as Delphi's shr
Value OpNegate(const Value& a);
Value OpNot(const Value& a);
// Equality never fails for mismatched kinds it cannot convert: they are unequal.
bool OpEqual(const Value& a, const Value& b);
// Ordering: numbers numerically, two texts by code units, a text against a
// number converts the text to a number (error when it is not one).
std::partial_ordering OpCompare(const Value& a, const Value& b);

// Text helpers shared by the engine and its library --------------------------------
std::u16string FromUtf8(std::string_view s); // invalid bytes become U+FFFD
std::string ToUtf8(std::u16string_view s);
std::u16string AsciiToUtf16(std::string_view s);
// Delphi's FloatToStr: up to 15 significant digits, '.' separator, "1E20" style exponents.
std::string FloatToText(double v);
// Default date-time text: "yyyy-mm-dd", "hh:nn:ss" or both, as the value holds a date, a time or
// both.
std::string DateTimeToText(double v);
// Parses a whole text as an integer the way StrToInt does (blanks around, sign, $hex, 0x hex).
bool TryTextToInteger(std::u16string_view s, int64_t& out);
// Parses a whole text as a number the way StrToFloat does ('.' separator, exponent).
bool TryTextToDouble(std::u16string_view s, double& out);
// Converts checked decimal text ("12.5", "1E-3") to a double with '.' as the separator,
// whatever locale the host process has set.
double DecimalTextToDouble(const std::string& text);
// ASCII upper-case letters to lower case; every other byte as it is.
inline unsigned char FoldAscii(unsigned char c) {
    return static_cast<unsigned char>(c | ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
}
// Case-insensitive comparison of identifiers (ASCII letters only fold).
inline bool SameIdent(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && FoldAscii(x) != FoldAscii(y)) return false;
    }
    return true;
}

} // namespace pascal
