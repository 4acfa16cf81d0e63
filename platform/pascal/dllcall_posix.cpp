// The call layer's POSIX part (dllcall.h): dlopen and dlsym, calls by libffi.
#include "dllcall.h"
#include "dllcall_slots.h"

#include <dlfcn.h>
#include <ffi.h>

namespace pascal {

using dllcall::TArgSlot;
using dllcall::TResultSlot;

namespace {

// Both text kinds travel as plain pointers; their encoding makes no difference to libffi. Bool8 is
// a single unsigned byte.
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

// Only text is lowered, and only for ASCII letters, so suffix must be given in lower case: 'M.DLL'
// matches ".dll".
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
    // A name such as 'libm.so.6' is already a system file name and gets no variants. 'libm' does:
    // 'liblibm.so', then 'libm.so'.
    if (base.find(".so") != std::string::npos) return names;
    names.push_back("lib" + base + ".so");
    names.push_back(base + ".so");
    return names;
}

} // namespace

// Cif keeps a pointer into ArgTypes, so the two must live together and ArgTypes must not change
// once the call is prepared.
struct TDllFunction::TCallInterface {
    ffi_cif Cif{};
    std::vector<ffi_type*> ArgTypes;
};

TDllFunction::~TDllFunction() {
    if (m_hLibrary) dlclose(m_hLibrary);
}

bool TDllFunction::OpenLibrary(std::string& reason) {
    for (const auto& name : LibraryCandidates(m_sLibrary)) {
        // RTLD_NOW makes unresolved functions fail here rather than during a later call;
        // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
        // afterwards.
        m_hLibrary = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_hLibrary) return true;
        const char* text = dlerror();
        // Keeps the first failure, which concerns the name as the script wrote it, not a derived
        // variant.
        if (reason.empty()) reason = text ? text : "unknown reason";
    }
    return false;
}

bool TDllFunction::FindSymbol() {
    dlerror();
    m_pProc = dlsym(m_hLibrary, m_sSymbol.c_str());
    // A symbol whose address is null counts as not found, since it could not be called.
    return m_pProc != nullptr;
}

bool TDllFunction::PrepareCall() {
    auto cif = std::make_shared<TCallInterface>();
    for (const TDllParam& param : m_Params)
        cif->ArgTypes.push_back(param.bByRef ? &ffi_type_pointer : FfiTypeOf(param.Type));
    if (ffi_prep_cif(&cif->Cif, FFI_DEFAULT_ABI, unsigned(cif->ArgTypes.size()),
                     FfiTypeOf(m_Result), cif->ArgTypes.data()) != FFI_OK)
        return false;
    // Stored only after success. Moving the shared_ptr leaves the object in place, so the pointer
    // inside Cif stays valid.
    m_pCif = std::move(cif);
    return true;
}

TResultSlot TDllFunction::Invoke(std::vector<TArgSlot>& args) const {
    // libffi takes the address of each argument and reads only the size of its type, so an Int32
    // is the first four bytes of its slot.
    std::vector<void*> pointers(args.size());
    for (size_t n = 0; n < args.size(); ++n)
        pointers[n] = &args[n];
    // libffi widens a small integer result to a whole ffi_arg.
    static_assert(sizeof(ffi_arg) == sizeof(TResultSlot));
    // Zeroed because a float result fills only four of the eight bytes and a procedure writes
    // none.
    TResultSlot result{};
    ffi_call(&m_pCif->Cif, FFI_FN(m_pProc), &result, pointers.data());
    return result;
}

} // namespace pascal
