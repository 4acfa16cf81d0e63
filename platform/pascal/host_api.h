// The host's view of the Pascal-dialect script engine.
//
// A host creates one `TatPascalScripter` per script, registers what scripts may
// call (`AddLibrary`, `DefineMethod`, `DefineProp`, `DefineConst`), fills
// `SourceCode`, calls `Compile`, then runs routines with `ExecuteSubroutine`.
// Every failure is a `ScriptError` (value.h) whose `what()` is readable text:
// compile errors read "[Error] (line:col): message"; run-time errors read
// "[Error] (line:col): message, in routine Name".
//
// Threads: one routine at a time per instance (the host guarantees it);
// `Halt`, `Running` and `HaltRequested` may be called from any thread. Separate
// instances share nothing and may run on different threads at once.
//
// Host routines receive a `TatVirtualMachine`, the call context: arguments
// already evaluated (by value), indexes of an indexed property, and a slot for
// the result. Arguments a routine declares as `var` (DefineMethod's varArgs)
// are the caller's variables: the routine reads them like the others and
// writes them with `SetInputArg`. A host routine reports failure by throwing
// (any std::exception); the script sees it as a run-time error it can catch
// with try..except.
#pragma once

#include "value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pascal {

class TatCustomScripter;
namespace detail {
struct ScripterImpl;
}

// Declared result type of a host routine. tkNone makes a procedure (a call in
// an expression is a compile error); the others make a function whose result
// is converted to that type (tkVariant: taken as it is; empty when the host
// routine returns nothing).
enum TatDataType { tkNone, tkVariant, tkInteger, tkFloat, tkString, tkBoolean, tkDateTime };

// Pass as argCount to DefineMethod for a routine taking any number of arguments.
constexpr int kVariadicArgs = -1;

// The call context of a host routine or host property accessor.
class TatVirtualMachine {
public:
    TatVirtualMachine(TatCustomScripter& scripter, std::string_view routine,
                      std::span<const Value> args, std::span<const Value> indexes) noexcept
        : m_scripter(scripter), m_routine(routine), m_args(args), m_indexes(indexes) {}

    // Arguments as the script passed them; for a property setter, argument 0 is
    // the value being assigned. Index i is 0-based; a bad index throws.
    // Optional arguments the script left out are not counted.
    int InputArgCount() const { return static_cast<int>(m_args.size()); }
    const Value& GetInputArg(int i) const;
    int64_t GetInputArgAsInteger(int i) const { return GetInputArg(i).AsInteger(); }
    double GetInputArgAsFloat(int i) const { return GetInputArg(i).AsDouble(); }
    bool GetInputArgAsBoolean(int i) const { return GetInputArg(i).AsBoolean(); }
    std::string GetInputArgAsString(int i) const { return GetInputArg(i).AsUtf8(); } // UTF-8
    std::u16string GetInputArgAsWideString(int i) const { return GetInputArg(i).AsString(); }
    // Writes v to the caller's variable behind a `var` argument (see
    // DefineMethod); an argument passed by value gives a ScriptError.
    void SetInputArg(int i, Value v) const;

    // Indexes of an indexed property access (`c_DataDI[5]` has one: 5).
    int ArrayIndexCount() const { return static_cast<int>(m_indexes.size()); }
    const Value& GetArrayIndex(int i) const;

    // The routine's result, or a property getter's value.
    void ReturnOutputArg(Value v) { m_result = std::move(v); }
    const Value& OutputArg() const { return m_result; }

    TatCustomScripter& Scripter() const { return m_scripter; }
    std::string_view RoutineName() const { return m_routine; } // as the host defined it

private:
    TatCustomScripter& m_scripter;
    std::string_view m_routine;
    std::span<const Value> m_args;
    std::span<const Value> m_indexes;
    Value m_result;
};

using TatHostProc = std::function<void(TatVirtualMachine&)>;

// A set of routines that registers itself into a scripter (the standard
// library `TatSystemLibrary` is one). Init is called by AddLibrary; it calls
// DefineMethod / DefineProp / DefineConst on the scripter. It must be
// repeatable: registering again replaces the same names.
class TatScripterLibrary {
public:
    virtual ~TatScripterLibrary() = default;
    virtual std::string LibraryName() const = 0;
    virtual void Init(TatCustomScripter& scripter) const = 0;
};

// The script text as a list of lines (UTF-8). Every change drops the compiled
// script; a change while a routine runs is refused with a ScriptError and
// leaves the text as it was.
class TatSourceCode {
public:
    explicit TatSourceCode(TatCustomScripter& owner) : m_owner(owner) {}
    void Clear();
    void Add(std::string line);
    void SetText(std::string_view text); // splits at CR LF, LF or CR
    std::string Text() const;            // lines joined with LF
    int Count() const { return static_cast<int>(m_lines.size()); }
    const std::string& operator[](int i) const { return m_lines.at(static_cast<size_t>(i)); }

private:
    void beforeChange();
    TatCustomScripter& m_owner;
    std::vector<std::string> m_lines;
};

class TatCustomScripter {
public:
    TatCustomScripter();
    virtual ~TatCustomScripter();
    TatCustomScripter(const TatCustomScripter&) = delete;
    TatCustomScripter& operator=(const TatCustomScripter&) = delete;

    TatSourceCode& SourceCode() { return m_source; }
    const TatSourceCode& SourceCode() const { return m_source; }

    // Registration. Names are case-insensitive; defining a name again replaces
    // it in place (a compiled script then calls the new routine). Refused with
    // a ScriptError while a routine runs. argCount counts all parameters, the
    // last optionalArgCount of which a script may leave out.
    void AddLibrary(const TatScripterLibrary& library);
    void DefineMethod(const std::string& name, int argCount, int optionalArgCount,
                      TatDataType resultType, TatHostProc proc);
    // The same, with `var` arguments: varArgs lists their 0-based positions. A
    // script must pass a variable there ("Variable required" otherwise) and the
    // routine may write it with SetInputArg. Scripts compiled before a
    // definition changes its var arguments must be compiled again.
    void DefineMethod(const std::string& name, int argCount, int optionalArgCount,
                      TatDataType resultType, TatHostProc proc, const std::vector<int>& varArgs);
    // An (indexed) property: `Name[i, j]` reads through getter and
    // `Name[i, j] := v` writes through setter (the value is argument 0).
    // indexCount 0 makes a plain property. A null getter or setter makes the
    // property write-only or read-only (a compile error otherwise).
    void DefineProp(const std::string& name, int indexCount, TatHostProc getter,
                    TatHostProc setter);
    // A named constant scripts may read (varInteger, clBlack, ...).
    void DefineConst(const std::string& name, Value value);

    // Whether scripts may declare `external` routines of shared libraries.
    void SetAllowDLLCalls(bool allow) { m_bAllowDLLCalls = allow; }
    bool AllowDLLCalls() const { return m_bAllowDLLCalls; }

    // Compiles SourceCode; throws ScriptError "[Error] (line:col): ..." and
    // leaves Compiled() false on failure. Global variables are (re)initialised
    // here; the main block does not run.
    void Compile();
    bool Compiled() const;
    // Drops the compiled script (the source and definitions stay).
    void Clear();

    // Runs a routine of the compiled script by name (case-insensitive) and
    // gives its result: empty for a procedure. Arguments are passed by value;
    // a missing trailing argument takes its declared default. Throws
    // ScriptError for an unknown routine ("Routine 'X' not found"), a wrong
    // argument count, or a run-time error. When halted, returns empty.
    Value ExecuteSubroutine(const std::string& name);
    Value ExecuteSubroutine(const std::string& name, std::span<const Value> args);
    Value ExecuteSubroutine(const std::string& name, std::initializer_list<Value> args) {
        return ExecuteSubroutine(name, std::span<const Value>(args.begin(), args.size()));
    }
    // Runs the main block (`begin ... end.`), if the script has one.
    void Execute();
    bool HasRoutine(const std::string& name) const;
    // How many arguments the routine of that name takes: at least `required`,
    // at most `total`. False when the compiled script has no such routine.
    bool RoutineArgCount(const std::string& name, int& required, int& total) const;

    // Running() is true while a routine or the main block executes.
    bool Running() const { return m_bRunning.load(std::memory_order_acquire); }
    // Asks the running routine to stop; safe from any thread. The VM checks at
    // least every 256 backward jumps and calls (a few microseconds of a tight
    // loop) and at the first one after each call of a host routine, so loops
    // stop promptly; a host routine that waits long (Sleep) should poll
    // HaltRequested(). No effect when idle.
    void Halt();
    bool HaltRequested() const { return m_bHalt.load(std::memory_order_relaxed); }

    // Limits against runaway scripts. Call depth: nested script calls before
    // "Stack overflow" (default 5000). Step limit: backward jumps plus calls
    // per run before "Step limit exceeded" (0, the default, means none).
    void SetMaxCallDepth(int depth) { m_nMaxCallDepth = depth; }
    int MaxCallDepth() const { return m_nMaxCallDepth; }
    void SetStepLimit(uint64_t steps) { m_nStepLimit = steps; }
    uint64_t StepLimit() const { return m_nStepLimit; }

    // Where library routines that show or log text (ShowMessage) send it; when
    // unset they write to standard error.
    std::function<void(const std::string&)> OnLog;
    // Per-instance random source for Random/Randomize (no shared state).
    std::mt19937_64& RandomGenerator() { return m_random; }

    // Internal: definitions and program, shared with the compiler and VM.
    detail::ScripterImpl& Impl() { return *m_impl; }

private:
    friend class TatSourceCode;
    friend struct detail::ScripterImpl;
    Value run(int routineIndex, std::span<const Value> args);
    int findRoutine(const std::string& name) const;

    TatSourceCode m_source{*this};
    std::unique_ptr<detail::ScripterImpl> m_impl;
    bool m_bAllowDLLCalls = false;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bHalt{false};
    int m_nMaxCallDepth = 5000;
    uint64_t m_nStepLimit = 0;
    std::mt19937_64 m_random;
};

// The Pascal-dialect scripter the host creates.
class TatPascalScripter : public TatCustomScripter {
public:
    TatPascalScripter() = default;
};

} // namespace pascal
