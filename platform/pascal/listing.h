// The compiled form of a script as text, for people tuning the engine or
// curious what a statement becomes (`pascal-run --listing FILE`).
#pragma once

#include "bytecode.h"

#include <string>

namespace pascal {

// Every routine with its frame layout, then one line per instruction:
// index, source line:column, opcode and its operands.
std::string ListProgram(const Program& program);

} // namespace pascal
