// The diagnostic formatter (see diagnostic.h).
#include "diagnostic.h"

namespace pascal {

std::string FormatDiagnostic(SourcePos pos, std::string_view message, std::string_view routine) {
    std::string s = "[Error] (" + std::to_string(pos.line) + ":" + std::to_string(pos.col) + "): ";
    s += message;
    if (!routine.empty()) {
        s += ", in routine ";
        s += routine;
    }
    return s;
}

void ThrowCompileError(SourcePos pos, const std::string& message) {
    // The exception carries the formatted text and also the bare message with its line and column,
    // so a handler need not parse them back out of the text.
    throw ScriptError(FormatDiagnostic(pos, message), message, pos.line, pos.col);
}

} // namespace pascal
