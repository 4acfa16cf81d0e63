// Fuzz target: any text is compiled and, when it compiles, its main block and
// every routine without parameters run under a step budget. Errors are
// expected; crashes, leaks, hangs and sanitizer reports are not.
#include "host_api.h"
#include "syslib.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    pascal::TatPascalScripter s;
    s.AddLibrary(pascal::TatSystemLibrary());
    s.OnLog = [](const std::string&) {};
    s.DefineMethod("WriteLn", pascal::kVariadicArgs, 0, pascal::tkNone,
                   [](pascal::TatVirtualMachine& vm) {
                       for (int i = 0; i < vm.InputArgCount(); ++i)
                           (void)vm.GetInputArgAsString(i);
                   });
    s.DefineProp(
        "c_DataDI", 1,
        [](pascal::TatVirtualMachine& vm) {
            vm.ReturnOutputArg(pascal::Value(vm.GetArrayIndex(0).AsInteger() & 1));
        },
        [](pascal::TatVirtualMachine& vm) { (void)vm.GetInputArgAsInteger(0); });
    s.SetStepLimit(20000);
    s.SetMaxCallDepth(200);
    try {
        s.SourceCode().SetText(std::string(reinterpret_cast<const char*>(data), size));
        s.Compile();
        s.Execute();
    } catch (const pascal::ScriptError&) {}
    for (const char* name : {"Event_OnInit", "Main", "Test", "Bench"}) {
        try {
            if (s.HasRoutine(name)) s.ExecuteSubroutine(name);
        } catch (const pascal::ScriptError&) {}
    }
    return 0;
}
