// bench_pascal: times the script engine on its programs and runs the same
// programs in Lua 5.4 and Python 3 in the same run, printing each time, our
// ratio to each (target: at most 1x Lua and below 1x Python on every
// program) and the heap allocations our engine makes per loop turn.
//
// Each Lua and Python program times its own work and prints "result seconds",
// so interpreter start-up is not counted; ours is timed around the call of the
// script's Bench routine, after compiling, or for a host-call program around
// the host's loop of ExecuteSubroutine calls. All three measure the CPU time
// of their process (Lua's os.clock, Python's time.process_time, ours
// CLOCK_PROCESS_CPUTIME_ID), so time spent waiting for a busy machine's cores
// is not counted against any of them. Every engine must produce the
// same result, or a note says so. Each program runs --runs times (default 5)
// in each engine, the engines taking turns (ours, Lua, Python, ours, ...), and
// each engine's median time counts: the machine is shared and noisy, and
// taking turns spreads a busy spell over all three.
//
// Usage: bench_pascal [--runs N] [--ours-only] [PROGRAM...]
// --ours-only runs our engine once per program and skips the others (for
// profiling under callgrind or perf).
#include "host_api.h"
#include "syslib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

using namespace pascal;

// Counting allocator: every operator new of the process counts; the bench
// reads the count around our engine's timed part only.
namespace {
size_t g_nAllocations = 0;
}

void* operator new(size_t size) {
    ++g_nAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++g_nAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// How our engine runs a program: the script's Bench routine, or the host
// calling the script's Step(i, i and 1, total) nIterations times.
enum class TMode { Script, HostCalls };

struct TProgram {
    const char* sName; // programs/<name>.pas, .lua, .py
    const char* sTitle;
    const char* sScript; // the .pas file when it is not <name>.pas
    TMode Mode;
    double nIterations; // loop turns (or calls) of one run, for allocations per turn
};

const TProgram g_Programs[] = {
    {"fib", "fib(27), recursive", nullptr, TMode::Script, 635621}, // calls of Fib
    {"loop", "10^7 integer loop", nullptr, TMode::Script, 1e7},
    {"bitloop", "bit ops, untyped 5*10^6", nullptr, TMode::Script, 5e6},
    {"strings", "string building", nullptr, TMode::Script, 5e5},
    {"varray", "variant array 10^6", nullptr, TMode::Script, 2e6},
    {"globals", "varray, untyped globals", nullptr, TMode::Script, 2e6},
    {"elements", "elements, untyped globals", nullptr, TMode::Script, 1.2e6},
    // Untyped main-block variables (the script's globals) against Lua's and
    // Python's locals, their fastest variables.
    {"counters", "counters, untyped 2*10^7", nullptr, TMode::Script, 2e7},
    {"whileloop", "while loop, untyped 10^7", nullptr, TMode::Script, 1e7},
    {"nested", "nested fill+sum, globals", nullptr, TMode::Script, 2e6},
    {"lookup", "lookups, untyped globals", nullptr, TMode::Script, 2e6},
    {"calls", "script calls 10^6", nullptr, TMode::Script, 1e6},
    {"hostcalls", "host calls 10^6", "calls", TMode::HostCalls, 1e6},
};

constexpr double kTargetLua = 1.0;
constexpr double kTargetPython = 1.0;

// One engine's outcome on one program.
struct TOutcome {
    bool bOk = false;
    std::string sResult;
    double fSeconds = 0;
    double fAllocsPerTurn = 0;
    std::string sError;
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string ProgramPath(const char* name, const char* extension) {
    return std::string(BENCH_PASCAL_PROGRAMS) + "/" + name + "." + extension;
}

// The host's side of hostcalls: Step called as the simulator calls event routines.
Value HostCalls(TatPascalScripter& scripter, int64_t count) {
    Value total(int64_t(0));
    for (int64_t i = 1; i <= count; ++i) {
        Value args[3] = {Value(i), Value(i & 1), total};
        total = scripter.ExecuteSubroutine("Step", args);
    }
    return total;
}

TOutcome RunOurs(const TProgram& program) {
    TOutcome outcome;
    const char* script = program.sScript ? program.sScript : program.sName;
    std::ifstream file(ProgramPath(script, "pas"));
    if (!file) {
        outcome.sError = "cannot read " + ProgramPath(script, "pas");
        return outcome;
    }
    std::stringstream source;
    source << file.rdbuf();
    try {
        TatPascalScripter scripter;
        scripter.AddLibrary(TatSystemLibrary());
        scripter.SourceCode().SetText(source.str());
        scripter.Compile();
        size_t allocations = g_nAllocations;
        double start = CpuSeconds();
        Value result = program.Mode == TMode::Script
                           ? scripter.ExecuteSubroutine("Bench")
                           : HostCalls(scripter, int64_t(program.nIterations));
        outcome.fSeconds = CpuSeconds() - start;
        outcome.fAllocsPerTurn = double(g_nAllocations - allocations) / program.nIterations;
        outcome.sResult = result.AsUtf8();
        outcome.bOk = true;
    } catch (const std::exception& e) {
        outcome.sError = e.what();
    }
    return outcome;
}

// Runs "interpreter program" and reads the "result seconds" line it prints.
TOutcome RunExternal(const char* interpreter, const char* name, const char* extension) {
    TOutcome outcome;
    std::string command = std::string(interpreter) + " '" + ProgramPath(name, extension) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        outcome.sError = std::string("cannot start ") + interpreter;
        return outcome;
    }
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pclose(pipe);
    std::istringstream line(output);
    if (status == 0 && line >> outcome.sResult >> outcome.fSeconds) {
        outcome.bOk = true;
    } else {
        outcome.sError = std::string(interpreter) + " failed: " + output.substr(0, 200);
    }
    return outcome;
}

// The median of an engine's runs (their mean for an even count); the first
// failed run gives the outcome with its error.
TOutcome Median(std::vector<TOutcome> runs) {
    for (const TOutcome& o : runs)
        if (!o.bOk) return o;
    std::sort(runs.begin(), runs.end(),
              [](const TOutcome& x, const TOutcome& y) { return x.fSeconds < y.fSeconds; });
    TOutcome median = runs[runs.size() / 2];
    if (runs.size() % 2 == 0)
        median.fSeconds = (median.fSeconds + runs[runs.size() / 2 - 1].fSeconds) / 2;
    return median;
}

std::string Millis(const TOutcome& outcome) {
    if (!outcome.bOk) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", outcome.fSeconds * 1000);
    return text;
}

// Our time over the other's; (!) when it misses: above target, or not below it when strict.
std::string Ratio(const TOutcome& ours, const TOutcome& other, double target, bool strict) {
    if (!ours.bOk || !other.bOk || other.fSeconds <= 0) return "n/a";
    double r = ours.fSeconds / other.fSeconds;
    bool miss = strict ? r >= target : r > target;
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx%s", r, miss ? " (!)" : "");
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool oursOnly = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--ours-only") {
            oursOnly = true;
        } else {
            names.push_back(arg);
        }
    }
    std::vector<const TProgram*> selected;
    for (const TProgram& program : g_Programs) {
        bool wanted = names.empty();
        for (const std::string& name : names)
            wanted |= name == program.sName;
        if (wanted) selected.push_back(&program);
    }
    if (selected.empty()) {
        std::fprintf(stderr, "usage: bench_pascal [--runs N] [--ours-only] [PROGRAM...]\n"
                             "programs:");
        for (const TProgram& program : g_Programs)
            std::fprintf(stderr, " %s", program.sName);
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (oursOnly) runs = 1;

    std::printf("Script engine against Lua 5.4 and Python 3: median of %d alternating run(s), "
                "times in ms\n\n",
                runs);
    std::printf("%-24s %14s %8s %8s %8s %10s %10s %11s\n", "program", "result", "ours", "lua5.4",
                "python3", "ours/lua", "ours/py", "allocs/turn");
    std::vector<std::string> notes;
    for (const TProgram* program : selected) {
        std::vector<TOutcome> oursRuns, luaRuns, pythonRuns;
        for (int run = 0; run < runs; ++run) {
            oursRuns.push_back(RunOurs(*program));
            if (oursOnly) continue;
            luaRuns.push_back(RunExternal("lua5.4", program->sName, "lua"));
            pythonRuns.push_back(RunExternal("python3", program->sName, "py"));
        }
        TOutcome ours = Median(oursRuns), lua, python;
        if (!oursOnly) {
            lua = Median(luaRuns);
            python = Median(pythonRuns);
        }
        const TOutcome* reference = lua.bOk ? &lua : python.bOk ? &python : &ours;
        char allocs[32] = "n/a";
        if (ours.bOk) std::snprintf(allocs, sizeof allocs, "%.2f", ours.fAllocsPerTurn);
        std::printf("%-24s %14s %8s %8s %8s %10s %10s %11s\n", program->sTitle,
                    reference->bOk ? reference->sResult.c_str() : "n/a", Millis(ours).c_str(),
                    Millis(lua).c_str(), Millis(python).c_str(),
                    Ratio(ours, lua, kTargetLua, false).c_str(),
                    Ratio(ours, python, kTargetPython, true).c_str(), allocs);
        for (const TOutcome* o : {&ours, &lua, &python}) {
            if (o->bOk && reference->bOk && o->sResult != reference->sResult)
                notes.push_back(std::string(program->sName) + ": results differ (" + o->sResult +
                                " against " + reference->sResult + ")");
        }
        if (!ours.bOk)
            notes.push_back(std::string(program->sName) +
                            ": our engine cannot run it: " + ours.sError);
        if (oursOnly) continue;
        if (!lua.bOk) notes.push_back(std::string(program->sName) + ": " + lua.sError);
        if (!python.bOk) notes.push_back(std::string(program->sName) + ": " + python.sError);
    }
    std::printf("\nTarget: ours/lua at most %.1fx and ours/py below %.0fx on each program; (!) "
                "marks a miss.\n"
                "hostcalls: the host's ExecuteSubroutine against Lua's pcall and a guarded "
                "Python call.\n",
                kTargetLua, kTargetPython);
    for (const auto& note : notes)
        std::printf("note: %s\n", note.c_str());
    return 0;
}
