// The compiled form of a script: routines of stack-machine instructions.
//
// Design: a compact stack bytecode over `Value` slots. Every variable is
// resolved by the compiler to a slot — a local of the running frame (params
// first, then the result, declared locals and compiler temporaries), a global,
// or a local of a lexically enclosing routine reached through static links —
// so nothing is looked up by name while a script runs. The hot paths
// (locals, integer arithmetic, comparisons, jumps, for loops, calls) are
// single instructions with an inline integer fast path; a few fused
// instructions (IncLocal, ForNextLocal, AppendLocal) exist because loops of
// event scripts and benchmarks are made of exactly those.
//
// Every instruction keeps the source position it was compiled from, so a
// run-time error names its line and column.
#pragma once

#include "diagnostic.h"
#include "external_decl.h"
#include "value.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pascal {

// X(name, stack effect, comment). Effect kVar: computed from the operands
// (see StackEffect in compiler.cpp).
#define PASCAL_OPCODES(X)                                                                          \
    X(PushConst, 1, "push constants[a]")                                                           \
    X(PushInt, 1, "push the integer a")                                                            \
    X(PushEmpty, 1, "push an empty value")                                                         \
    X(Pop, -1, "drop the top value")                                                               \
    X(LoadLocal, 1, "push locals[a]")                                                              \
    X(StoreLocal, -1, "pop into locals[a]")                                                        \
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
    X(AddImm, 0, "add the integer a to the top value (fused PushInt; Add)")                        \
    X(Add, -1, "pop b, a; push a + b")                                                             \
    X(Sub, -1, "pop b, a; push a - b")                                                             \
    X(Mul, -1, "pop b, a; push a * b")                                                             \
    X(Divide, -1, "pop b, a; push a / b (a double)")                                               \
    X(IntDiv, -1, "pop b, a; push a div b")                                                        \
    X(Mod, -1, "pop b, a; push a mod b")                                                           \
    X(And, -1, "pop b, a; push a and b")                                                           \
    X(Or, -1, "pop b, a; push a or b")                                                             \
    X(Xor, -1, "pop b, a; push a xor b")                                                           \
    X(Shl, -1, "pop b, a; push a shl b")                                                           \
    X(Shr, -1, "pop b, a; push a shr b")                                                           \
    X(Neg, 0, "negate the top value")                                                              \
    X(Not, 0, "not of the top value")                                                              \
    X(Eq, -1, "pop b, a; push a = b")                                                              \
    X(Ne, -1, "pop b, a; push a <> b")                                                             \
    X(Lt, -1, "pop b, a; push a < b")                                                              \
    X(Le, -1, "pop b, a; push a <= b")                                                             \
    X(Gt, -1, "pop b, a; push a > b")                                                              \
    X(Ge, -1, "pop b, a; push a >= b")                                                             \
    X(InArray, -1, "pop b, a; push whether a equals an element of the array b")                    \
    X(Jump, 0, "go to a (a backward jump checks Halt and the step limit)")                         \
    X(JumpIfFalse, -1, "pop; go to a when false")                                                  \
    X(JumpIfTrue, -1, "pop; go to a when true")                                                    \
    X(JumpEq, -2, "pop b, a; go to target a when (a = b) equals c (fused compare and jump)")       \
    X(JumpNe, -2, "pop b, a; go to a when (a <> b) equals c")                                      \
    X(JumpLt, -2, "pop b, a; go to a when (a < b) equals c")                                       \
    X(JumpLe, -2, "pop b, a; go to a when (a <= b) equals c")                                      \
    X(JumpGt, -2, "pop b, a; go to a when (a > b) equals c")                                       \
    X(JumpGe, -2, "pop b, a; go to a when (a >= b) equals c")                                      \
    X(AndThen, 0, "top is Boolean False: go to a keeping it (short-circuit and)")                  \
    X(OrElse, 0, "top is Boolean True: go to a keeping it (short-circuit or)")                     \
    X(ForTestLocal, 0, "for-to: go to c unless locals[a] <= locals[b]")                            \
    X(ForTestDownLocal, 0, "for-downto: go to c unless locals[a] >= locals[b]")                    \
    X(ForNextLocal, 0, "for-to: inc locals[a]; go to c (backward) while locals[a] <= locals[b]")   \
    X(ForNextDownLocal, 0, "for-downto: dec locals[a]; go to c while locals[a] >= locals[b]")      \
    X(IncLocal, 0, "locals[a] := locals[a] + b")                                                   \
    X(AppendLocal, -1, "pop v; locals[a] := locals[a] + v, appending in place to a text")          \
    X(AppendGlobal, -1, "pop v; globals[a] := globals[a] + v, appending in place to a text")       \
    X(Call, kVar, "call routines[a] with b arguments; push its result")                            \
    X(CallHost, kVar, "call host method a with b arguments; push its result")                      \
    X(CallExternal, kVar, "call external routine a with b arguments; push its result")             \
    X(Return, 0, "leave the routine with its result slot's value")                                 \
    X(GetIndex, kVar, "pop b indexes and a base; push base[indexes]")                              \
    X(LoadIndexLocal, 0, "pop an index; push locals[a][index]")                                    \
    X(SetIndex, kVar, "pop a value, b indexes and a reference; ref^[indexes] := value")            \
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

enum class Op : uint8_t {
#define PASCAL_OP_ENUM(name, effect, comment) name,
    PASCAL_OPCODES(PASCAL_OP_ENUM)
#undef PASCAL_OP_ENUM
};

const char* OpName(Op op);

struct Instr {
    Op op;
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
    int resultSlot = -1;         // functions: the slot of Result
    int localCount = 0;          // all slots of a frame
    int maxStack = 0;            // deepest expression stack above the locals
    bool isFunction = false;
    std::vector<Instr> code;
    std::vector<SourcePos> positions; // one per instruction
};

struct Program {
    std::vector<Routine> routines;
    std::vector<Value> constants;
    std::vector<ExternalDecl> externals;
    int globalCount = 0;
    int mainRoutine = -1;                          // -1: the script has no main block
    int initRoutine = -1;                          // sets globals to their initial values
    std::unordered_map<std::string, int> topLevel; // folded name -> routine index
};

} // namespace pascal
