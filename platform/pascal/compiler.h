// Compiling: syntax tree to bytecode (see bytecode.h for the design).
#pragma once

#include "ast.h"
#include "bytecode.h"
#include "definitions.h"

#include <memory>

namespace pascal {

// Resolves every name and emits the routines of the program. Host names are
// resolved against `host` (their indexes stay valid: definitions are only ever
// replaced in place). Throws ScriptError "[Error] (l:c): ..." at the first error.
std::shared_ptr<Program> CompileProgram(const ProgramAst& ast, const detail::ScripterImpl& host,
                                        bool allowDLLCalls);

} // namespace pascal
