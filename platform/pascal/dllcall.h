// Calls from scripts into routines of shared libraries, through libffi.
//
// This layer knows only plain C types: the script side converts its values to
// `TDllValue` before a call and back afterwards, so the engine's value type never
// meets libffi. A `TDllFunction` loads its library and resolves its symbol once
// (on first use, so a script that declares a routine it never calls still runs),
// prepares the call interface once, and then calls without further allocation
// beyond the argument array. The library handle is held for the function's
// lifetime; the loader's own reference counting shares it between functions.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pascal {

// The parameter and result types an external declaration may use.
enum class TDllType : uint8_t {
    Void,     // result only: a procedure
    Integer,  // 32-bit signed
    Cardinal, // 32-bit unsigned
    Int64,    // 64-bit signed
    Double,   // 64-bit floating point
    Boolean,  // one byte, non-zero is true
    PChar,    // pointer to a NUL-terminated UTF-8 text
    Pointer,  // an address, carried as an integer
};

// Finds the type a script names ("Integer", "DWORD", "PChar", ...), case-insensitive.
bool DllTypeFromName(std::string_view name, TDllType& type);

// The canonical script name of a type.
const char* DllTypeName(TDllType type);

// One argument or result. `i` carries Integer, Cardinal, Int64, Boolean (0 or 1)
// and Pointer values; `d` Double; `s` PChar, unless `nil` asks for a null pointer.
struct TDllValue {
    TDllType type = TDllType::Void;
    int64_t i = 0;
    double d = 0;
    std::string s;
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
    TDllFunction(std::string library, std::string symbol, std::vector<TDllType> params,
                 TDllType result);
    ~TDllFunction();
    TDllFunction(const TDllFunction&) = delete;
    TDllFunction& operator=(const TDllFunction&) = delete;

    // Loads and resolves now instead of at the first call; throws TDllError.
    void Load();

    // Calls the routine; `args` must match the parameter list in count, and each
    // value is read by its parameter's type. Throws TDllError.
    TDllValue Call(const std::vector<TDllValue>& args);

    const std::string& Library() const { return m_sLibrary; }
    const std::string& Symbol() const { return m_sSymbol; }
    const std::vector<TDllType>& Params() const { return m_Params; }
    TDllType Result() const { return m_Result; }

private:
    struct TCallInterface;

    std::string m_sLibrary;
    std::string m_sSymbol;
    std::vector<TDllType> m_Params;
    TDllType m_Result;
    std::once_flag m_LoadOnce;
    std::string m_sLoadError; // set when loading failed; every call repeats it
    void* m_hLibrary = nullptr;
    void* m_pProc = nullptr;
    std::unique_ptr<TCallInterface> m_pCif;
};

} // namespace pascal
