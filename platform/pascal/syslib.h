// The standard routine library of the script engine, `TatSystemLibrary`.
//
// Every routine is one row of one table (syslib.cpp: name, argument count,
// optional trailing arguments, result type, implementation); `Init` registers
// the rows and the constant table, so the documented list, the registration and
// the code cannot drift apart. Routines that need compiler knowledge or `var`
// parameters (Inc, Dec, Length, SetLength, Delete, Insert, High, Low, Exit, ...)
// are intrinsics of the compiler, not rows here.
//
// The library holds no state: ShowMessage writes through the scripter's OnLog,
// Random draws from the scripter's own generator, so instances on different
// threads share nothing.
#pragma once

#include "host_api.h"

namespace pascal {

class TatSystemLibrary : public TatScripterLibrary {
public:
    std::string LibraryName() const override { return "System"; }
    void Init(TatCustomScripter& scripter) const override;

    // The names this library registers, in table order (for docs and tests).
    static std::vector<std::string> RoutineNames();
};

} // namespace pascal
