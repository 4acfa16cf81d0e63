// VariantChangeType with OLE Automation's rules, for the kinds this layer's
// VARIANT knows (no DECIMAL, no currency, no arrays).
//
// Every source is first read as one value: empty, null, a whole number, a
// real, a Boolean, a text, an error code or an object; by-reference sources
// are read through their pointer (a VT_BYREF | VT_VARIANT through the variant
// it points to). That value is then written as the target kind:
//   - whole number targets: reals round half to even (2.5 -> 2, 3.5 -> 4);
//     a value outside the target's range fails with DISP_E_OVERFLOW. A
//     Boolean is -1 or 0; for an unsigned target its bits are kept (True is
//     255 as VT_UI1), as Automation does.
//   - VT_R4, VT_R8, VT_DATE: reals; VT_R4 and VT_DATE check their range.
//   - VT_BOOL: any non-zero number is True.
//   - VT_BSTR: whole numbers in decimal, reals with up to 15 (VT_R4: 7)
//     significant digits ("2.5", "1E+20"), Booleans as "-1"/"0" or, with
//     VARIANT_ALPHABOOL, "True"/"False"; empty gives "".
//   - From text: blanks around the text are ignored; for a Boolean target
//     "True" and "False" in any case are words; otherwise the text must be a
//     number in the invariant form: a sign, digits with "," between groups,
//     a "." and an exponent ("E", "D"), or "&H" hex or "&O" octal digits.
//     Anything else fails with DISP_E_TYPEMISMATCH.
//   - Null converts only to null and empty; error codes only to VT_ERROR;
//     objects only to VT_UNKNOWN or VT_DISPATCH (through QueryInterface),
//     never to a value (no default member is called). Dates convert as the
//     numbers they are, not to or from text. These fail with
//     DISP_E_TYPEMISMATCH.
// A target this layer does not know, or a by-reference target, fails with
// DISP_E_BADVARTYPE; so does a source of an unknown kind.
#include "VariantKinds.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace {

struct Value {
    enum Kind { Empty, Null, Whole, Real, Boolean, Text, Error, Object } kind = Empty;
    long long whole = 0;
    double real = 0;
    bool realIsSingle = false; // came from VT_R4: printed with 7 digits
    bool boolean = false;
    std::u16string_view text;
    SCODE error = 0;
    IUnknown* object = nullptr;
};

constexpr double kDateMin = -657434.0;           // 1 January 100
constexpr double kDateMax = 2958465.99999999999; // 31 December 9999, end of day

// Reads `v` as one value; DISP_E_BADVARTYPE for a kind this layer does not know.
HRESULT Read(const VARIANT& v, Value* out, int depth = 0) {
    const bool ref = v.vt & VT_BYREF;
    if (ref && !v.byref) return E_INVALIDARG;
    const auto at = [&](auto direct, auto* pointer) { return ref ? *pointer : direct; };
    switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY:
        if (ref) return DISP_E_BADVARTYPE;
        out->kind = Value::Empty;
        return S_OK;
    case VT_NULL:
        if (ref) return DISP_E_BADVARTYPE;
        out->kind = Value::Null;
        return S_OK;
    case VT_I2:
        out->kind = Value::Whole, out->whole = at(v.iVal, v.piVal);
        return S_OK;
    case VT_I4:
    case VT_INT:
        out->kind = Value::Whole, out->whole = at(v.lVal, v.plVal);
        return S_OK;
    case VT_UI1:
        out->kind = Value::Whole, out->whole = at(v.bVal, static_cast<BYTE*>(v.byref));
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        out->kind = Value::Whole, out->whole = at(v.ulVal, static_cast<ULONG*>(v.byref));
        return S_OK;
    case VT_I8:
        out->kind = Value::Whole, out->whole = at(v.llVal, static_cast<LONGLONG*>(v.byref));
        return S_OK;
    case VT_R4:
        out->kind = Value::Real, out->realIsSingle = true;
        out->real = at(v.fltVal, static_cast<FLOAT*>(v.byref));
        return S_OK;
    case VT_R8:
    case VT_DATE:
        out->kind = Value::Real, out->real = at(v.dblVal, static_cast<DOUBLE*>(v.byref));
        return S_OK;
    case VT_BOOL:
        out->kind = Value::Boolean, out->boolean = at(v.boolVal, v.pboolVal) != VARIANT_FALSE;
        return S_OK;
    case VT_BSTR: {
        const BSTR text = at(v.bstrVal, v.pbstrVal);
        out->kind = Value::Text;
        out->text = text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
        return S_OK;
    }
    case VT_ERROR:
        out->kind = Value::Error, out->error = at(v.scode, static_cast<SCODE*>(v.byref));
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        out->kind = Value::Object, out->object = at(v.punkVal, static_cast<IUnknown**>(v.byref));
        return S_OK;
    case VT_VARIANT:
        if (!ref || depth > 0) return DISP_E_BADVARTYPE;
        return Read(*v.pvarVal, out, depth + 1);
    default:
        return DISP_E_BADVARTYPE;
    }
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0;
}

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameWord(std::u16string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != char16_t(word[i])) return false;
    }
    return true;
}

// A number in text, as a whole number when it is one (exactly, also past
// 2^53) or as a real: S_OK, DISP_E_TYPEMISMATCH when the text is no number,
// DISP_E_OVERFLOW when it is beyond any real.
HRESULT ParseNumber(std::u16string_view text, Value* out) {
    text = Trimmed(text);
    if (text.size() > 2 && text[0] == u'&') {
        const char16_t base = text[1] | 0x20;
        const int radix = base == u'h' ? 16 : base == u'o' ? 8 : 0;
        if (radix == 0) return DISP_E_TYPEMISMATCH;
        unsigned long long value = 0;
        for (char16_t c : text.substr(2)) {
            int digit = c >= u'0' && c <= u'9'                     ? c - u'0'
                        : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                                   : radix;
            if (digit >= radix || value > (std::numeric_limits<unsigned long long>::max() >> 4))
                return DISP_E_TYPEMISMATCH;
            value = value * unsigned(radix) + unsigned(digit);
        }
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return DISP_E_TYPEMISMATCH;
        out->kind = Value::Whole, out->whole = static_cast<long long>(value);
        return S_OK;
    }
    // The invariant form, without group separators, as plain ASCII.
    std::string ascii;
    bool whole = true, digits = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits = true;
            ascii += char(c);
        } else if (c == u',' && digits && whole && i + 1 < text.size() && text[i + 1] >= u'0' &&
                   text[i + 1] <= u'9') {
            continue; // a group separator between digits of the whole part
        } else if ((c == u'+' || c == u'-') && (i == 0 || (ascii.back() | 0x20) == 'e')) {
            ascii += char(c);
        } else if (c == u'.' && whole && ascii.find('e') == std::string::npos) {
            whole = false;
            ascii += '.';
        } else if (((c | 0x20) == u'e' || (c | 0x20) == u'd') && digits &&
                   ascii.find('e') == std::string::npos) {
            whole = false;
            ascii += 'e';
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (!digits) return DISP_E_TYPEMISMATCH;
    const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
    const char* last = ascii.data() + ascii.size();
    if (whole) {
        long long value = 0;
        const auto r = std::from_chars(first, last, value);
        if (r.ec == std::errc() && r.ptr == last) {
            out->kind = Value::Whole, out->whole = value;
            return S_OK;
        }
    }
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return DISP_E_TYPEMISMATCH;
    if (r.ec == std::errc::result_out_of_range) {
        // Too small is 0; too large is no value at all.
        if (ascii.find("e-") == std::string::npos) return DISP_E_OVERFLOW;
        value = 0;
    }
    out->kind = Value::Real, out->real = value;
    return S_OK;
}

// A text source as the number it stands for, or, for a Boolean target, also
// the word "True" or "False".
HRESULT FromText(Value* v, bool words) {
    const std::u16string_view word = Trimmed(v->text);
    if (words && (SameWord(word, "true") || SameWord(word, "false"))) {
        v->kind = Value::Boolean, v->boolean = SameWord(word, "true");
        return S_OK;
    }
    return ParseNumber(word, v);
}

// Round half to even, as Automation rounds a real to a whole number.
bool ToWhole(double real, long long low, long long high, long long* out) {
    if (std::isnan(real)) return false;
    const double rounded = std::nearbyint(real); // the default mode: half to even
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) return false;
    // A high bound of 2^63 - 1 reads as 2^63 in a double: that one is out too.
    if (rounded >= 9223372036854775808.0) return false;
    *out = static_cast<long long>(rounded);
    return true;
}

HRESULT WholeOf(const Value& v, long long low, long long high, bool isUnsigned, long long* out) {
    switch (v.kind) {
    case Value::Empty:
        *out = 0;
        return S_OK;
    case Value::Boolean:
        // Automation keeps a Boolean's bits in an unsigned target.
        *out = v.boolean ? (isUnsigned ? high : -1) : 0;
        return S_OK;
    case Value::Whole:
        if (v.whole < low || v.whole > high) return DISP_E_OVERFLOW;
        *out = v.whole;
        return S_OK;
    case Value::Real:
        return ToWhole(v.real, low, high, out) ? S_OK : DISP_E_OVERFLOW;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT RealOf(const Value& v, double* out) {
    switch (v.kind) {
    case Value::Empty:
        *out = 0;
        return S_OK;
    case Value::Boolean:
        *out = v.boolean ? -1 : 0;
        return S_OK;
    case Value::Whole:
        *out = static_cast<double>(v.whole);
        return S_OK;
    case Value::Real:
        *out = v.real;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT TextOf(const Value& v, USHORT flags, BSTR* out) {
    std::string ascii;
    switch (v.kind) {
    case Value::Empty:
        break;
    case Value::Text:
        *out = SysAllocStringLen(v.text.data(), UINT(v.text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    case Value::Whole:
        ascii = std::to_string(v.whole);
        break;
    case Value::Real: {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, v.realIsSingle ? "%.7G" : "%.15G", v.real);
        ascii = buffer;
        break;
    }
    case Value::Boolean:
        ascii =
            flags & VARIANT_ALPHABOOL ? (v.boolean ? "True" : "False") : (v.boolean ? "-1" : "0");
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    const std::u16string wide(ascii.begin(), ascii.end());
    *out = SysAllocStringLen(wide.data(), UINT(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Writes `v` as kind `vt` into `out` (empty on entry).
HRESULT Write(Value v, USHORT flags, VARTYPE vt, VARIANT* out) {
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (v.kind != Value::Null) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (vt == VT_ERROR) {
        if (v.kind != Value::Error) return DISP_E_TYPEMISMATCH;
        out->vt = VT_ERROR, out->scode = v.error;
        return S_OK;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (v.kind != Value::Object) return DISP_E_TYPEMISMATCH;
        IUnknown* object = nullptr;
        if (v.object) {
            const HRESULT hr =
                v.object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                         reinterpret_cast<void**>(&object));
            if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        }
        out->vt = vt, out->punkVal = object;
        return S_OK;
    }
    if (v.kind == Value::Null || v.kind == Value::Error || v.kind == Value::Object)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        const HRESULT hr = TextOf(v, flags, &text);
        if (FAILED(hr)) return hr;
        out->vt = VT_BSTR, out->bstrVal = text;
        return S_OK;
    }
    if (v.kind == Value::Text) {
        if (HRESULT hr = FromText(&v, vt == VT_BOOL); FAILED(hr)) return hr;
    }
    struct Range {
        VARTYPE vt;
        long long low, high;
        bool isUnsigned;
    };
    static constexpr Range kWhole[] = {
        {VT_I2, INT16_MIN, INT16_MAX, false},  {VT_I4, INT32_MIN, INT32_MAX, false},
        {VT_INT, INT32_MIN, INT32_MAX, false}, {VT_UI1, 0, UINT8_MAX, true},
        {VT_UI4, 0, UINT32_MAX, true},         {VT_UINT, 0, UINT32_MAX, true},
        {VT_I8, INT64_MIN, INT64_MAX, false},
    };
    for (const Range& r : kWhole) {
        if (r.vt != vt) continue;
        long long n = 0;
        if (HRESULT hr = WholeOf(v, r.low, r.high, r.isUnsigned, &n); FAILED(hr)) return hr;
        out->vt = vt;
        switch (vt) {
        case VT_I2:
            out->iVal = SHORT(n);
            break;
        case VT_UI1:
            out->bVal = BYTE(n);
            break;
        case VT_UI4:
        case VT_UINT:
            out->ulVal = ULONG(n);
            break;
        case VT_I8:
            out->llVal = n;
            break;
        default:
            out->lVal = LONG(n);
        }
        return S_OK;
    }
    if (vt == VT_BOOL) {
        double real = 0;
        if (HRESULT hr = RealOf(v, &real); FAILED(hr)) return hr;
        out->vt = VT_BOOL, out->boolVal = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
        double real = 0;
        if (HRESULT hr = RealOf(v, &real); FAILED(hr)) return hr;
        if (vt == VT_R4) {
            if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
            out->vt = VT_R4, out->fltVal = static_cast<float>(real);
        } else {
            if (vt == VT_DATE && !(real >= kDateMin && real <= kDateMax)) return DISP_E_OVERFLOW;
            out->vt = vt, out->dblVal = real;
        }
        return S_OK;
    }
    return DISP_E_BADVARTYPE;
}

} // namespace

extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                     USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!com::detail::IsKnownKind(vt)) return DISP_E_BADVARTYPE;
    if (pvarSrc->vt == vt) return VariantCopy(pvargDest, pvarSrc);
    Value value;
    HRESULT hr = Read(*pvarSrc, &value);
    if (FAILED(hr)) return hr;
    // A date is a real, but its text is not its number: not converted here.
    const VARTYPE from = pvarSrc->vt & VT_BYREF && (pvarSrc->vt & ~VT_BYREF) == VT_VARIANT
                             ? pvarSrc->pvarVal->vt & ~VT_BYREF
                             : pvarSrc->vt & ~VT_BYREF;
    if ((from == VT_DATE && vt == VT_BSTR) || (from == VT_BSTR && vt == VT_DATE))
        return DISP_E_TYPEMISMATCH;
    VARIANT result;
    VariantInit(&result);
    try {
        hr = Write(value, wFlags, vt, &result);
    } catch (...) {
        hr = E_OUTOFMEMORY; // std::string / u16string growth: the only throwing steps
    }
    if (FAILED(hr)) return hr;
    // The source is read in full before the destination is cleared: they may be one.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}
