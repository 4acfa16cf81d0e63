// Shared by the engine's tests: a scripter with a WriteLn that collects lines,
// and a runner of the inline-expectation script files.
#pragma once

#include "host_api.h"

#include <string>
#include <vector>

namespace pascal::test {

// A scripter whose WriteLn(args...) appends one line (the args' texts joined);
// KindOf(v) gives the type name of v's kind ("Integer", "Int64", "Double",
// "UnicodeString", ...) and TextOf(v) gives v as a text.
struct CollectingScripter {
    TatPascalScripter scripter;
    std::vector<std::string> lines;
    CollectingScripter();
    // Sets the source, compiles and runs the main block; returns the error text or "".
    std::string Run(const std::string& source);
};

// Expectations read from a script's comments:
//   // expect: text     one WriteLn line, in order
//   // error: text      the compile or run-time error text the script ends with
struct ScriptExpectations {
    std::vector<std::string> lines;
    std::string error;
};
ScriptExpectations ReadExpectations(const std::string& source);

std::string ReadFile(const std::string& path);

} // namespace pascal::test
