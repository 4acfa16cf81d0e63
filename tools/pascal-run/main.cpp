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
#include "bytecode.h"
#include "definitions.h"
#include "host_api.h"
#include "KitVersion.h"
#include "listing.h"
#include "syslib.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using namespace pascal;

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
bool ParseArgs(int argc, char** argv, TOptions& options) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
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
bool ReadScript(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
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

std::atomic<bool> g_bInterrupted{false};
std::atomic<bool> g_bDone{false};

// Ctrl-C halts the script instead of killing the process: SIGINT is blocked in
// every thread and taken by this one, which keeps asking the scripter to halt
// until the run ends (a Halt that lands just before the run starts would be
// lost). A second Ctrl-C ends the process the usual way. SIGUSR1, blocked as
// well, only ends the watcher: the run sends it when it is over.
void WatchInterrupt(TatPascalScripter* scripter, sigset_t set) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal != SIGINT) return;
    g_bInterrupted = true;
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    while (!g_bDone) {
        scripter->Halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The watcher of one run: started with it, ended and joined when the run is
// over (also by an error), before the scripter it halts is freed.
class TInterruptWatcher {
public:
    explicit TInterruptWatcher(TatPascalScripter& scripter) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        m_Thread = std::thread(WatchInterrupt, &scripter, set);
    }
    ~TInterruptWatcher() {
        g_bDone = true;
        pthread_kill(m_Thread.native_handle(), SIGUSR1);
        m_Thread.join();
    }
    TInterruptWatcher(const TInterruptWatcher&) = delete;
    TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

private:
    std::thread m_Thread;
};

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
    if (!ParseArgs(argc, argv, options)) return 2;
    // Lines appear as they are written, also into a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
