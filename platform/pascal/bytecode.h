// The compiled form of a script: routines of stack-machine instructions.
//
// Design: a compact stack bytecode over `Value` slots. Every variable is
// resolved by the compiler to a slot — a local of the running frame (params
// first, then the result, declared locals and compiler temporaries), a global,
// or a local of a lexically enclosing routine reached through static links —
// so nothing is looked up by name while a script runs.
//
// Operands are folded into instructions where scripts spend their time: each
// binary operator has, besides its plain form on the two top values, forms
// that read a variable or an integer constant straight from the instruction
// (`ModLI i, 7` pushes locals[i] mod 7 in one dispatch; `ModVI i, 7` the same
// for an i that may be a global), and so have the compare-and-jump
// instructions; a few statement shapes (x := y op z, x := x op e, loop steps,
// x := constant) are single instructions too, on locals and globals alike.
// The compiler's peephole step (Compiler::fuse) builds them from the plain
// forms as it emits, so the rest of the compiler only ever emits plain
// instructions; the exceptions are a variable or an integer on the left of
// an operand that calls nothing, x := x op e among them (the R forms: the
// compiler sees the expression's shape and computes the operand first), and
// an element read or write on an array held in a variable: the compiler
// names that variable (and the index's, when the index is one) in the
// instruction itself, so the array is never pushed, copied or
// reference-counted on the way. Every form gives exactly what the value
// operators of value.h give; the VM only adds an integer fast path, guarded
// by the operands' kinds at each execution (an untyped variable is fast while
// it holds integers and takes the general way as soon as it holds anything
// else), that never leaves the value's inline form.
//
// Every instruction keeps the source position it was compiled from (for a
// combined instruction, that of the part that may fail), so a run-time error
// names its line and column.
#pragma once

#include "diagnostic.h"
#include "external_decl.h"
#include "value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pascal {

// The binary operators: Y(X, name, text) for each, text as comments show it.
// Arithmetic and logic first, then the comparisons (which also fuse with jumps).
#define PASCAL_ARITHMETIC_OPERATORS(Y, X)                                                          \
    Y(X, Add, "+")                                                                                 \
    Y(X, Sub, "-")                                                                                 \
    Y(X, Mul, "*")                                                                                 \
    Y(X, Divide, "/")                                                                              \
    Y(X, IntDiv, "div")                                                                            \
    Y(X, Mod, "mod")                                                                               \
    Y(X, And, "and")                                                                               \
    Y(X, Or, "or")                                                                                 \
    Y(X, Xor, "xor")                                                                               \
    Y(X, Shl, "shl")                                                                               \
    Y(X, Shr, "shr")
#define PASCAL_COMPARISONS(Y, X)                                                                   \
    Y(X, Eq, "=")                                                                                  \
    Y(X, Ne, "<>")                                                                                 \
    Y(X, Lt, "<")                                                                                  \
    Y(X, Le, "<=")                                                                                 \
    Y(X, Gt, ">")                                                                                  \
    Y(X, Ge, ">=")
#define PASCAL_BINARY_OPERATORS(Y, X) PASCAL_ARITHMETIC_OPERATORS(Y, X) PASCAL_COMPARISONS(Y, X)

// The forms of a binary operator: on the two top values; the top value with a
// local (L) or an integer constant (I) on the right; a local with a local or an
// integer constant, pushed (LL, LI) or stored into locals[c] (LLS, LIS: x := y
// op z in one instruction). The V forms are the same with variables: each "var"
// operand is a local or, when its bit of Instr::global says so, a global (the
// main block's variables, which event scripts keep their state in); the local
// forms stay apart because they skip that test. R forms have the variable (or
// the integer, RI) on the left of the top value, which the compiler computes
// first when it calls nothing; RS, IS and VS store the result of a form on the
// top value and pop it (RS with c = a is x := x op e); RL, RSL, ISL and VSL
// are the same on locals alone. `and` and `or` decide
// alone on a Boolean False or True on the left in every form (short-circuit).
// For `div` and `mod`, "the integer" on the right (I, LI, VI, LIS, VIS, IS) is
// an index into Program::divisors, which keeps the integer with its
// reciprocal (see UsesDivisor).
#define PASCAL_BINARY_FORMS(X, name, text)                                                         \
    X(name, -1, "pop b, a; push a " text " b")                                                     \
    X(name##L, 0, "top := top " text " locals[a]")                                                 \
    X(name##I, 0, "top := top " text " the integer a")                                             \
    X(name##LL, 1, "push locals[a] " text " locals[b]")                                            \
    X(name##LI, 1, "push locals[a] " text " the integer b")                                        \
    X(name##LLS, 0, "locals[c] := locals[a] " text " locals[b]")                                   \
    X(name##LIS, 0, "locals[c] := locals[a] " text " the integer b")                               \
    X(name##V, 0, "top := top " text " var a")                                                     \
    X(name##VV, 1, "push var a " text " var b")                                                    \
    X(name##VI, 1, "push var a " text " the integer b")                                            \
    X(name##VVS, 0, "var c := var a " text " var b")                                               \
    X(name##VIS, 0, "var c := var a " text " the integer b")                                       \
    X(name##R, 0, "top := var a " text " top")                                                     \
    X(name##RS, -1, "pop v; var c := var a " text " v")                                            \
    X(name##RI, 0, "top := the integer a " text " top")                                            \
    X(name##IS, -1, "pop v; var c := v " text " the integer a")                                    \
    X(name##VS, -1, "pop v; var c := v " text " var a")                                            \
    X(name##RL, 0, "top := locals[a] " text " top")                                                \
    X(name##RSL, -1, "pop v; locals[c] := locals[a] " text " v")                                   \
    X(name##ISL, -1, "pop v; locals[c] := v " text " the integer a")                               \
    X(name##VSL, -1, "pop v; locals[c] := v " text " locals[a]")

// The forms of a compare-and-jump: go to a when the comparison's truth equals
// `sense`; operands as in the binary forms, from b and c.
#define PASCAL_JUMP_FORMS(X, name, text)                                                           \
    X(Jump##name, -2, "pop y, x; go to a when (x " text " y) = sense")                             \
    X(Jump##name##L, -1, "pop x; go to a when (x " text " locals[b]) = sense")                     \
    X(Jump##name##I, -1, "pop x; go to a when (x " text " the integer b) = sense")                 \
    X(Jump##name##LL, 0, "go to a when (locals[b] " text " locals[c]) = sense")                    \
    X(Jump##name##LI, 0, "go to a when (locals[b] " text " the integer c) = sense")                \
    X(Jump##name##V, -1, "pop x; go to a when (x " text " var b) = sense")                         \
    X(Jump##name##VV, 0, "go to a when (var b " text " var c) = sense")                            \
    X(Jump##name##VI, 0, "go to a when (var b " text " the integer c) = sense")                    \
    X(Jump##name##R, -1, "pop y; go to a when (var b " text " y) = sense")

// X(name, stack effect, comment). Effect kVar: computed from the operands
// (see StackEffect in compiler.cpp).
#define PASCAL_OPCODES(X)                                                                          \
    X(PushConst, 1, "push constants[a]")                                                           \
    X(PushInt, 1, "push the integer a")                                                            \
    X(PushEmpty, 1, "push an empty value")                                                         \
    X(Pop, -1, "drop the top value")                                                               \
    X(LoadLocal, 1, "push locals[a]")                                                              \
    X(StoreLocal, -1, "pop into locals[a]")                                                        \
    X(StoreInt, 0, "var a := the integer b (fused PushInt; StoreLocal or StoreGlobal)")            \
    X(Move, 0, "var a := var b (fused LoadLocal or LoadGlobal; StoreLocal or StoreGlobal)")        \
    X(LoadGlobal, 1, "push globals[a]")                                                            \
    X(StoreGlobal, -1, "pop into globals[a]")                                                      \
    X(LoadRef, 1, "push the variable locals[a] refers to (a var parameter)")                       \
    X(StoreRef, -1, "pop into the variable locals[a] refers to")                                   \
    X(LoadOuter, 1, "push local b of the frame a static links up (dereferencing a var parameter)") \
    X(StoreOuter, -1, "pop into local b of the frame a static links up")                           \
    X(RefLocal, 1, "push a reference to locals[a] (or the reference it holds)")                    \
    X(RefGlobal, 1, "push a reference to globals[a]")                                              \
    X(RefOuter, 1, "push a reference to local b of the frame a static links up")                   \
    X(Coerce, 0, "convert the top value to type a (ScalarType)")                                   \
    X(CoerceLocal, 0, "convert locals[a] to type b (a typed parameter on entry)")                  \
    PASCAL_BINARY_OPERATORS(PASCAL_BINARY_FORMS, X)                                                \
    X(Neg, 0, "negate the top value")                                                              \
    X(Not, 0, "not of the top value")                                                              \
    X(InArray, -1, "pop b, a; push whether a equals an element of the array b")                    \
    X(Jump, 0, "go to a (a backward jump checks Halt and the step limit)")                         \
    X(JumpIfFalse, -1, "pop; go to a when false")                                                  \
    X(JumpIfTrue, -1, "pop; go to a when true")                                                    \
    PASCAL_COMPARISONS(PASCAL_JUMP_FORMS, X)                                                       \
    X(AndThen, 0, "top is Boolean False: go to a keeping it (short-circuit and)")                  \
    X(OrElse, 0, "top is Boolean True: go to a keeping it (short-circuit or)")                     \
    X(ForTest, 0, "for-to: go to c unless var a <= locals[b]")                                     \
    X(ForTestDown, 0, "for-downto: go to c unless var a >= locals[b]")                             \
    X(ForNext, 0, "for-to: inc var a; go to c (backward) while var a <= locals[b]")                \
    X(ForNextDown, 0, "for-downto: dec var a; go to c while var a >= locals[b]")                   \
    X(IncVar, 0, "var a := var a + b")                                                             \
    X(Call, kVar, "call routines[a] with b arguments; push its result")                            \
    X(CallHost, kVar, "call host method a with b arguments; push its result")                      \
    X(CallExternal, kVar, "call external routine a with b arguments; push its result")             \
    X(Return, 0, "leave the routine with its result slot's value")                                 \
    X(GetIndex, kVar, "pop b indexes and a base; push base[indexes]")                              \
    X(LoadIndex, 0, "pop an index; push var a[index]")                                             \
    X(LoadIndexVar, 1, "push var a[var b]")                                                        \
    X(StoreIndex, -2, "pop a value and an index; var a[index] := value")                           \
    X(StoreIndexVar, -1, "pop a value; var a[var b] := value")                                     \
    X(SetIndex, kVar, "pop a value, b indexes and a reference; ref^[indexes] := value")            \
    X(SetIndexPath, kVar,                                                                          \
      "pop a value, b indexes and a reference; ref^[i1][i2].. := value, constants[a] holding "     \
      "how many indexes each level takes")                                                         \
    X(GetProp, kVar, "pop b indexes; push host property a")                                        \
    X(SetProp, kVar, "pop a value and b indexes; write host property a")                           \
    X(NewArray, kVar, "pop b values; push a 0-based array of them")                                \
    X(Intrinsic, kVar, "pop b arguments; push intrinsic a (Intrinsic) of them")                    \
    X(TryEnter, 0, "install a handler at a (b: 0 except, 1 finally)")                              \
    X(TryLeave, 0, "remove the innermost handler")                                                 \
    X(Raise, -1, "pop a message and raise it")                                                     \
    X(Reraise, 0, "raise the exception being handled again")                                       \
    X(PushExceptMessage, 1, "push the message of the exception being handled")                     \
    X(ExceptDone, 0, "the exception being handled is finished with")

constexpr int kVar = 1000;

enum class Op : uint16_t {
#define PASCAL_OP_ENUM(name, effect, comment) name,
    PASCAL_OPCODES(PASCAL_OP_ENUM)
#undef PASCAL_OP_ENUM
};

const char* OpName(Op op);

// Bits of Instr::global.
constexpr uint8_t kGlobalA = 1, kGlobalB = 2, kGlobalC = 4;

struct Instr {
    Op op;
    uint8_t sense = 0;  // compare-and-jump forms: jump when the comparison gives this
    uint8_t global = 0; // "var a", "var b", "var c": kGlobalA, kGlobalB, kGlobalC set:
                        // globals[a], globals[b], globals[c], else locals
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

// Types a typed variable or parameter converts its values to.
enum class ScalarType : uint8_t { Variant, Integer, Double, String, Boolean, DateTime };

// Routines the VM computes itself (they need var parameters, bounds or speed).
// X(name, comment)
#define PASCAL_INTRINSICS(X)                                                                       \
    X(Length, "units of a text, elements of an array")                                             \
    X(High, "last index of an array, length of a text")                                            \
    X(Low, "first index of an array, 1 for a text")                                                \
    X(Ord, "code of a one-character text; an integer as it is; Boolean 0/1")                       \
    X(Chr, "the one-character text of a code")                                                     \
    X(SetLengthOf, "value resized: SetLength(v, n) compiles to v := SetLengthOf(v, n)")            \
    X(DeleteOf, "text with units removed: Delete(s, i, n) compiles to s := DeleteOf(s, i, n)")     \
    X(InsertOf, "text with a text inserted: Insert(t, s, i) compiles to s := InsertOf(t, s, i)")   \
    X(Assigned, "whether a value is neither empty nor null")                                       \
    X(MakeArray, "a variant array from pairs of bounds (static array variables)")

enum class Intrinsic : uint8_t {
#define PASCAL_INTRINSIC_ENUM(name, comment) name,
    PASCAL_INTRINSICS(PASCAL_INTRINSIC_ENUM)
#undef PASCAL_INTRINSIC_ENUM
};

struct Routine {
    std::string name;
    int level = 1;               // 1: top level (and the main block); nested routines deeper
    int paramCount = 0;          // slots 0 .. paramCount-1
    int requiredParams = 0;      // the rest have defaults
    std::vector<Value> defaults; // defaults of params requiredParams..paramCount-1
    std::vector<bool> byRef;     // per parameter
    bool hasVarParams = false;   // any of byRef
    int resultSlot = -1;         // functions: the slot of Result
    int localCount = 0;          // all slots of a frame
    int maxStack = 0;            // deepest expression stack above the locals
    bool isFunction = false;
    std::vector<Instr> code;
    std::vector<SourcePos> positions; // one per instruction
};

// Case-insensitive keys (ASCII letters fold), looked up without building a folded copy.
struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        size_t h = 14695981039346656037ull;
        for (char c : s)
            h = (h ^ FoldAscii(static_cast<unsigned char>(c))) * 1099511628211ull;
        return h;
    }
};
struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return SameIdent(a, b);
    }
};

// An integer divisor of `div` or `mod` written in the script, with the
// reciprocal that divides a dividend in 0..2^32-1 by two multiplications (an
// integer division costs several times more): m = 2^64 / k rounded up for k
// in 2..2^31-1, else 0 (none; the division is a plain one).
struct Divisor {
    int64_t k = 0;
    uint64_t m = 0;
};

// Whether an instruction's right-hand integer is an index into the divisors.
constexpr bool UsesDivisor(Op op) {
    switch (op) {
    case Op::IntDivI:
    case Op::IntDivLI:
    case Op::IntDivVI:
    case Op::IntDivLIS:
    case Op::IntDivVIS:
    case Op::IntDivIS:
    case Op::ModI:
    case Op::ModLI:
    case Op::ModVI:
    case Op::ModLIS:
    case Op::ModVIS:
    case Op::ModIS:
    case Op::IntDivISL:
    case Op::ModISL:
        return true;
    default:
        return false;
    }
}

struct Program {
    std::vector<Routine> routines;
    std::vector<Value> constants;
    std::vector<Divisor> divisors;
    std::vector<ExternalDecl> externals;
    int globalCount = 0;
    int mainRoutine = -1; // -1: the script has no main block
    int initRoutine = -1; // sets globals to their initial values
    std::unordered_map<std::string, int, FoldedHash, FoldedEqual> topLevel; // name -> routine
};

} // namespace pascal
