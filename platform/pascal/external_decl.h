// How the compiler hands a script's shared-library declaration to the DLL-call
// layer (dllcall.cpp), and what it expects back.
//
// A script may declare, when the scripter's AllowDLLCalls is on:
//   function Name(params): Type; external 'lib' [name 'Sym'];
//   function Name(params): Type; external 'Sym@lib' [cdecl|stdcall];
//   procedure Name(params); external 'lib' name 'Sym'; cdecl;
// The compiler parses it into an `ExternalDecl`. The library is bound lazily,
// at the first call of the routine: a script that declares routines of a
// library that this machine lacks still compiles, and the load failure is a
// run-time error at the call, with the script's routine name and line added
// by the VM. The callable is kept for the life of the compiled script.
#pragma once

#include "value.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pascal {

// Parameter and result types a declaration may name. The compiler maps type
// names case-insensitively: Integer/LongInt/Integer32 -> Integer;
// Cardinal/LongWord/DWORD/UInt32 -> Cardinal; Int64 -> Int64; UInt64 -> UInt64;
// Double/Real/Extended -> Double; Single -> Single; Boolean/LongBool/BOOL -> Boolean;
// PChar/PAnsiChar/PWideChar -> PChar (the exact name is kept in `typeName`);
// string/AnsiString/WideString -> String; Pointer/THandle/HWND/NativeInt/NativeUInt -> Pointer;
// Byte/Word/SmallInt/ShortInt -> Integer; a missing type or any other name -> Variant.
enum class ExternalType {
    Void,
    Integer,
    Cardinal,
    Int64,
    UInt64,
    Double,
    Single,
    Boolean,
    PChar,
    String,
    Pointer,
    Variant
};

enum class CallingConvention { Default, Cdecl, Stdcall, Register, Pascal, Safecall };

struct ExternalParam {
    std::string name;
    ExternalType type = ExternalType::Variant;
    std::string typeName; // as written in the script, e.g. "PAnsiChar"
    bool byRef = false;   // declared `var` (the compiler passes the current value; no write-back)
    bool isConst = false;
};

struct ExternalDecl {
    std::string routine; // the script's name for the routine
    std::string
        library; // file name as written ('libm.so.6', 'kernel32.dll'); after '@' when given so
    std::string symbol; // `name 'Sym'`, the part before '@', or else `routine`
    CallingConvention convention = CallingConvention::Default;
    std::vector<ExternalParam> params;
    ExternalType result = ExternalType::Void; // Void: a procedure
    std::string resultTypeName;
    int line = 0; // where the declaration stands in the script
    int col = 0;
};

// Calls the bound routine with exactly decl.params.size() values (the VM
// checks the count) and gives its result (Value() for a procedure). Throws
// ScriptError on a conversion failure.
using ExternalCall = std::function<Value(std::span<const Value> args)>;

// Implemented by dllcall.cpp: loads the library and finds the symbol, then
// prepares the call. Throws ScriptError with a text naming both library and
// symbol when either cannot be found. Called on the thread that runs the
// script; must not keep mutable state shared between scripter instances
// without its own locking.
ExternalCall BindExternal(const ExternalDecl& decl);

} // namespace pascal
