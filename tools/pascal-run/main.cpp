// pascal-run [--allow-dll] FILE [ROUTINE [ARG...]]
// pascal-run --listing FILE
//
// Compiles FILE with the standard library, plus WriteLn and Write to standard
// output (for this runner only: the simulator's scripts log through their
// host), then runs the script's main block, or ROUTINE with the ARGs as text
// values, printing the routine's result. Exit status: 0 on success, 1 on a
// compile or run-time error (its text on standard error), 2 on bad usage,
// 130 when stopped by Ctrl-C (the script is halted, not killed). --listing
// prints the compiled instructions instead of running anything.
#include "KitVersion.h"
#include "bytecode.h"
#include "console.h"
#include "definitions.h"
#include "host_api.h"
#include "listing.h"
#include "syslib.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pascal;
using namespace pascal_run;

namespace {

const char* const kUsage =
    "usage: pascal-run [--allow-dll] FILE [ROUTINE [ARG...]]\n"
    "       pascal-run --listing FILE\n"
    "  Compiles FILE (a Pascal-dialect script) with the standard library and\n"
    "  WriteLn/Write, then runs its main block, or ROUTINE with the ARGs as\n"
    "  text values and prints its result.\n"
    "  --allow-dll  allow the script's 'external' routines of shared libraries\n"
    "  --listing    print the compiled instructions of every routine, run nothing\n"
    "  --version    print the kit's version and exit\n";

struct TOptions {
    bool bAllowDll = false;
    bool bListing = false;
    std::string sFile;
    std::string sRoutine;
    std::vector<std::string> Args;
};

// Parses the command line; false (after printing why) when it is not usable.
bool ParseArgs(const std::vector<std::string>& argv, TOptions& options) {
    const size_t argc = argv.size();
    size_t i = 1;
    for (; i < argc; ++i) {
        const std::string& arg = argv[i];
        if (arg == "--allow-dll") {
            options.bAllowDll = true;
        } else if (arg == "--listing") {
            options.bListing = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("pascal-run %s\n", KIT_VERSION);
            std::exit(0);
        } else if (arg == "--") {
            ++i;
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "pascal-run: unknown option %s\n%s", arg.c_str(), kUsage);
            return false;
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fputs(kUsage, stderr);
        return false;
    }
    options.sFile = argv[i++];
    if (i < argc) options.sRoutine = argv[i++];
    for (; i < argc; ++i)
        options.Args.emplace_back(argv[i]);
    return true;
}

// The file as UTF-8 text: a UTF-8 byte-order mark is dropped, a UTF-16 one
// (either byte order) selects UTF-16; without one the text is taken as UTF-8.
// The path is UTF-8 on every system.
bool ReadScript(const std::string& path, std::string& text) {
    std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                       std::ios::binary);
    if (!file) return false;
    std::stringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    auto starts = [&](const char* bom, size_t n) { return text.compare(0, n, bom, n) == 0; };
    if (starts("\xEF\xBB\xBF", 3)) {
        text.erase(0, 3);
    } else if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
        bool little = text[0] == '\xFF';
        std::u16string wide;
        for (size_t n = 2; n + 1 < text.size(); n += 2) {
            auto lo = uint8_t(text[n + (little ? 0 : 1)]), hi = uint8_t(text[n + (little ? 1 : 0)]);
            wide.push_back(char16_t(lo | hi << 8));
        }
        text = ToUtf8(wide);
    }
    return true;
}

// A result as text; arrays show their elements.
std::string Show(const Value& v) {
    if (!v.isArray()) return v.AsUtf8();
    std::string text = "[";
    for (const Value& item : v.Items()) {
        if (text.size() > 1) text += ", ";
        text += Show(item);
    }
    return text + "]";
}

void WriteArgs(TatVirtualMachine& vm) {
    for (int i = 0; i < vm.InputArgCount(); ++i)
        std::fputs(Show(vm.GetInputArg(i)).c_str(), stdout);
}

int Run(const TOptions& options) {
    std::string source;
    if (!ReadScript(options.sFile, source)) {
        std::fprintf(stderr, "pascal-run: cannot read %s\n", options.sFile.c_str());
        return 1;
    }
    TatPascalScripter scripter;
    const TInterruptWatcher watcher(scripter);

    scripter.AddLibrary(TatSystemLibrary());
    scripter.DefineMethod("WriteLn", kVariadicArgs, 0, tkNone, [](TatVirtualMachine& vm) {
        WriteArgs(vm);
        std::fputc('\n', stdout);
    });
    scripter.DefineMethod("Write", kVariadicArgs, 0, tkNone, WriteArgs);
    scripter.OnLog = [](const std::string& text) { std::printf("%s\n", text.c_str()); };
    scripter.SetAllowDLLCalls(options.bAllowDll);
    scripter.SourceCode().SetText(source);
    scripter.Compile();
    if (options.bListing) {
        g_bDone = true;
        std::fputs(ListProgram(*scripter.Impl().program).c_str(), stdout);
        return 0;
    }

    Value result;
    if (options.sRoutine.empty()) {
        scripter.Execute();
    } else {
        std::vector<Value> args;
        for (const auto& arg : options.Args)
            args.push_back(Value::FromUtf8(arg));
        result = scripter.ExecuteSubroutine(options.sRoutine, args);
    }
    g_bDone = true;
    if (g_bInterrupted) {
        std::fflush(stdout);
        std::fputs("pascal-run: halted\n", stderr);
        return 130;
    }
    if (!result.isEmpty() && !result.isNull()) std::printf("%s\n", Show(result).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseArgs(Arguments(argc, argv), options)) return 2;
    PrepareOutput();
    int status = 1;
    try {
        status = Run(options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(stdout);
    return status;
}
