// Calls from scripts into routines of shared libraries: through libffi on
// POSIX systems (dllcall_posix.cpp), through LoadLibraryW and the kit's own
// Win64 call thunk on Windows (dllcall_windows.cpp); what both share, the
// slots and the texts, is dllcall.cpp's.
//
// This layer knows only plain C types: `BindExternal` (dllcall_bind.cpp) turns a
// script's declaration into a `TDllFunction` and converts the engine's values to
// `TDllValue` before a call and back afterwards, so the value type never meets
// the system's call mechanism and this layer can be tested on its own. A
// `TDllFunction` loads its library and resolves its symbol once, prepares the
// call interface once, and then each call only fills an argument array. The
// library handle is held for the function's lifetime; the loader's reference
// counting shares it.
//
// On x86-64 every calling convention a script may name (cdecl, stdcall,
// register, ...) is the one platform ABI (System V on Linux, Microsoft x64 on
// Windows), so the convention is not stored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pascal {

namespace dllcall {
union TArgSlot;
union TResultSlot;
} // namespace dllcall

// C-level kinds of parameters and results.
enum class TDllType : uint8_t {
    Void,      // result only: a procedure
    Int32,     // int
    UInt32,    // unsigned int
    Int64,     // int64_t
    UInt64,    // uint64_t
    Float,     // float
    Double,    // double
    Bool8,     // one byte, non-zero is true (C's bool, the dialect's Boolean)
    Utf8Text,  // const char*, NUL-terminated UTF-8
    Utf16Text, // const char16_t*, NUL-terminated UTF-16
    Pointer,   // an address, carried as an integer
};

// A parameter: its kind, and whether the routine takes a pointer to it (a `var`
// parameter; the routine sees a private copy, its writes are not kept).
struct TDllParam {
    TDllType Type = TDllType::Int32;
    bool bByRef = false;
};

// One argument or result. `i` carries the integer kinds, Bool8 (0 or 1) and
// Pointer; `d` Float and Double; `s` Utf8Text and `w` Utf16Text, unless `nil`
// stands for a null pointer.
struct TDllValue {
    int64_t i = 0;
    double d = 0;
    std::string s;
    std::u16string w;
    bool nil = false;
};

// A failure to load, resolve or call; the text names library and routine.
class TDllError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One routine of one shared library with a fixed signature.
class TDllFunction {
public:
    TDllFunction(std::string library, std::string symbol, std::vector<TDllParam> params,
                 TDllType result);
    ~TDllFunction();
    TDllFunction(const TDllFunction&) = delete;
    TDllFunction& operator=(const TDllFunction&) = delete;

    // Loads the library and resolves the symbol, once; throws TDllError naming
    // both when either fails (again on every later call).
    void Load();

    // Calls the routine (loading it first if needed); `args` must match the
    // parameter list in count. Throws TDllError.
    TDllValue Call(const std::vector<TDllValue>& args);

    const std::string& Library() const { return m_sLibrary; }
    const std::string& Symbol() const { return m_sSymbol; }
    const std::vector<TDllParam>& Params() const { return m_Params; }
    TDllType Result() const { return m_Result; }

private:
    // The system's part, one file per system: the prepared call, and loading,
    // resolving, preparing and calling with it.
    struct TCallInterface;
    bool OpenLibrary(std::string& reason); // sets m_hLibrary, else says why not
    bool FindSymbol();                     // sets m_pProc
    bool PrepareCall();                    // sets m_pCif
    // Calls m_pProc with one slot per argument (a by-reference one holds the
    // address of its value's slot).
    dllcall::TResultSlot Invoke(std::vector<dllcall::TArgSlot>& args) const;

    std::string m_sLibrary;
    std::string m_sSymbol;
    std::vector<TDllParam> m_Params;
    TDllType m_Result;
    std::once_flag m_LoadOnce;
    std::string m_sLoadError;
    void* m_hLibrary = nullptr;
    void* m_pProc = nullptr;
    // Shared only so that its deleter is bound where the system's part defines
    // the type, not in the constructor's file.
    std::shared_ptr<TCallInterface> m_pCif;
};

} // namespace pascal
