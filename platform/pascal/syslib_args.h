// Argument access and results for the standard library's routines
// (syslib.cpp, syslib_dates.cpp): arguments are converted with the engine's
// own rules, so a routine accepts what an assignment to a typed variable would.
#pragma once

#include "host_api.h"

#include <string>
#include <string_view>

namespace pascal::sys {

using VM = TatVirtualMachine;

[[noreturn]] inline void Fail(const std::string& message) {
    throw ScriptError(message);
}

inline bool Has(const VM& vm, int i) {
    return i < vm.InputArgCount();
}
inline const Value& Arg(const VM& vm, int i) {
    return vm.GetInputArg(i);
}
inline int64_t Int(const VM& vm, int i) {
    return vm.GetInputArgAsInteger(i);
}
inline double Real(const VM& vm, int i) {
    return vm.GetInputArgAsFloat(i);
}
inline std::u16string Text(const VM& vm, int i) {
    return vm.GetInputArgAsWideString(i);
}

inline void Return(VM& vm, std::u16string_view s) {
    vm.ReturnOutputArg(Value(s));
}
inline void ReturnUtf8(VM& vm, const std::string& s) {
    vm.ReturnOutputArg(Value::FromUtf8(s));
}

// A text in quotes for an error message, cut at 200 characters.
inline std::string Quoted(std::u16string_view s) {
    std::string text = ToUtf8(s.substr(0, 200));
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

} // namespace pascal::sys
