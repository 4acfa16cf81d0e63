#include "dllcall.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstring>

namespace pascal {

// Type names ------------------------------------------------------------------

namespace {

struct TDllTypeName {
    const char* sName;
    TDllType Type;
};

// Names scripts use for the supported types; the first of each type is canonical.
const TDllTypeName g_DllTypeNames[] = {
    {"Integer", TDllType::Integer},   {"LongInt", TDllType::Integer},
    {"Cardinal", TDllType::Cardinal}, {"LongWord", TDllType::Cardinal},
    {"DWORD", TDllType::Cardinal},    {"Int64", TDllType::Int64},
    {"Double", TDllType::Double},     {"Boolean", TDllType::Boolean},
    {"BOOL", TDllType::Boolean},      {"PChar", TDllType::PChar},
    {"PAnsiChar", TDllType::PChar},   {"string", TDllType::PChar},
    {"AnsiString", TDllType::PChar},  {"Pointer", TDllType::Pointer},
};

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

ffi_type* FfiTypeOf(TDllType type) {
    switch (type) {
    case TDllType::Void:
        return &ffi_type_void;
    case TDllType::Integer:
        return &ffi_type_sint32;
    case TDllType::Cardinal:
        return &ffi_type_uint32;
    case TDllType::Int64:
        return &ffi_type_sint64;
    case TDllType::Double:
        return &ffi_type_double;
    case TDllType::Boolean:
        return &ffi_type_uint8;
    case TDllType::PChar:
    case TDllType::Pointer:
        return &ffi_type_pointer;
    }
    return &ffi_type_void;
}

} // namespace

bool DllTypeFromName(std::string_view name, TDllType& type) {
    for (const auto& entry : g_DllTypeNames) {
        if (SameTextAscii(name, entry.sName)) {
            type = entry.Type;
            return true;
        }
    }
    return false;
}

const char* DllTypeName(TDllType type) {
    if (type == TDllType::Void) return "(none)";
    for (const auto& entry : g_DllTypeNames) {
        if (entry.Type == type) return entry.sName;
    }
    return "?";
}

// Loading ---------------------------------------------------------------------

namespace {

// Names tried for a library, in order: the name as written, then, for a bare
// name, the forms a script written for another system would mean
// ('m' or 'm.dll' -> 'libm.so', 'm.so').
std::vector<std::string> LibraryCandidates(const std::string& library) {
    std::vector<std::string> names{library};
    if (library.find('/') != std::string::npos) return names;
    std::string base = library;
    if (base.size() > 4 && SameTextAscii(std::string_view(base).substr(base.size() - 4), ".dll"))
        base.resize(base.size() - 4);
    if (base.find(".so") != std::string::npos) return names;
    names.push_back("lib" + base + ".so");
    names.push_back(base + ".so");
    return names;
}

} // namespace

struct TDllFunction::TCallInterface {
    ffi_cif Cif{};
    std::vector<ffi_type*> ArgTypes;
};

TDllFunction::TDllFunction(std::string library, std::string symbol, std::vector<TDllType> params,
                           TDllType result)
    : m_sLibrary(std::move(library)), m_sSymbol(std::move(symbol)), m_Params(std::move(params)),
      m_Result(result) {}

TDllFunction::~TDllFunction() {
    if (m_hLibrary) dlclose(m_hLibrary);
}

void TDllFunction::Load() {
    std::call_once(m_LoadOnce, [this] {
        std::string firstError;
        for (const auto& name : LibraryCandidates(m_sLibrary)) {
            m_hLibrary = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (m_hLibrary) break;
            if (firstError.empty()) {
                const char* text = dlerror();
                firstError = text ? text : "unknown reason";
            }
        }
        if (!m_hLibrary) {
            m_sLoadError = "Cannot load library '" + m_sLibrary + "' for routine '" + m_sSymbol +
                           "': " + firstError;
            return;
        }
        dlerror();
        m_pProc = dlsym(m_hLibrary, m_sSymbol.c_str());
        if (!m_pProc) {
            m_sLoadError = "Routine '" + m_sSymbol + "' not found in library '" + m_sLibrary + "'";
            return;
        }
        auto cif = std::make_unique<TCallInterface>();
        for (TDllType type : m_Params) {
            if (type == TDllType::Void) {
                m_sLoadError = "Routine '" + m_sSymbol + "' in library '" + m_sLibrary +
                               "' has a parameter without a type";
                return;
            }
            cif->ArgTypes.push_back(FfiTypeOf(type));
        }
        if (ffi_prep_cif(&cif->Cif, FFI_DEFAULT_ABI, unsigned(cif->ArgTypes.size()),
                         FfiTypeOf(m_Result), cif->ArgTypes.data()) != FFI_OK) {
            m_sLoadError = "Cannot prepare the call of routine '" + m_sSymbol + "' in library '" +
                           m_sLibrary + "'";
            return;
        }
        m_pCif = std::move(cif);
    });
    if (!m_sLoadError.empty()) throw TDllError(m_sLoadError);
}

// Calling ---------------------------------------------------------------------

namespace {

// Storage for one argument, wide enough for every supported type.
union TArgSlot {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    double d;
    uint8_t b;
    const void* p;
};

// Storage for a result; libffi widens small integer results to ffi_arg.
union TResultSlot {
    ffi_arg a;
    ffi_sarg sa;
    int64_t i64;
    double d;
    void* p;
};

void FillSlot(TArgSlot& slot, TDllType type, const TDllValue& value) {
    switch (type) {
    case TDllType::Integer:
        slot.i32 = int32_t(value.i);
        break;
    case TDllType::Cardinal:
        slot.u32 = uint32_t(value.i);
        break;
    case TDllType::Int64:
        slot.i64 = value.i;
        break;
    case TDllType::Double:
        slot.d = value.d;
        break;
    case TDllType::Boolean:
        slot.b = value.i != 0 ? 1 : 0;
        break;
    case TDllType::PChar:
        slot.p = value.nil ? nullptr : value.s.c_str();
        break;
    case TDllType::Pointer:
        slot.p = reinterpret_cast<const void*>(uintptr_t(value.i));
        break;
    case TDllType::Void:
        slot.i64 = 0;
        break;
    }
}

TDllValue ReadResult(TDllType type, const TResultSlot& slot) {
    TDllValue result;
    result.type = type;
    switch (type) {
    case TDllType::Integer:
        result.i = int32_t(slot.sa);
        break;
    case TDllType::Cardinal:
        result.i = uint32_t(slot.a);
        break;
    case TDllType::Int64:
        result.i = slot.i64;
        break;
    case TDllType::Double:
        result.d = slot.d;
        break;
    case TDllType::Boolean:
        result.i = uint8_t(slot.a) != 0 ? 1 : 0;
        break;
    case TDllType::PChar:
        if (slot.p)
            result.s = static_cast<const char*>(slot.p);
        else
            result.nil = true;
        break;
    case TDllType::Pointer:
        result.i = int64_t(uintptr_t(slot.p));
        break;
    case TDllType::Void:
        break;
    }
    return result;
}

} // namespace

TDllValue TDllFunction::Call(const std::vector<TDllValue>& args) {
    Load();
    if (args.size() != m_Params.size()) {
        throw TDllError("Routine '" + m_sSymbol + "' in library '" + m_sLibrary + "' takes " +
                        std::to_string(m_Params.size()) + " arguments, not " +
                        std::to_string(args.size()));
    }
    std::vector<TArgSlot> slots(args.size());
    std::vector<void*> pointers(args.size());
    for (size_t n = 0; n < args.size(); ++n) {
        FillSlot(slots[n], m_Params[n], args[n]);
        pointers[n] = &slots[n];
    }
    TResultSlot result{};
    ffi_call(&m_pCif->Cif, FFI_FN(m_pProc), &result, pointers.data());
    return ReadResult(m_Result, result);
}

} // namespace pascal
