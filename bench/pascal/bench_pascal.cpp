// bench_pascal: times the script engine on four programs and runs the same
// programs in Lua 5.4 and Python 3 in the same run, printing each time and our
// ratio to Lua (target: at most 3x on each program).
//
// Each Lua and Python program times its own work and prints "result seconds",
// so interpreter start-up is not counted; ours is timed around the call of the
// script's Bench routine, after compiling. Every engine must produce the same
// result, or the row says so. Usage: bench_pascal [PROGRAM...]
#include "host_api.h"
#include "syslib.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace pascal;

namespace {

struct TProgram {
    const char* sName;
    const char* sTitle;
};

const TProgram g_Programs[] = {
    {"fib", "fib(27), recursive"},
    {"loop", "10^7 integer loop"},
    {"strings", "string building"},
    {"varray", "variant array 10^6"},
};

constexpr double kTargetRatio = 3.0;

// One engine's outcome on one program.
struct TOutcome {
    bool bOk = false;
    std::string sResult;
    double fSeconds = 0;
    std::string sError;
};

std::string ProgramPath(const char* name, const char* extension) {
    return std::string(BENCH_PASCAL_PROGRAMS) + "/" + name + "." + extension;
}

TOutcome RunOurs(const char* name) {
    TOutcome outcome;
    std::ifstream file(ProgramPath(name, "pas"));
    if (!file) {
        outcome.sError = "cannot read " + ProgramPath(name, "pas");
        return outcome;
    }
    std::stringstream source;
    source << file.rdbuf();
    try {
        TatPascalScripter scripter;
        scripter.AddLibrary(TatSystemLibrary());
        scripter.SourceCode().SetText(source.str());
        scripter.Compile();
        auto start = std::chrono::steady_clock::now();
        Value result = scripter.ExecuteSubroutine("Bench");
        outcome.fSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

std::string Millis(const TOutcome& outcome) {
    if (!outcome.bOk) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", outcome.fSeconds * 1000);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<const TProgram*> selected;
    for (const TProgram& program : g_Programs) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted |= std::string(argv[i]) == program.sName;
        if (wanted) selected.push_back(&program);
    }
    if (selected.empty()) {
        std::fprintf(stderr, "usage: bench_pascal [fib|loop|strings|varray...]\n");
        return 2;
    }

    std::printf("Script engine against Lua 5.4 and Python 3: one run each, times in ms\n\n");
    std::printf("%-22s %14s %10s %10s %10s %10s\n", "program", "result", "ours", "lua5.4",
                "python3", "ours/lua");
    std::vector<std::string> notes;
    for (const TProgram* program : selected) {
        TOutcome ours = RunOurs(program->sName);
        TOutcome lua = RunExternal("lua5.4", program->sName, "lua");
        TOutcome python = RunExternal("python3", program->sName, "py");
        std::string ratio = "n/a";
        if (ours.bOk && lua.bOk && lua.fSeconds > 0) {
            double r = ours.fSeconds / lua.fSeconds;
            char text[32];
            std::snprintf(text, sizeof text, "%.2fx%s", r, r > kTargetRatio ? " (!)" : "");
            ratio = text;
        }
        const TOutcome* reference = lua.bOk ? &lua : python.bOk ? &python : &ours;
        std::printf("%-22s %14s %10s %10s %10s %10s\n", program->sTitle,
                    reference->bOk ? reference->sResult.c_str() : "n/a", Millis(ours).c_str(),
                    Millis(lua).c_str(), Millis(python).c_str(), ratio.c_str());
        for (const TOutcome* o : {&ours, &lua, &python}) {
            if (o->bOk && reference->bOk && o->sResult != reference->sResult)
                notes.push_back(std::string(program->sName) + ": results differ (" + o->sResult +
                                " against " + reference->sResult + ")");
        }
        if (!ours.bOk)
            notes.push_back(std::string(program->sName) +
                            ": our engine cannot run it yet: " + ours.sError);
        if (!lua.bOk) notes.push_back(std::string(program->sName) + ": " + lua.sError);
        if (!python.bOk) notes.push_back(std::string(program->sName) + ": " + python.sError);
    }
    std::printf("\nTarget: ours/lua at most %.0fx on each program; (!) marks a miss.\n",
                kTargetRatio);
    for (const auto& note : notes)
        std::printf("note: %s\n", note.c_str());
    return 0;
}
