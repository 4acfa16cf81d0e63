// Positions and the one formatter of every diagnostic the engine produces.
//
// Compile errors read "[Error] (line:col): message". Run-time errors read the
// same with ", in routine Name" after the message. Lines and columns are
// 1-based; a column counts characters (code points), a tab counts as one.
#pragma once

#include "value.h"

#include <string>
#include <string_view>

namespace pascal {

struct SourcePos {
    int line = 0;
    int col = 0;
};

// "[Error] (line:col): message[, in routine Name]"
std::string FormatDiagnostic(SourcePos pos, std::string_view message,
                             std::string_view routine = {});

// Throws the ScriptError of a compile error at pos.
[[noreturn]] void ThrowCompileError(SourcePos pos, const std::string& message);

} // namespace pascal
