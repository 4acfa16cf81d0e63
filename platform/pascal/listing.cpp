// The listing of a compiled program (see listing.h).
#include "listing.h"

#include <cstdio>

namespace pascal {

namespace {

// Renders a compiled program as readable text. ListProgram walks the routines in index order and
// prints a header for each, then its instructions; for divisors, pushed constants and calls, a
// note after a semicolon shows what the operand's index refers to. constantText supplies the note
// for constants. The program is only read.
std::string constantText(const Value& v) {
    if (v.isString()) {
        std::string text(1, '\'');
        text += v.AsUtf8();
        text += '\'';
        return text;
    }
    if (v.isArray()) return "[array]";
    if (v.isNull()) return "Null";
    if (v.isEmpty()) return "Unassigned";
    return v.AsUtf8();
}

} // namespace

std::string ListProgram(const Program& program) {
    std::string out;
    char line[160];
    for (size_t r = 0; r < program.routines.size(); ++r) {
        const Routine& routine = program.routines[r];
        std::snprintf(line, sizeof line,
                      "routine %zu %s: level %d, %d params, result slot %d, %d slots, stack %d\n",
                      r, routine.name.c_str(), routine.level, routine.paramCount,
                      routine.resultSlot, routine.localCount, routine.maxStack);
        out += line;
        for (size_t i = 0; i < routine.code.size(); ++i) {
            const Instr& in = routine.code[i];
            // positions may be shorter than code; an instruction without an entry prints a default
            // position.
            SourcePos pos = i < routine.positions.size() ? routine.positions[i] : SourcePos{};
            std::snprintf(line, sizeof line, "  %4zu  %4d:%-3d %-18s %d %d %d%s%s%s%s", i, pos.line,
                          pos.col, OpName(in.op), in.a, in.b, in.c, in.sense ? " (when true)" : "",
                          in.global & kGlobalA ? " (a global)" : "",
                          in.global & kGlobalB ? " (b global)" : "",
                          in.global & kGlobalC ? " (c global)" : "");
            out += line;
            if (UsesDivisor(in.op)) {
                // The divisor index sits in operand a for these six opcodes and in b for the other
                // opcodes that use a divisor.
                int32_t at = in.op == Op::ModI || in.op == Op::IntDivI || in.op == Op::ModIS ||
                                     in.op == Op::IntDivIS || in.op == Op::ModISL ||
                                     in.op == Op::IntDivISL
                                 ? in.a
                                 : in.b;
                // The index is checked against the table size before use, so one out of range
                // drops the note and the line still prints.
                if (at >= 0 && static_cast<size_t>(at) < program.divisors.size())
                    out += "  ; divisor " + std::to_string(program.divisors[at].k);
            }
            if (in.op == Op::PushConst && in.a >= 0 &&
                static_cast<size_t>(in.a) < program.constants.size())
                out += "  ; " + constantText(program.constants[static_cast<size_t>(in.a)]);
            if (in.op == Op::Call && in.a >= 0 &&
                static_cast<size_t>(in.a) < program.routines.size())
                out += "  ; " + program.routines[static_cast<size_t>(in.a)].name;
            // The line was built without its newline so that the notes could be added to it.
            out += '\n';
        }
    }
    return out;
}

} // namespace pascal
