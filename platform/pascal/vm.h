// Running compiled routines (see bytecode.h for the instruction set).
//
// One Machine per scripter, reused across runs: a value stack allocated once
// (zeroed memory is a stack of empty values, touched only as deep as scripts
// go), the frames, the installed exception handlers and the exceptions being
// handled. Script calls never recurse on the C++ stack, so the call depth is
// bounded only by MaxCallDepth and the value stack, both reported as
// "Stack overflow". Halt and the step limit are checked on every backward
// jump and call; neither can be caught by a script's try..except.
#pragma once

#include "bytecode.h"
#include "definitions.h"

#include <atomic>
#include <memory>
#include <span>
#include <vector>

namespace pascal::detail {

struct Frame {
    const Routine* routine;
    const Instr* ret; // where the caller continues
    Value* bp;        // first slot of this frame
    int link;         // frame index of the lexically enclosing routine, -1 at top level
};

struct Handler {
    size_t frame; // frame index that installed it
    Value* sp;    // stack height to restore
    const Instr* target;
    size_t exceptDepth; // exceptions being handled when it was installed
};

// What a run needs from its scripter.
struct RunContext {
    TatCustomScripter& owner;
    ScripterImpl& impl;
    const Program& program;
    const std::atomic<bool>& halt;
    uint64_t stepLimit; // 0: none
    int maxCallDepth;
};

class Machine {
public:
    Machine() = default;
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a routine with its arguments (missing trailing ones take their
    // defaults). Gives its result; empty when halted.
    Value Run(const RunContext& ctx, int routine, std::span<const Value> args);

    // Forgets bound external routines (a new compile).
    void Reset(size_t externalCount);

private:
    Value execute(const RunContext& ctx);
    void ensureStack();
    void clearFrom(Value* from);

    Value* m_stack = nullptr;
    Value* m_stackEnd = nullptr;
    Value* m_sp = nullptr;
    std::vector<Frame> m_frames;
    std::vector<Handler> m_handlers;
    std::vector<ScriptError> m_exceptions;
    std::vector<ExternalCall> m_externals;
    std::vector<Value> m_entryCells; // variables behind var parameters of the host's call
};

} // namespace pascal::detail
