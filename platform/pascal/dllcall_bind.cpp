// BindExternal: a script's `external` declaration as a callable, on top of the
// plain-C call layer (dllcall.h). The library is loaded here, when the VM binds
// the routine at its first call, so a failure is a run-time error at that call
// which the script can catch.
#include "dllcall.h"
#include "external_decl.h"

#include <limits>

namespace pascal {

namespace {

// The C kind a declared type passes as; Variant (no usable type) has none.
bool DllTypeOf(const ExternalType type, const std::string& typeName, TDllType& kind) {
    switch (type) {
    case ExternalType::Void:
        kind = TDllType::Void;
        return true;
    case ExternalType::Integer:
        kind = TDllType::Int32;
        return true;
    case ExternalType::Cardinal:
        kind = TDllType::UInt32;
        return true;
    case ExternalType::Int64:
        kind = TDllType::Int64;
        return true;
    case ExternalType::UInt64:
        kind = TDllType::UInt64;
        return true;
    case ExternalType::Double:
        kind = TDllType::Double;
        return true;
    case ExternalType::Single:
        kind = TDllType::Float;
        return true;
    case ExternalType::Boolean:
        kind = TDllType::Bool8;
        return true;
    case ExternalType::PChar:
        // The declared name decides the encoding: PWideChar passes UTF-16, while PChar and
        // PAnsiChar both pass UTF-8.
        kind = SameIdent(typeName, "PWideChar") ? TDllType::Utf16Text : TDllType::Utf8Text;
        return true;
    case ExternalType::String:
        kind = TDllType::Utf8Text;
        return true;
    case ExternalType::Pointer:
        kind = TDllType::Pointer;
        return true;
    case ExternalType::Variant:
        return false;
    }
    return false;
}

// Names the symbol looked up in the library, not the script's routine: Foo declared with name
// 'Bar' appears as 'Bar'.
std::string Describe(const ExternalDecl& decl) {
    return "routine '" + decl.symbol + "' in library '" + decl.library + "'";
}

// A script value as the C argument of one parameter.
TDllValue ToDll(const Value& v, TDllType type, const ExternalDecl& decl, size_t index) {
    TDllValue out;
    switch (type) {
    case TDllType::Int32:
    case TDllType::UInt32:
        // Int32 and UInt32 share one range, -2147483648 to 4294967295: -1 and 4294967295 both
        // pass, 4294967296 throws. The message counts arguments from 1, while index counts from 0.
        out.i = v.AsInteger();
        // Either reading of 32 bits is accepted ($FFFFFFFF for an Integer too).
        if (out.i < std::numeric_limits<int32_t>::min() ||
            out.i > int64_t(std::numeric_limits<uint32_t>::max()))
            throw ScriptError("Argument " + std::to_string(index + 1) + " of " + Describe(decl) +
                              ": " + std::to_string(out.i) + " does not fit 32 bits");
        break;
    case TDllType::Int64:
    case TDllType::UInt64:
        out.i = v.AsInteger();
        break;
    case TDllType::Float:
    case TDllType::Double:
        out.d = v.AsDouble();
        break;
    case TDllType::Bool8:
        out.i = v.AsBoolean() ? 1 : 0;
        break;
    case TDllType::Utf8Text:
        // A null Variant sets nil and skips the conversion, so it stays distinct from an empty
        // string. An empty Value is not caught here, unlike for Pointer below.
        out.nil = v.isNull();
        if (!out.nil) out.s = v.AsUtf8();
        break;
    case TDllType::Utf16Text:
        out.nil = v.isNull();
        if (!out.nil) out.w = v.AsString();
        break;
    case TDllType::Pointer:
        // Null and empty both become address 0; any other value is taken as the address in integer
        // form.
        out.i = (v.isNull() || v.isEmpty()) ? 0 : v.AsInteger();
        break;
    // BindExternal refuses Void parameters, so a bound routine never brings this kind here.
    case TDllType::Void:
        break;
    }
    return out;
}

Value FromDll(const TDllValue& r, TDllType type) {
    switch (type) {
    case TDllType::Void:
        return Value();
    case TDllType::Int32:
    case TDllType::UInt32:
    case TDllType::Int64:
    case TDllType::UInt64:
    case TDllType::Pointer:
        return Value(r.i);
    case TDllType::Float:
    case TDllType::Double:
        return Value(r.d);
    case TDllType::Bool8:
        return Value(r.i != 0);
    case TDllType::Utf8Text:
        return Value::FromUtf8(r.s);
    case TDllType::Utf16Text:
        return Value(std::u16string_view(r.w));
    }
    return Value();
}

} // namespace

// Works in two stages: now it maps the declared types, loads the library and prepares the call;
// the returned callable later only converts arguments, calls and converts the result. Types are
// checked first, so a declaration with an unusable type throws without loading anything.
ExternalCall BindExternal(const ExternalDecl& decl) {
    std::vector<TDllParam> params;
    for (const ExternalParam& p : decl.params) {
        TDllParam param;
        param.bByRef = p.byRef;
        // DllTypeOf accepts Void because a procedure has it as its result, so parameters need the
        // extra test.
        if (!DllTypeOf(p.type, p.typeName, param.Type) || param.Type == TDllType::Void) {
            throw ScriptError("Parameter '" + p.name + "' of " + Describe(decl) +
                              " needs a type a library call can pass (Integer, Cardinal, Int64, "
                              "Double, Boolean, PChar, string or Pointer)");
        }
        params.push_back(param);
    }
    TDllType result = TDllType::Void;
    if (!DllTypeOf(decl.result, decl.resultTypeName, result)) {
        throw ScriptError("The result of " + Describe(decl) +
                          " needs a type a library call can return (Integer, Cardinal, Int64, "
                          "Double, Boolean, PChar, string or Pointer)");
    }
    // Shared ownership lets the callable be copied, as std::function requires. The copies use one
    // TDllFunction, whose destructor closes the library, so the library stays open until the last
    // copy is gone.
    auto function = std::make_shared<TDllFunction>(decl.library, decl.symbol, params, result);
    try {
        function->Load();
    } catch (const TDllError& e) {
        throw ScriptError(e.what());
    }
    // decl is captured by copy because the callable can outlive the caller's object and still
    // needs the names for its error texts.
    return [function, decl](std::span<const Value> args) -> Value {
        const auto& params = function->Params();
        // Must come before the loop, which indexes params by argument position.
        if (args.size() != params.size()) {
            throw ScriptError(Describe(decl) + " takes " + std::to_string(params.size()) +
                              " arguments, not " + std::to_string(args.size()));
        }
        std::vector<TDllValue> values;
        values.reserve(args.size());
        for (size_t n = 0; n < args.size(); ++n) {
            // A reference is followed one level to the variable's current value. Nothing is stored
            // back through it after the call.
            const Value& arg = args[n].isRef() ? *args[n].rawRef() : args[n];
            values.push_back(ToDll(arg, params[n].Type, decl, n));
        }
        // Call errors become ScriptError here; ToDll above already throws that type itself, so it
        // needs no translation.
        try {
            return FromDll(function->Call(values), function->Result());
        } catch (const TDllError& e) {
            throw ScriptError(e.what());
        }
    };
}

} // namespace pascal
