// The test scripter and expectation reader (see script_harness.h).
#include "script_harness.h"

#include <fstream>
#include <sstream>

namespace pascal::test {

// The WriteLn handler holds this, so the object must stay where it was built.
CollectingScripter::CollectingScripter() {
    scripter.DefineMethod("WriteLn", kVariadicArgs, 0, tkNone, [this](TatVirtualMachine& vm) {
        std::string line;
        for (int i = 0; i < vm.InputArgCount(); ++i)
            line += vm.GetInputArgAsString(i);
        lines.push_back(line);
    });
    // What kind of value a variable holds, and any value as a text, without
    // the system library.
    scripter.DefineMethod("KindOf", 1, 0, tkString, [](TatVirtualMachine& vm) {
        vm.ReturnOutputArg(Value(vm.GetInputArg(0).TypeName()));
    });
    scripter.DefineMethod("TextOf", 1, 0, tkString, [](TatVirtualMachine& vm) {
        vm.ReturnOutputArg(Value(vm.GetInputArgAsString(0)));
    });
}

// The collected lines are not cleared, so a second Run adds to those of the first. Only a
// ScriptError becomes the result; other exceptions reach the caller.
std::string CollectingScripter::Run(const std::string& source) {
    try {
        scripter.SourceCode().SetText(source);
        scripter.Compile();
        scripter.Execute();
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

ScriptExpectations ReadExpectations(const std::string& source) {
    ScriptExpectations ex;
    std::istringstream in(source);
    std::string line;
    while (std::getline(in, line)) {
        // ReadFile keeps the bytes as they are, so a CRLF file leaves a '\r' that would spoil the
        // comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The marker may follow code: "WriteLn(5); // expect: 5" gives "5", the text after its 11
        // characters.
        size_t at = line.find("// expect: ");
        if (at != std::string::npos)
            ex.lines.push_back(line.substr(at + 11));
        else if ((at = line.find("// expect-empty")) != std::string::npos)
            ex.lines.push_back("");
        at = line.find("// error: ");
        // With several error comments the last one counts.
        if (at != std::string::npos) ex.error = line.substr(at + 10);
    }
    return ex;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace pascal::test
