#include "dllcall.h"

#include <dlfcn.h>
#include <ffi.h>

namespace pascal {

namespace {

ffi_type* FfiTypeOf(TDllType type) {
    switch (type) {
    case TDllType::Void:
        return &ffi_type_void;
    case TDllType::Int32:
        return &ffi_type_sint32;
    case TDllType::UInt32:
        return &ffi_type_uint32;
    case TDllType::Int64:
        return &ffi_type_sint64;
    case TDllType::UInt64:
        return &ffi_type_uint64;
    case TDllType::Float:
        return &ffi_type_float;
    case TDllType::Double:
        return &ffi_type_double;
    case TDllType::Bool8:
        return &ffi_type_uint8;
    case TDllType::Utf8Text:
    case TDllType::Utf16Text:
    case TDllType::Pointer:
        return &ffi_type_pointer;
    }
    return &ffi_type_void;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Names tried for a library, in order: the name as written, then, for a bare
// name, the forms a script written for another system means by it
// ('m' or 'm.dll' -> 'libm.so', 'm.so').
std::vector<std::string> LibraryCandidates(const std::string& library) {
    std::vector<std::string> names{library};
    if (library.empty() || library.find('/') != std::string::npos) return names;
    std::string base = library;
    if (EndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
    if (base.find(".so") != std::string::npos) return names;
    names.push_back("lib" + base + ".so");
    names.push_back(base + ".so");
    return names;
}

} // namespace

// Loading ---------------------------------------------------------------------

struct TDllFunction::TCallInterface {
    ffi_cif Cif{};
    std::vector<ffi_type*> ArgTypes;
};

TDllFunction::TDllFunction(std::string library, std::string symbol, std::vector<TDllParam> params,
                           TDllType result)
    : m_sLibrary(std::move(library)), m_sSymbol(std::move(symbol)), m_Params(std::move(params)),
      m_Result(result) {}

TDllFunction::~TDllFunction() {
    if (m_hLibrary) dlclose(m_hLibrary);
}

void TDllFunction::Load() {
    std::call_once(m_LoadOnce, [this] {
        const std::string where = "routine '" + m_sSymbol + "' in library '" + m_sLibrary + "'";
        std::string firstError;
        for (const auto& name : LibraryCandidates(m_sLibrary)) {
            m_hLibrary = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (m_hLibrary) break;
            const char* text = dlerror();
            if (firstError.empty()) firstError = text ? text : "unknown reason";
        }
        if (!m_hLibrary) {
            m_sLoadError = "Cannot load library '" + m_sLibrary + "' for routine '" + m_sSymbol +
                           "': " + firstError;
            return;
        }
        dlerror();
        m_pProc = dlsym(m_hLibrary, m_sSymbol.c_str());
        if (!m_pProc) {
            m_sLoadError = "Cannot find " + where;
            return;
        }
        auto cif = std::make_unique<TCallInterface>();
        for (const TDllParam& param : m_Params) {
            if (param.Type == TDllType::Void) {
                m_sLoadError = "A parameter of " + where + " has no type";
                return;
            }
            cif->ArgTypes.push_back(param.bByRef ? &ffi_type_pointer : FfiTypeOf(param.Type));
        }
        if (ffi_prep_cif(&cif->Cif, FFI_DEFAULT_ABI, unsigned(cif->ArgTypes.size()),
                         FfiTypeOf(m_Result), cif->ArgTypes.data()) != FFI_OK) {
            m_sLoadError = "Cannot prepare the call of " + where;
            return;
        }
        m_pCif = std::move(cif);
    });
    if (!m_sLoadError.empty()) throw TDllError(m_sLoadError);
}

// Calling ---------------------------------------------------------------------

namespace {

// Storage for one argument, wide enough for every kind.
union TArgSlot {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    uint8_t b;
    const void* p;
};

// Storage for a result; libffi widens small integer results to ffi_arg.
union TResultSlot {
    ffi_arg a;
    ffi_sarg sa;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    void* p;
};

void FillSlot(TArgSlot& slot, TDllType type, const TDllValue& value) {
    switch (type) {
    case TDllType::Int32:
        slot.i32 = int32_t(value.i);
        break;
    case TDllType::UInt32:
        slot.u32 = uint32_t(value.i);
        break;
    case TDllType::Int64:
        slot.i64 = value.i;
        break;
    case TDllType::UInt64:
        slot.u64 = uint64_t(value.i);
        break;
    case TDllType::Float:
        slot.f = float(value.d);
        break;
    case TDllType::Double:
        slot.d = value.d;
        break;
    case TDllType::Bool8:
        slot.b = value.i != 0 ? 1 : 0;
        break;
    case TDllType::Utf8Text:
        slot.p = value.nil ? nullptr : value.s.c_str();
        break;
    case TDllType::Utf16Text:
        slot.p = value.nil ? nullptr : value.w.c_str();
        break;
    case TDllType::Pointer:
        slot.p = reinterpret_cast<const void*>(uintptr_t(value.i));
        break;
    case TDllType::Void:
        slot.u64 = 0;
        break;
    }
}

TDllValue ReadResult(TDllType type, const TResultSlot& slot) {
    TDllValue result;
    switch (type) {
    case TDllType::Int32:
        result.i = int32_t(slot.sa);
        break;
    case TDllType::UInt32:
        result.i = uint32_t(slot.a);
        break;
    case TDllType::Int64:
        result.i = slot.i64;
        break;
    case TDllType::UInt64:
        result.i = int64_t(slot.u64);
        break;
    case TDllType::Float:
        result.d = slot.f;
        break;
    case TDllType::Double:
        result.d = slot.d;
        break;
    case TDllType::Bool8:
        result.i = uint8_t(slot.a) != 0 ? 1 : 0;
        break;
    case TDllType::Utf8Text:
        result.nil = slot.p == nullptr;
        if (slot.p) result.s = static_cast<const char*>(slot.p);
        break;
    case TDllType::Utf16Text:
        result.nil = slot.p == nullptr;
        if (slot.p) result.w = static_cast<const char16_t*>(slot.p);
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
    // A by-reference parameter passes the address of its slot, so slots must not move.
    std::vector<TArgSlot> slots(args.size());
    std::vector<void*> slotAddresses(args.size());
    std::vector<void*> pointers(args.size());
    for (size_t n = 0; n < args.size(); ++n) {
        FillSlot(slots[n], m_Params[n].Type, args[n]);
        slotAddresses[n] = &slots[n];
        pointers[n] = m_Params[n].bByRef ? static_cast<void*>(&slotAddresses[n]) : &slots[n];
    }
    TResultSlot result{};
    ffi_call(&m_pCif->Cif, FFI_FN(m_pProc), &result, pointers.data());
    return ReadResult(m_Result, result);
}

} // namespace pascal
