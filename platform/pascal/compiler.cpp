// Compiling: syntax tree to bytecode (see bytecode.h).
//
// Two steps per scope: declare (constants folded, variables given slots,
// routine signatures registered so calls may precede bodies), then emit.
// Names resolve in this order: the routine's own scope and its lexical
// parents, the script's globals and routines, the engine's intrinsics and
// built-in constants, then the host's definitions.
//
// try..finally is compiled by copying the finally statements onto every way
// out of the protected block (normal end, exit/break/continue, exception):
// the VM then needs no "pending jump" state. A routine's code size is bounded
// so pathological nesting gives an error instead of exhausting memory.
#include "compiler.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

namespace pascal {

namespace {

// Checked by emit before each instruction is added, so a routine holds at most 1,048,576. Each
// copy of a finally block counts towards it, and any index up to this bound fits the int32
// operands that hold jump targets.
constexpr size_t kMaxCode = 1u << 20; // instructions per routine
// allocTemp refuses once nextSlot reaches this, so slot numbers run from 0 to 59999. Parameters,
// the result, declared variables and temporaries all draw on the same range.
constexpr int kMaxSlots = 60000;      // locals and temporaries per routine
constexpr int kMaxGlobals = 1 << 20;

// `effect` is the net change in expression stack depth. For the opcodes whose change depends on an
// operand, stackEffect works it out itself and this number is not read.
struct OpInfo {
    const char* name;
    int effect;
};
// Indexed directly by the numeric value of an Op, so the entries must stand in the same order as
// the enumerators.
constexpr OpInfo kOpInfo[] = {
#define PASCAL_OP_INFO(name, effect, comment) {#name, effect},
    PASCAL_OPCODES(PASCAL_OP_INFO)
#undef PASCAL_OP_INFO
};

} // namespace

const char* OpName(Op op) {
    return kOpInfo[static_cast<size_t>(op)].name;
}

namespace {

// Net change in stack depth caused by one instruction. The depth that emit counts, and so the
// frame size given to the VM, rests on these numbers: a wrong one shows up as the unbalanced stack
// error in compileStmt, or as a frame of the wrong size.
int stackEffect(const Instr& in) {
    switch (in.op) {
    case Op::Call:
    case Op::CallHost:
    case Op::CallExternal:
    case Op::NewArray:
    case Op::Intrinsic:
    case Op::GetProp:
        // `b` values are taken off and one result is put on: a call with 3 arguments changes the
        // depth by 1 - 3 = -2, one with none by +1. A procedure counts as pushing a result too,
        // which is why compileCall pops after a call statement.
        return 1 - in.b;
    case Op::GetIndex:
        // The array and its `b` indexes go and the element comes: 1 - (b + 1) = -b.
        return -in.b;
    case Op::SetIndex:
    case Op::SetIndexPath:
        // Takes the reference, `b` indexes and the new value, and pushes nothing. For
        // SetIndexPath, `b` is the number of indexes over all levels together.
        return -(in.b + 2);
    case Op::SetProp:
        return -(in.b + 1);
    default:
        return kOpInfo[static_cast<size_t>(in.op)].effect;
    }
}

Instr instr(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0, uint8_t global = 0) {
    Instr in;
    in.op = op;
    in.a = a;
    in.b = b;
    in.c = c;
    in.global = global;
    return in;
}

// The forms of a binary operator follow its plain form in the opcode list.
constexpr int kFormL = 1, kFormI = 2, kFormLL = 3, kFormLI = 4, kFormLLS = 5, kFormLIS = 6,
              kFormV = 7, kFormVV = 8, kFormVI = 9, kFormVVS = 10, kFormVIS = 11, kFormR = 12,
              kFormRS = 13, kFormRI = 14, kFormIS = 15, kFormVS = 16, kFormRL = 17, kFormRSL = 18,
              kFormISL = 19, kFormVSL = 20;
// The plain form (0) and the 20 forms above. This is also the width of the opcode block that each
// binary operator owns, so a new form must be added to the opcode list, here and in kJumpForm
// together.
constexpr int kForms = 21;
// The compare-and-jump form of each comparison form (-1: none): the jump
// forms are plain, L, I, LL, LI, V, VV, VI, R.
constexpr int kJumpForm[kForms] = {0,  1, 2,  3,  4,  -1, -1, 5,  6,  7, -1,
                                   -1, 8, -1, -1, -1, -1, 8,  -1, -1, -1};
// The form of the R family for operands that are all locals (g: the global bits).
int rForm(int form, uint8_t g) {
    // With any global bit set, the form that reads the bits has to stay. The L variants assume
    // plain locals: rForm(kFormRS, 0) gives kFormRSL, while rForm(kFormRS, kGlobalA) gives kFormRS
    // back.
    if (g) return form;
    switch (form) {
    case kFormR:
        return kFormRL;
    case kFormRS:
        return kFormRSL;
    case kFormIS:
        return kFormISL;
    case kFormVS:
        return kFormVSL;
    default:
        return form;
    }
}

#define PASCAL_PLAIN_OP(X, name, text) Op::name,
constexpr Op kPlainBinary[] = {PASCAL_BINARY_OPERATORS(PASCAL_PLAIN_OP, _)};
#undef PASCAL_PLAIN_OP
// Pairs a comparison with its jump by pasting names, so a comparison called Lt needs an opcode
// called JumpLt.
#define PASCAL_COMPARE_JUMP(X, name, text) {Op::name, Op::Jump##name},
constexpr std::pair<Op, Op> kCompareJumps[] = {PASCAL_COMPARISONS(PASCAL_COMPARE_JUMP, _)};
#undef PASCAL_COMPARE_JUMP

// Matches the plain opcode alone. An instruction that is already a combined form is not found,
// which keeps fuse from treating it as a fresh operator.
bool isPlainBinary(Op op) {
    return std::find(std::begin(kPlainBinary), std::end(kPlainBinary), op) !=
           std::end(kPlainBinary);
}

// Plain arithmetic on the opcode number: binaryForm(Op::Add, kFormLL) is the opcode three places
// after Add. It holds only while the forms keep the order of the kForm constants.
Op binaryForm(Op plain, int form) {
    return static_cast<Op>(static_cast<int>(plain) + form);
}

// The plain operator and the form of one of a binary operator's forms.
bool binaryFormOf(Op op, Op& plain, int& form) {
    // An opcode belongs to the operator whose plain form lies 0 to 20 places before it. The blocks
    // must not overlap, because the first match is taken.
    for (Op p : kPlainBinary) {
        int f = static_cast<int>(op) - static_cast<int>(p);
        if (f >= 0 && f < kForms) {
            plain = p;
            form = f;
            return true;
        }
    }
    return false;
}

// The compare-and-jump of the same form as a comparison that pushes its truth.
bool compareJumpOf(Op compare, Op& jump) {
    for (const auto& [plain, plainJump] : kCompareJumps) {
        int form = static_cast<int>(compare) - static_cast<int>(plain);
        // The jump opcodes have fewer forms and their own numbering, so the form is translated: VV
        // is form 8 of a comparison and form 6 of its jump. R and RL share jump form 8. A
        // comparison form marked -1, such as RI or one that stores its result, keeps a separate
        // jump.
        if (form >= 0 && form < kForms && kJumpForm[form] >= 0) {
            jump = binaryForm(plainJump, kJumpForm[form]);
            return true;
        }
    }
    return false;
}

// The instruction of a binary operator's token (`and` and `or` have their own
// compiling, for their short-circuit).
bool binaryOpOf(Tok tok, Op& op) {
    struct Row {
        Tok tok;
        Op op;
    };
    static const Row kRows[] = {
        {Tok::Plus, Op::Add},     {Tok::Minus, Op::Sub},    {Tok::Star, Op::Mul},
        {Tok::Slash, Op::Divide}, {Tok::KwDiv, Op::IntDiv}, {Tok::KwMod, Op::Mod},
        {Tok::KwXor, Op::Xor},    {Tok::KwShl, Op::Shl},    {Tok::KwShr, Op::Shr},
        {Tok::Equal, Op::Eq},     {Tok::NotEqual, Op::Ne},  {Tok::Less, Op::Lt},
        {Tok::LessEqual, Op::Le}, {Tok::Greater, Op::Gt},   {Tok::GreaterEqual, Op::Ge},
        {Tok::KwIn, Op::InArray},
    };
    for (const Row& row : kRows) {
        if (row.tok == tok) {
            op = row.op;
            return true;
        }
    }
    // Reached for `and`, `or` and `..` among others; compileBinary relies on this answer to tell
    // them apart.
    return false;
}

// The type a binary operator's result is known to have from its operands'.
ScalarType binaryResultType(Op op, ScalarType lt, ScalarType rt) {
    // Variant stands for "not known while compiling". Any other answer must be certain, because
    // coerceTo leaves out the conversion when the type already matches the target.
    bool ints = lt == ScalarType::Integer && rt == ScalarType::Integer;
    bool nums = (lt == ScalarType::Integer || lt == ScalarType::Double) &&
                (rt == ScalarType::Integer || rt == ScalarType::Double);
    switch (op) {
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
    case Op::InArray:
        return ScalarType::Boolean;
    case Op::Divide:
        return ScalarType::Double;
    case Op::IntDiv:
    case Op::Mod:
    case Op::Shl:
    case Op::Shr:
        return ints ? ScalarType::Integer : ScalarType::Variant;
    case Op::Add:
        if (lt == ScalarType::String && rt == ScalarType::String) return ScalarType::String;
        [[fallthrough]];
    // Also covers Sub, Mul and Xor. Integer with Double gives Double; anything involving a
    // DateTime, a Boolean or an unknown type gives Variant, and is then converted at run time if
    // the target is typed.
    default:
        if (ints) return ScalarType::Integer;
        if (nums) return ScalarType::Double;
        return ScalarType::Variant;
    }
}

// A load or store of a variable the combined forms name themselves: a plain
// local (`bit` clear) or a global (`bit` set).
bool isVarLoad(const Instr& in) {
    // LoadRef and LoadOuter are left out on purpose: the combined forms can name a slot of the
    // current frame or a global, not a variable behind a reference or in an outer frame.
    return in.op == Op::LoadLocal || in.op == Op::LoadGlobal;
}
bool isVarStore(Op op) {
    return op == Op::StoreLocal || op == Op::StoreGlobal;
}
// Gives 0 for a local, so the results for several operands can simply be ORed, and a total of 0
// means that every operand is a local.
uint8_t globalBit(Op loadOrStore, uint8_t bit) {
    return loadOrStore == Op::LoadGlobal || loadOrStore == Op::StoreGlobal ? bit : 0;
}

// Type names as scripts write them -> the type their values convert to.
struct TypeRow {
    const char* name;
    ScalarType type;
};
// Widths are not kept: byte, word and uint64 all become Integer, so no range is enforced by the
// conversion. The character types become String.
constexpr TypeRow kTypeRows[] = {
    {"integer", ScalarType::Integer},      {"longint", ScalarType::Integer},
    {"int64", ScalarType::Integer},        {"cardinal", ScalarType::Integer},
    {"longword", ScalarType::Integer},     {"byte", ScalarType::Integer},
    {"word", ScalarType::Integer},         {"smallint", ScalarType::Integer},
    {"shortint", ScalarType::Integer},     {"uint64", ScalarType::Integer},
    {"dword", ScalarType::Integer},        {"nativeint", ScalarType::Integer},
    {"double", ScalarType::Double},        {"real", ScalarType::Double},
    {"extended", ScalarType::Double},      {"single", ScalarType::Double},
    {"currency", ScalarType::Double},      {"string", ScalarType::String},
    {"ansistring", ScalarType::String},    {"widestring", ScalarType::String},
    {"unicodestring", ScalarType::String}, {"char", ScalarType::String},
    {"widechar", ScalarType::String},      {"ansichar", ScalarType::String},
    {"shortstring", ScalarType::String},   {"boolean", ScalarType::Boolean},
    {"bytebool", ScalarType::Boolean},     {"wordbool", ScalarType::Boolean},
    {"longbool", ScalarType::Boolean},     {"tdatetime", ScalarType::DateTime},
    {"tdate", ScalarType::DateTime},       {"ttime", ScalarType::DateTime},
};

// An unlisted name, such as a class or "array", gives Variant. A variable of that type is then
// stored without conversion.
ScalarType scalarTypeOf(const std::string& name) {
    for (const TypeRow& row : kTypeRows)
        if (SameIdent(name, row.name)) return row.type;
    return ScalarType::Variant;
}

Value defaultOf(ScalarType t) {
    switch (t) {
    case ScalarType::Integer:
        return Value(int64_t(0));
    case ScalarType::Double:
        return Value(0.0);
    case ScalarType::String:
        return Value(u"");
    case ScalarType::Boolean:
        return Value(false);
    case ScalarType::DateTime:
        return Value::DateTime(0.0);
    default:
        return Value();
    }
}

// Built-in constants.
struct ConstRow {
    const char* name;
    // A function rather than a stored Value, so the table needs no Value built at start-up;
    // resolve calls it on each lookup.
    Value (*make)();
};
// Names are compared with the folded key by plain equality, so they must be written in lower case.
// Scopes are searched first, so a script may declare a name of its own that hides one of these.
const ConstRow kBuiltinConsts[] = {
    {"true", [] { return Value(true); }},
    {"false", [] { return Value(false); }},
    {"null", [] { return Value::Null(); }},
    {"nil", [] { return Value::Null(); }},
    {"unassigned", [] { return Value(); }},
    {"maxint", [] { return Value(int64_t(2147483647)); }},
    {"varempty", [] { return Value(int64_t(varEmpty)); }},
    {"varnull", [] { return Value(int64_t(varNull)); }},
    {"varsmallint", [] { return Value(int64_t(varSmallint)); }},
    {"varinteger", [] { return Value(int64_t(varInteger)); }},
    {"varsingle", [] { return Value(int64_t(varSingle)); }},
    {"vardouble", [] { return Value(int64_t(varDouble)); }},
    {"varcurrency", [] { return Value(int64_t(varCurrency)); }},
    {"vardate", [] { return Value(int64_t(varDate)); }},
    {"varolestr", [] { return Value(int64_t(varOleStr)); }},
    {"varboolean", [] { return Value(int64_t(varBoolean)); }},
    {"varvariant", [] { return Value(int64_t(varVariant)); }},
    {"varshortint", [] { return Value(int64_t(varShortInt)); }},
    {"varbyte", [] { return Value(int64_t(varByte)); }},
    {"varword", [] { return Value(int64_t(varWord)); }},
    {"varlongword", [] { return Value(int64_t(varLongWord)); }},
    {"varint64", [] { return Value(int64_t(varInt64)); }},
    {"varstring", [] { return Value(int64_t(varString)); }},
    {"varustring", [] { return Value(int64_t(varUString)); }},
    {"vararray", [] { return Value(int64_t(varArray)); }},
};

// Routines the compiler handles itself.
enum class Builtin {
    Inc,
    Dec,
    SetLength,
    Delete,
    Insert,
    Exit,
    Break,
    Continue,
    RaiseException,
    ExceptionMessage,
    Pure // Pure: an Intrinsic opcode (Length, Ord, ...)
};
struct BuiltinRow {
    const char* name;
    Builtin kind;
    // Emitted for Pure, SetLength, Delete and Insert. The Length in the other rows is a filler.
    Intrinsic intrinsic;
    // Both bounds are inclusive and are checked by compileBuiltin before it touches the arguments.
    int minArgs;
    int maxArgs;
};
constexpr BuiltinRow kBuiltins[] = {
    {"inc", Builtin::Inc, Intrinsic::Length, 1, 2},
    {"dec", Builtin::Dec, Intrinsic::Length, 1, 2},
    {"setlength", Builtin::SetLength, Intrinsic::SetLengthOf, 2, 2},
    {"delete", Builtin::Delete, Intrinsic::DeleteOf, 3, 3},
    {"insert", Builtin::Insert, Intrinsic::InsertOf, 3, 3},
    {"exit", Builtin::Exit, Intrinsic::Length, 0, 1},
    {"break", Builtin::Break, Intrinsic::Length, 0, 0},
    {"continue", Builtin::Continue, Intrinsic::Length, 0, 0},
    {"raiseexception", Builtin::RaiseException, Intrinsic::Length, 1, 2},
    {"exceptionmessage", Builtin::ExceptionMessage, Intrinsic::Length, 0, 0},
    {"length", Builtin::Pure, Intrinsic::Length, 1, 1},
    {"high", Builtin::Pure, Intrinsic::High, 1, 1},
    {"low", Builtin::Pure, Intrinsic::Low, 1, 1},
    {"ord", Builtin::Pure, Intrinsic::Ord, 1, 1},
    {"chr", Builtin::Pure, Intrinsic::Chr, 1, 1},
    {"assigned", Builtin::Pure, Intrinsic::Assigned, 1, 1},
};

const BuiltinRow* findBuiltin(const std::string& folded) {
    for (const BuiltinRow& row : kBuiltins)
        if (folded == row.name) return &row;
    return nullptr;
}

enum class SymKind { Local, Global, Const, Routine, External, ExceptVar };

struct Symbol {
    // Decides what `index` means and which instruction reaches it. An ExceptVar is a local slot
    // holding the message text; it can be read, but compileAssignTo refuses to write it.
    SymKind kind = SymKind::Local;
    int index = 0; // slot, global, routine or external index
    ScalarType type = ScalarType::Variant;
    // The slot holds a reference, so loads and stores go through LoadRef and StoreRef, and the
    // symbol's type stays Variant because the variable behind it is the caller's.
    bool byRef = false;
    bool isResult = false; // the function's own name: its result slot (index) / routine
    int routine = -1;      // for isResult: the routine to call
    Value value;           // Const
};

struct Scope {
    Scope* parent = nullptr;
    int level = 0; // 0: globals
    // Keyed by folded name. Resolved::sym points into this map: adding names leaves such pointers
    // valid, but erasing an entry, as compileTryExcept does, ends those to that entry.
    std::unordered_map<std::string, Symbol> names;
};

// A protected region the control flow may have to leave.
struct Region {
    // What leaving the region takes: Except and Finally have a handler installed that TryLeave
    // removes, Finally also has statements to run, and Handling means an exception is being dealt
    // with and ExceptDone must end it.
    enum Kind { Except, Finally, Handling } kind;
    // Points into the syntax tree and is set for Finally alone. The statements are compiled again
    // for each way out.
    const std::vector<StmtPtr>* finallyBody = nullptr;
};

struct LoopCtx {
    // How many regions were open when the loop began. Break and Continue leave the regions above
    // this depth and keep those around the loop.
    size_t regionDepth;
    // Indexes of Jump instructions whose target is not known yet; patchLoop fills them in.
    std::vector<size_t> breaks;
    std::vector<size_t> continues;
};

// The routine being emitted.
struct FuncState {
    Scope* scope = nullptr;
    int routineIndex = -1;
    std::vector<Instr> code;
    // Runs parallel to `code`, entry for entry. Whatever adds or removes an instruction must do
    // the same here, or run-time errors are reported at the wrong place.
    std::vector<SourcePos> positions;
    // Expression stack depth after the last instruction, counted in code order rather than along
    // jumps. Where two branches each push the same result, the count must be corrected by hand
    // (see compileMembership).
    int depth = 0;
    int maxDepth = 0;
    // First free slot. Slots are handed out and returned like a stack; maxSlot keeps the highest
    // mark, which becomes the frame size.
    int nextSlot = 0;
    int maxSlot = 0;
    // Index of the latest jump target. Instructions before it must not be merged with later ones,
    // since a jump arriving there would land inside the merged instruction.
    size_t fuseBarrier = 0;
    int resultSlot = -1;
    ScalarType resultType = ScalarType::Variant;
    std::vector<Region> regions;
    std::vector<LoopCtx> loops;
};

std::string fold(std::string_view s) {
    return detail::FoldCase(s);
}

// Builds one Program from one syntax tree. Statements and expressions are emitted into the
// FuncState that m_f points to; compileRoutine swaps it for nested routines, and it is null while
// the global declarations are handled. Expression methods leave one value on the stack and return
// what is known of its type.
class Compiler {
public:
    Compiler(const detail::ScripterImpl& host, bool allowDll)
        : m_host(host), m_allowDll(allowDll) {}

    std::shared_ptr<Program> run(const ProgramAst& ast);

private:
    [[noreturn]] void error(SourcePos pos, const std::string& msg) { ThrowCompileError(pos, msg); }

    // Emission --------------------------------------------------------------------
    size_t emit(Op op, SourcePos pos, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
        FuncState& f = *m_f;
        if (f.code.size() >= kMaxCode) error(pos, "Routine too large");
        // A fused operation lives in the last instruction, whose index is returned. `b` and `c`
        // are dropped here, which is harmless because the operations that fuse (plain operators,
        // conditional jumps, variable stores) use `a` at most. A fused jump still has its target
        // in `a`, so patch works on it as well.
        if (fuse(op, a, pos)) return f.code.size() - 1;
        Instr in = instr(op, a, b, c);
        f.code.push_back(in);
        f.positions.push_back(pos);
        f.depth += stackEffect(in);
        f.maxDepth = std::max(f.maxDepth, f.depth);
        return f.code.size() - 1;
    }
    // A loop or increment instruction on a plain local or a global variable.
    size_t emitOnVar(Op op, SourcePos pos, const Symbol& var, int32_t b = 0, int32_t c = 0) {
        // The loop and increment opcodes are not among those that fuse takes, so `at` is the
        // instruction just added and its global flag can be set afterwards.
        size_t at = emit(op, pos, var.index, b, c);
        m_f->code[at].global = var.kind == SymKind::Global;
        return at;
    }
    // The next instruction's index. It becomes a jump target, so the
    // instruction before it must not be fused with the next one.
    size_t here() {
        // Asking for the index is not a mere query: it raises the barrier. A target obtained in
        // any other way would let the next operator merge across it.
        m_f->fuseBarrier = m_f->code.size();
        return m_f->code.size();
    }
    // Points a forward jump at the instruction that comes next. patchC does the same for ForTest
    // and ForTestDown, whose `a` and `b` hold the variable and the limit.
    void patch(size_t at) { m_f->code[at].a = static_cast<int32_t>(here()); }
    void patchC(size_t at) { m_f->code[at].c = static_cast<int32_t>(here()); }

    // Peephole: folds op into the instructions just before it when a combined
    // form exists (see bytecode.h). Only instructions that cannot fail (loads,
    // constants) are folded into one that may, and the combined instruction
    // keeps the position of the part that may fail.
    bool fuse(Op op, int32_t a, SourcePos pos) {
        FuncState& f = *m_f;
        // The last n instructions may be merged: none after the first is a jump target.
        auto fusable = [&](size_t n) {
            // With the barrier at 10 and 11 instructions emitted, one may be merged but not two,
            // because the pair would begin at index 9, before the target.
            return f.code.size() >= n && f.fuseBarrier + n <= f.code.size();
        };
        auto last = [&](size_t back) -> const Instr& { return f.code[f.code.size() - back]; };
        auto replace = [&](size_t n, Instr next, SourcePos at) {
            // `next` and `at` are passed by value because callers build them from the very
            // instructions popped here. maxDepth needs no update: the replaced sequence had
            // already reached at least the depth of the combined one.
            for (size_t i = 0; i < n; ++i) {
                f.depth -= stackEffect(f.code.back());
                f.code.pop_back();
                f.positions.pop_back();
            }
            f.code.push_back(next);
            f.positions.push_back(at);
            f.depth += stackEffect(next);
            return true;
        };
        if (!fusable(1)) return false;
        const Instr& prev = last(1);
        if (isPlainBinary(op)) {
            // Operands read from variables: the local forms when every one is a
            // local, else the V forms with a bit per global.
            if (fusable(2) && isVarLoad(last(2)) && isVarLoad(prev)) {
                // x + y with x in slot 2 and y in slot 5: LoadLocal 2, LoadLocal 5 and Add become
                // the LL form of Add with a = 2, b = 5. If y is a global, it becomes the VV form
                // with kGlobalB set.
                uint8_t g = globalBit(last(2).op, kGlobalA) | globalBit(prev.op, kGlobalB);
                return replace(
                    2, instr(binaryForm(op, g ? kFormVV : kFormLL), last(2).a, prev.a, 0, g), pos);
            }
            if (fusable(2) && isVarLoad(last(2)) && prev.op == Op::PushInt) {
                // x + 7 becomes one instruction with the variable in `a` and 7 in `b`. For div and
                // mod, `b` is instead an index into the divisor table, see rightInteger.
                uint8_t g = globalBit(last(2).op, kGlobalA);
                return replace(2,
                               instr(binaryForm(op, g ? kFormVI : kFormLI), last(2).a,
                                     rightInteger(op, prev.a), 0, g),
                               pos);
            }
            if (isVarLoad(prev)) {
                // The left operand is some computed value already on the stack; the instruction
                // names the right one in `a`.
                uint8_t g = globalBit(prev.op, kGlobalA);
                return replace(1, instr(binaryForm(op, g ? kFormV : kFormL), prev.a, 0, 0, g), pos);
            }
            if (prev.op == Op::PushInt)
                return replace(1, instr(binaryForm(op, kFormI), rightInteger(op, prev.a)), pos);
            return false;
        }
        if (op == Op::JumpIfFalse || op == Op::JumpIfTrue) {
            // The comparison may fail, the jump on its Boolean cannot: keep the comparison's
            // position. Its operands move from a, b to b, c, and so do their bits.
            Op jump;
            if (!compareJumpOf(prev.op, jump)) return false;
            // `a` becomes the jump target. x < 10 with x in slot 3, followed by JumpIfFalse to T,
            // becomes the LI jump of Lt with a = T, b = 3, c = 10 and `sense` false, so it jumps
            // when the comparison fails.
            Instr next = instr(jump, a, prev.a, prev.b, static_cast<uint8_t>(prev.global << 1));
            next.sense = op == Op::JumpIfTrue;
            return replace(1, next, f.positions.back());
        }
        // What remains is a store. If the value had to be converted, a Coerce stands between it
        // and the store, and nothing below matches, so a typed variable never skips its
        // conversion.
        if (!isVarStore(op)) return false;
        uint8_t target = globalBit(op, kGlobalC);
        Op plain;
        int form;
        if (binaryFormOf(prev.op, plain, form)) {
            // x := y op z, x := y op e, x := e op z: the operator may fail, the store cannot.
            uint8_t g = prev.global | target;
            auto stored = [&](int into, int32_t operand) {
                // The operator's operands stay in `a` and `b` and the target goes to `c`. z := x +
                // y with slots 7, 2 and 5 becomes the LLS form with 2, 5, 7; a global among the
                // three turns it into VVS with the matching bits.
                return replace(1, instr(binaryForm(plain, into), operand, prev.b, a, g),
                               f.positions.back());
            };
            switch (form) {
            case kFormLL:
            case kFormVV:
                return stored(g ? kFormVVS : kFormLLS, prev.a);
            case kFormLI:
            case kFormVI:
                return stored(g ? kFormVIS : kFormLIS, prev.a);
            case kFormR:
            case kFormRL:
                return stored(rForm(kFormRS, g), prev.a);
            case kFormI:
                return stored(rForm(kFormIS, g), prev.a);
            case kFormL:
            case kFormV:
                return stored(rForm(kFormVS, g), prev.a);
            // The plain form, RI and the forms that already store end here. None of them is a push
            // or a load, so the tests below fail too and the store is emitted on its own.
            default:
                break;
            }
        }
        // The target moves from c to a here.
        target >>= 2;
        // x := 5 needs no stack at all: the target is in `a` and the integer in `b`. The Move
        // below has the same layout, with the source variable in `b`.
        if (prev.op == Op::PushInt)
            return replace(1, instr(Op::StoreInt, a, prev.a, 0, target), pos);
        if (isVarLoad(prev))
            return replace(1, instr(Op::Move, a, prev.a, 0, target | globalBit(prev.op, kGlobalB)),
                           pos);
        return false;
    }
    // The divisor k of a div or mod, shared by every instruction that divides by it.
    int32_t divisor(int32_t k) {
        std::vector<Divisor>& table = m_prog->divisors;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].k == k) return static_cast<int32_t>(i);
        Divisor d;
        d.k = k;
        // Rounds 2^64 / k up: k = 10 gives 1844674407370955162. k = 1 would overflow to 0, k = 0
        // would divide by zero right here, and a negative k would turn into a huge unsigned
        // number, so for these `m` keeps its initial value.
        if (k >= 2) d.m = UINT64_MAX / static_cast<uint64_t>(k) + 1;
        table.push_back(d);
        return static_cast<int32_t>(table.size() - 1);
    }
    // The right-hand integer k of operator `plain` as its instructions hold it.
    int32_t rightInteger(Op plain, int32_t k) {
        // For div and mod the result is a table index, not the number itself, so the operand of
        // such an instruction must not be read as an integer.
        return plain == Op::Mod || plain == Op::IntDiv ? divisor(k) : k;
    }
    int constant(const Value& v) {
        // Values are appended without looking for an equal one. Entries are not removed or moved,
        // so an index stays good for the whole program.
        m_prog->constants.push_back(v);
        return static_cast<int>(m_prog->constants.size() - 1);
    }
    void pushValue(const Value& v, SourcePos pos) {
        // The operand is 32 bits wide: 5 travels inside the instruction, 3000000000 goes to the
        // constant table. Only PushInt takes part in the integer forms of fuse.
        if (v.isInteger() && v.rawInt() >= INT32_MIN && v.rawInt() <= INT32_MAX)
            emit(Op::PushInt, pos, static_cast<int32_t>(v.rawInt()));
        else if (v.isEmpty())
            emit(Op::PushEmpty, pos);
        else
            emit(Op::PushConst, pos, constant(v));
    }
    int allocTemp(SourcePos pos) {
        FuncState& f = *m_f;
        if (f.nextSlot >= kMaxSlots) error(pos, "Too many local variables");
        int slot = f.nextSlot++;
        f.maxSlot = std::max(f.maxSlot, f.nextSlot);
        return slot;
    }
    // Gives back the slot allocated last, whichever that is. Temporaries must therefore be freed
    // in reverse order, and only once the code that uses them has been emitted.
    void freeTemp() { --m_f->nextSlot; }

    // Declarations ---------------------------------------------------------------
    void declareConsts(Scope& scope, const std::vector<ConstDecl>& consts);
    void declare(Scope& scope, const std::string& name, Symbol sym, SourcePos pos);
    void declareRoutines(Scope& scope, const std::vector<RoutinePtr>& routines);
    void compileRoutine(const RoutineDecl& decl, Scope& parent);
    void finishRoutine(int index, SourcePos endPos);
    void initVariable(const VarDecl& v, Symbol sym);
    Value foldConst(const Expr& e);

    // Names ----------------------------------------------------------------------
    struct Resolved {
        // Points into a Scope, so it lasts as long as the entry does. When a name is not found and
        // mustExist is false, all the pointers stay null and isConstant stays false.
        const Symbol* sym = nullptr;
        int level = 0; // scope level where found
        const detail::HostEntry* host = nullptr;
        const BuiltinRow* builtin = nullptr;
        Value constant;
        bool isConstant = false;
    };
    Resolved resolve(const std::string& name, SourcePos pos, bool mustExist = true);
    // Includes the variable of an exception handler, so a caller about to write must rule that out
    // itself.
    bool isVariable(const Resolved& r) const {
        return r.sym && (r.sym->kind == SymKind::Local || r.sym->kind == SymKind::Global ||
                         r.sym->kind == SymKind::ExceptVar);
    }
    void emitLoad(const Resolved& r, SourcePos pos);
    void emitStore(const Resolved& r, SourcePos pos);
    void emitRef(const Expr& e);

    // Statements -----------------------------------------------------------------
    void compileBlock(const std::vector<StmtPtr>& stmts);
    void compileStmt(const Stmt& s);
    void compileStmtBody(const Stmt& s);
    void compileAssign(const Stmt& s);
    void compileAssignTo(const Expr& target, const std::function<ScalarType()>& emitValue,
                         SourcePos pos, const Expr* value);
    bool compileFusedUpdate(const Expr& target, const Resolved& r, const Expr& value,
                            SourcePos pos);
    struct FoldedOperand {
        int32_t operand = 0;
        bool isInteger = false;
        bool isGlobal = false;
    };
    bool foldedOperand(const Expr& e, FoldedOperand* into = nullptr);
    ScalarType staticTypeOf(const Expr& e);
    void compileCallStmt(const Expr& e);
    void compileIf(const Stmt& s);
    void compileCase(const Stmt& s);
    void compileFor(const Stmt& s);
    void compileForIn(const Stmt& s);
    void compileWhile(const Stmt& s);
    void compileRepeat(const Stmt& s);
    void compileTryExcept(const Stmt& s);
    void compileTryFinally(const Stmt& s);
    void compileRaise(const Stmt& s);
    void leaveRegions(size_t downTo, SourcePos pos);
    void compileExit(SourcePos pos);
    void compileLoopJump(bool isBreak, SourcePos pos);
    void patchLoop(LoopCtx& loop, size_t continueTarget, size_t breakTarget);

    // Expressions ----------------------------------------------------------------
    ScalarType compileExpr(const Expr& e);
    ScalarType compileName(const Expr& e);
    ScalarType compileCall(const Expr& e, bool asStatement);
    ScalarType compileBuiltin(const BuiltinRow& b, const std::vector<ExprPtr>& args, SourcePos pos,
                              bool asStatement);
    ScalarType compileIndex(const Expr& e);
    ScalarType compileBinary(const Expr& e);
    bool compileBinaryRight(const Expr& e, Op op, ScalarType& type);
    void compileMembership(const Expr& e);
    void compileArgsFor(int routine, const std::vector<ExprPtr>& args, SourcePos pos);
    void coerceTo(ScalarType target, ScalarType have, SourcePos pos) {
        // Emits nothing when the types agree, so `have` must be certain and not merely likely. An
        // unknown value (Variant) going into an Integer variable does get the Coerce.
        if (target != ScalarType::Variant && target != have)
            emit(Op::Coerce, pos, static_cast<int32_t>(target));
    }
    bool hasSideEffects(const Expr& e);
    bool isPlainRead(const Expr& e);
    bool isPureRead(const Expr& e);
    // A variable an element instruction names itself: a global, or a local of
    // the routine being compiled (not a function's result).
    bool isElementBase(const Resolved& r) const {
        // Locals of an enclosing routine fail the level test, because these instructions address
        // the current frame. byRef is not tested, so the slot named may hold a reference.
        return r.sym && !r.sym->isResult &&
               (r.sym->kind == SymKind::Global ||
                (r.sym->kind == SymKind::Local && r.level == m_f->scope->level));
    }
    // An element instruction on the array variable `base`, with the index in
    // variable `index` (or, when null, on the stack).
    void emitElement(Op op, SourcePos pos, const Resolved& base, const Resolved* index) {
        // With a null `index`, `b` is 0 and carries nothing; the opcode (LoadIndex or StoreIndex)
        // tells the VM to take the index from the stack.
        size_t at = emit(op, pos, base.sym->index, index ? index->sym->index : 0);
        uint8_t global = base.sym->kind == SymKind::Global ? kGlobalA : 0;
        if (index && index->sym->kind == SymKind::Global) global |= kGlobalB;
        m_f->code[at].global = global;
    }

    const detail::ScripterImpl& m_host;
    bool m_allowDll;
    std::shared_ptr<Program> m_prog;
    Scope m_globals;
    FuncState* m_f = nullptr;
    std::vector<const RoutineDecl*> m_pendingForward; // declared forward, body not yet seen
    // Routine index to the declaration whose body was compiled. A forward declaration whose index
    // is missing here after all bodies are done was never completed.
    std::unordered_map<int, const RoutineDecl*> m_bodies;
};

// Program ----------------------------------------------------------------------------

std::shared_ptr<Program> Compiler::run(const ProgramAst& ast) {
    m_prog = std::make_shared<Program>();
    m_globals.level = 0;

    // Globals first, so routines declared before them may still use them.
    declareConsts(m_globals, ast.decls.consts);
    for (const VarDecl& v : ast.decls.vars) {
        if (m_prog->globalCount >= kMaxGlobals) error(v.pos, "Too many global variables");
        Symbol sym;
        sym.kind = SymKind::Global;
        sym.index = m_prog->globalCount++;
        sym.type = scalarTypeOf(v.typeName);
        declare(m_globals, v.name, sym, v.pos);
    }
    // Signatures must be in place before any code is emitted: compileArgsFor reads them for calls
    // in initializers and in earlier routines.
    declareRoutines(m_globals, ast.decls.routines);

    // Global initial values run as a routine of their own.
    {
        FuncState f;
        // An empty scope at level 1, like that of a top-level routine, so temporaries used by the
        // initializers get slots in this routine's own frame.
        Scope scope{&m_globals, 1, {}};
        f.scope = &scope;
        m_f = &f;
        Routine r;
        r.name = "<initialization>";
        m_prog->routines.push_back(r);
        f.routineIndex = static_cast<int>(m_prog->routines.size() - 1);
        m_prog->initRoutine = f.routineIndex;
        // Runs in declaration order. An initializer may read a global declared further down, since
        // all are declared, but at run time that one has not been given its value yet.
        for (const VarDecl& v : ast.decls.vars)
            initVariable(v, m_globals.names.at(fold(v.name)));
        emit(Op::Return, ast.endPos);
        finishRoutine(f.routineIndex, ast.endPos);
        // With no routine current, resolve starts at the globals again; a pointer to the local `f`
        // must not outlive this block.
        m_f = nullptr;
    }

    for (const RoutinePtr& r : ast.decls.routines)
        compileRoutine(*r, m_globals);
    for (const RoutineDecl* r : m_pendingForward)
        if (!m_bodies.count(m_globals.names.at(fold(r->name)).index))
            error(r->pos, "Unsatisfied forward or external declaration: '" + r->name + "'");

    if (ast.hasMain) {
        FuncState f;
        Scope scope{&m_globals, 1, {}};
        f.scope = &scope;
        m_f = &f;
        Routine r;
        r.name = "main block";
        m_prog->routines.push_back(r);
        f.routineIndex = static_cast<int>(m_prog->routines.size() - 1);
        m_prog->mainRoutine = f.routineIndex;
        compileBlock(ast.mainBody);
        emit(Op::Return, ast.endPos);
        finishRoutine(f.routineIndex, ast.endPos);
        m_f = nullptr;
    }

    // Keys are folded names, so a lookup by name must fold first. External routines are not
    // entered.
    for (const auto& [name, sym] : m_globals.names)
        if (sym.kind == SymKind::Routine) m_prog->topLevel[name] = sym.index;
    return m_prog;
}

void Compiler::finishRoutine(int index, SourcePos) {
    // A jump forward to a Return returns at once (the end of a then-branch).
    std::vector<Instr>& code = m_f->code;
    for (size_t i = 0; i < code.size(); ++i) {
        Instr& in = code[i];
        // The Return is copied over the Jump in place, so the code keeps its length and other
        // targets stay right. A jump that leads to another jump is left alone, because the later
        // one has not been rewritten yet when the earlier is looked at.
        if (in.op == Op::Jump && static_cast<size_t>(in.a) > i &&
            static_cast<size_t>(in.a) < code.size() &&
            code[static_cast<size_t>(in.a)].op == Op::Return)
            in = code[static_cast<size_t>(in.a)];
    }
    Routine& r = m_prog->routines[static_cast<size_t>(index)];
    r.code = std::move(m_f->code);
    r.positions = std::move(m_f->positions);
    r.localCount = std::max(m_f->maxSlot, r.paramCount);
    // The deepest count reached while emitting, plus four spare cells.
    r.maxStack = m_f->maxDepth + 4;
    r.resultSlot = m_f->resultSlot;
}

void Compiler::declare(Scope& scope, const std::string& name, Symbol sym, SourcePos pos) {
    std::string key = fold(name);
    // Looks at this scope alone, so a local may hide a global or an outer variable of the same
    // name.
    if (scope.names.count(key)) error(pos, "Identifier redeclared: '" + name + "'");
    scope.names.emplace(std::move(key), std::move(sym));
}

void Compiler::declareConsts(Scope& scope, const std::vector<ConstDecl>& consts) {
    for (const ConstDecl& c : consts) {
        Symbol sym;
        sym.kind = SymKind::Const;
        // Folded before it is declared: a constant may use those above it in the list, but not
        // itself.
        sym.value = foldConst(*c.value);
        declare(scope, c.name, sym, c.pos);
    }
}

// Constant expressions: literals, constants and operators over them.
Value Compiler::foldConst(const Expr& e) {
    switch (e.kind) {
    case ExprKind::Literal:
        return e.value;
    case ExprKind::Name: {
        Resolved r = resolve(e.name, e.pos);
        if (r.isConstant) return r.constant;
        if (r.sym && r.sym->kind == SymKind::Const) return r.sym->value;
        // A variable, routine or property resolves but has no value at compile time, so it ends in
        // the error below.
        break;
    }
    case ExprKind::Unary: {
        Value v = foldConst(*e.left);
        try {
            return e.op == Tok::KwNot ? OpNot(v) : OpNegate(v);
        } catch (const ScriptError& err) {
            // A failure of the operator is a compile error here, reported at the operator, instead
            // of a run-time error.
            error(e.pos, err.Message());
        }
    }
    case ExprKind::Binary: {
        // Both sides are folded before the operator is looked at, so there is no short-circuit:
        // the right side of `and` must be a valid constant even when the left is false.
        Value a = foldConst(*e.left);
        Value b = foldConst(*e.right);
        try {
            switch (e.op) {
            case Tok::Plus:
                return OpAdd(a, b);
            case Tok::Minus:
                return OpSubtract(a, b);
            case Tok::Star:
                return OpMultiply(a, b);
            case Tok::Slash:
                return OpDivide(a, b);
            case Tok::KwDiv:
                return OpIntDiv(a, b);
            case Tok::KwMod:
                return OpMod(a, b);
            case Tok::KwAnd:
                return OpAnd(a, b);
            case Tok::KwOr:
                return OpOr(a, b);
            case Tok::KwXor:
                return OpXor(a, b);
            case Tok::KwShl:
                return OpShl(a, b);
            case Tok::KwShr:
                return OpShr(a, b);
            case Tok::Equal:
                return Value(OpEqual(a, b));
            case Tok::NotEqual:
                return Value(!OpEqual(a, b));
            case Tok::Less:
                return Value(OpCompare(a, b) < 0);
            case Tok::LessEqual:
                return Value(OpCompare(a, b) <= 0);
            case Tok::Greater:
                return Value(OpCompare(a, b) > 0);
            case Tok::GreaterEqual:
                return Value(OpCompare(a, b) >= 0);
            default:
                break;
            }
        } catch (const ScriptError& err) {
            error(e.pos, err.Message());
        }
        break;
    }
    case ExprKind::ArrayCtor: {
        std::vector<Value> items;
        for (const ExprPtr& a : e.args)
            items.push_back(foldConst(*a));
        return Value::ArrayOf(std::move(items));
    }
    default:
        break;
    }
    // Raised by the innermost part that is not constant, so in 2 * (n + 1) the position is that of
    // n.
    error(e.pos, "Constant expression expected");
}

void Compiler::declareRoutines(Scope& scope, const std::vector<RoutinePtr>& routines) {
    for (const RoutinePtr& rp : routines) {
        const RoutineDecl& d = *rp;
        std::string key = fold(d.name);
        auto existing = scope.names.find(key);
        if (existing != scope.names.end()) {
            // The body of a routine declared forward earlier.
            bool wasForward =
                existing->second.kind == SymKind::Routine &&
                !m_bodies.count(existing->second.index) && !d.isForward &&
                std::any_of(m_pendingForward.begin(), m_pendingForward.end(),
                            [&](const RoutineDecl* f) { return fold(f->name) == key; });
            // The symbol made by the forward declaration stays, with its routine index, so calls
            // already compiled reach the body that compileRoutine fills in later.
            if (wasForward) continue;
            error(d.pos, "Identifier redeclared: '" + d.name + "'");
        }
        Symbol sym;
        if (d.isExternal) {
            if (!m_allowDll)
                error(d.pos, "External routine '" + d.name +
                                 "' is not allowed: calls to shared libraries are switched off");
            sym.kind = SymKind::External;
            m_prog->externals.push_back(d.external);
            sym.index = static_cast<int>(m_prog->externals.size() - 1);
            scope.names.emplace(key, sym);
            continue;
        }
        Routine r;
        r.name = d.name;
        // Routines at the top have level 1, those nested in them 2, and so on. The difference of
        // two levels tells LoadOuter and StoreOuter how many frames to go out.
        r.level = scope.level + 1;
        r.isFunction = d.isFunction;
        r.paramCount = static_cast<int>(d.params.size());
        // Equal to paramCount also means "no default seen yet". For (a; b = 1; c = 2) the count
        // drops to 1 at b and `defaults` becomes [1, 2]; a later parameter without a default is
        // then an error, so the defaults always belong to the last parameters.
        r.requiredParams = r.paramCount;
        for (size_t i = 0; i < d.params.size(); ++i) {
            const ParamDecl& p = d.params[i];
            r.byRef.push_back(p.byRef);
            r.hasVarParams |= p.byRef;
            if (p.defaultValue) {
                if (r.requiredParams == r.paramCount) r.requiredParams = static_cast<int>(i);
                r.defaults.push_back(foldConst(*p.defaultValue));
            } else if (r.requiredParams != r.paramCount) {
                error(p.pos, "Default value required for '" + p.name + "'");
            }
        }
        m_prog->routines.push_back(std::move(r));
        sym.kind = SymKind::Routine;
        // The symbol's type stays Variant, so the result of an ordinary call is treated as unknown
        // and converted where it is stored in a typed variable.
        sym.index = static_cast<int>(m_prog->routines.size() - 1);
        scope.names.emplace(key, sym);
        if (d.isForward) m_pendingForward.push_back(&d);
    }
}

void Compiler::compileRoutine(const RoutineDecl& d, Scope& parent) {
    if (d.isExternal || d.isForward) return;
    const Symbol& sym = parent.names.at(fold(d.name));
    int index = sym.index;
    m_bodies[index] = &d;
    // A reference into m_prog->routines, good only until declareRoutines below adds the nested
    // routines and the vector may move. It must not be used after that point.
    const Routine& sig = m_prog->routines[static_cast<size_t>(index)];
    // A body after a forward declaration must match it: callers were compiled against it.
    bool differs =
        static_cast<int>(d.params.size()) != sig.paramCount || d.isFunction != sig.isFunction;
    // Compares the number of parameters, how each is passed, and whether there is a result. Types
    // are taken from the body, while the defaults used by callers are those of the first
    // declaration.
    for (size_t i = 0; !differs && i < d.params.size(); ++i)
        differs = d.params[i].byRef != sig.byRef[i];
    if (differs) error(d.pos, "Declaration of '" + d.name + "' differs from previous declaration");

    Scope scope{&parent, parent.level + 1, {}};
    FuncState f;
    f.scope = &scope;
    f.routineIndex = index;
    // A nested routine is compiled while its parent's code is only partly emitted, so the parent's
    // state is put aside and restored at the end.
    FuncState* saved = m_f;
    m_f = &f;

    for (const ParamDecl& p : d.params) {
        Symbol ps;
        ps.kind = SymKind::Local;
        // Being first, the parameters get slots 0 to paramCount - 1 in order; with two of them, a
        // function's result is slot 2.
        ps.index = allocTemp(p.pos);
        // A var parameter is not typed: a conversion at entry would change the caller's variable,
        // and CoerceLocal below is emitted for typed parameters.
        ps.type = p.byRef ? ScalarType::Variant : scalarTypeOf(p.typeName);
        ps.byRef = p.byRef;
        declare(scope, p.name, ps, p.pos);
    }
    ScalarType resultType = scalarTypeOf(d.resultType);
    if (d.isFunction) {
        Symbol rs;
        rs.kind = SymKind::Local;
        rs.index = allocTemp(d.pos);
        rs.type = resultType;
        f.resultSlot = rs.index;
        f.resultType = resultType;
        declare(scope, "Result", rs, d.pos);
        // The function's name and Result share one slot. Assigning to the name sets the result,
        // while reading it is compiled as a recursive call.
        Symbol own = rs;
        own.isResult = true;
        own.routine = index;
        // emplace leaves an existing entry alone, so a parameter with the function's name keeps
        // it. A constant or variable declared with that name afterwards is an error.
        scope.names.emplace(fold(d.name), own); // may be shadowed by nothing else
    }
    declareConsts(scope, d.decls.consts);
    for (const VarDecl& v : d.decls.vars) {
        Symbol vs;
        vs.kind = SymKind::Local;
        vs.index = allocTemp(v.pos);
        vs.type = scalarTypeOf(v.typeName);
        declare(scope, v.name, vs, v.pos);
    }
    declareRoutines(scope, d.decls.routines);

    // Prologue: typed parameters convert their arguments; typed locals start at their zero.
    for (const ParamDecl& p : d.params) {
        // Values arrive as the caller computed them, without regard to the declared type, so the
        // routine converts them itself before any other statement runs.
        const Symbol& ps = scope.names.at(fold(p.name));
        if (ps.type != ScalarType::Variant)
            emit(Op::CoerceLocal, p.pos, ps.index, static_cast<int32_t>(ps.type));
    }
    if (d.isFunction && resultType != ScalarType::Variant) {
        pushValue(defaultOf(resultType), d.pos);
        emit(Op::StoreLocal, d.pos, f.resultSlot);
    }
    // Part of the prologue, so initializers run on each call, in declaration order, after the
    // parameters have been converted.
    for (const VarDecl& v : d.decls.vars)
        initVariable(v, scope.names.at(fold(v.name)));

    // Done once every variable of this routine has its slot, since nested code refers to them by
    // level distance and slot number. The nested instructions go to their own FuncState and leave
    // no trace in this one.
    for (const RoutinePtr& nested : d.decls.routines)
        compileRoutine(*nested, scope);
    for (const RoutinePtr& nested : d.decls.routines)
        if (nested->isForward && !m_bodies.count(scope.names.at(fold(nested->name)).index))
            error(nested->pos,
                  "Unsatisfied forward or external declaration: '" + nested->name + "'");

    compileBlock(d.body);
    // Ends a body that runs off its end, and gives jumps to the end of the body a real instruction
    // to land on.
    emit(Op::Return, d.endPos);
    finishRoutine(index, d.endPos);
    m_f = saved;
}

// Gives a declared variable its initial value: its initializer, a static
// array of its bounds, or the zero of its type.
void Compiler::initVariable(const VarDecl& v, Symbol sym) {
    Resolved r;
    // `sym` is this function's own copy, so the pointer is good for the whole call.
    r.sym = &sym;
    r.level = sym.kind == SymKind::Global ? 0 : m_f->scope->level;
    if (v.arrayBounds) {
        for (const auto& [lo, hi] : *v.arrayBounds) {
            // Each dimension pushes its two bounds: array[0..3, 1..5] pushes 0, 3, 1, 5 and calls
            // MakeArray with 4 values. The bounds are compiled as ordinary expressions.
            compileExpr(*lo);
            compileExpr(*hi);
        }
        emit(Op::Intrinsic, v.pos, static_cast<int32_t>(Intrinsic::MakeArray),
             static_cast<int32_t>(v.arrayBounds->size() * 2));
    } else if (v.typeName == "array" && !v.init) {
        // A dynamic array (array of T) starts empty, indexed from 0, ready for SetLength.
        emit(Op::PushInt, v.pos, 0);
        emit(Op::PushInt, v.pos, -1);
        emit(Op::Intrinsic, v.pos, static_cast<int32_t>(Intrinsic::MakeArray), 2);
    } else if (v.init) {
        coerceTo(sym.type, compileExpr(*v.init), v.pos);
    } else if (sym.type != ScalarType::Variant) {
        pushValue(defaultOf(sym.type), v.pos);
    } else {
        // An untyped variable without an initializer gets no code at all.
        return;
    }
    emitStore(r, v.pos);
}

// Names ------------------------------------------------------------------------------

Compiler::Resolved Compiler::resolve(const std::string& name, SourcePos pos, bool mustExist) {
    Resolved r;
    std::string key = fold(name);
    for (Scope* s = m_f ? m_f->scope : &m_globals; s; s = s->parent) {
        auto it = s->names.find(key);
        if (it != s->names.end()) {
            r.sym = &it->second;
            r.level = s->level;
            return r;
        }
    }
    // Built-in routines come before the host's names, so a host cannot replace Length, but a
    // script can by declaring it, as scopes were searched above.
    if ((r.builtin = findBuiltin(key))) return r;
    for (const ConstRow& c : kBuiltinConsts) {
        if (key == c.name) {
            r.isConstant = true;
            r.constant = c.make();
            return r;
        }
    }
    if ((r.host = m_host.FindHost(key))) {
        if (r.host->kind == detail::HostKind::Const) {
            // The value is taken while compiling and goes into the program's constants, so
            // changing the host's constant later does not affect a compiled script.
            r.isConstant = true;
            r.constant = m_host.consts[static_cast<size_t>(r.host->index)].value;
        }
        // `host` stays set for a constant too, so callers that care test isConstant first, as
        // compileName does.
        return r;
    }
    if (mustExist) error(pos, "Undeclared identifier: '" + name + "'");
    return r;
}

void Compiler::emitLoad(const Resolved& r, SourcePos pos) {
    const Symbol& s = *r.sym;
    // Globals are told apart by kind and not by level. The caller must have checked that `r` is a
    // variable.
    if (s.kind == SymKind::Global) {
        emit(Op::LoadGlobal, pos, s.index);
    } else if (r.level == m_f->scope->level) {
        emit(s.byRef ? Op::LoadRef : Op::LoadLocal, pos, s.index);
    } else {
        // `a` is the number of levels outward and `b` the slot there: code at level 3 reading a
        // variable of level 1 gives a = 2.
        emit(Op::LoadOuter, pos, m_f->scope->level - r.level, s.index);
    }
}

void Compiler::emitStore(const Resolved& r, SourcePos pos) {
    const Symbol& s = *r.sym;
    if (s.kind == SymKind::Global) {
        emit(Op::StoreGlobal, pos, s.index);
    } else if (r.level == m_f->scope->level) {
        emit(s.byRef ? Op::StoreRef : Op::StoreLocal, pos, s.index);
    } else {
        emit(Op::StoreOuter, pos, m_f->scope->level - r.level, s.index);
    }
}

// A reference to a variable, for a var parameter or an element assignment.
void Compiler::emitRef(const Expr& e) {
    if (e.kind != ExprKind::Name) {
        const Expr* first = &e; // point at where the argument starts
        while (first->kind == ExprKind::Binary)
            first = first->left.get();
        error(first->pos, "Variable required");
    }
    Resolved r = resolve(e.name, e.pos);
    // A function's own name passes as well and gives a reference to its result slot.
    if (!isVariable(r)) error(e.pos, "Variable required");
    const Symbol& s = *r.sym;
    if (s.kind == SymKind::Global)
        emit(Op::RefGlobal, e.pos, s.index);
    else if (r.level == m_f->scope->level)
        emit(Op::RefLocal, e.pos, s.index);
    else
        emit(Op::RefOuter, e.pos, m_f->scope->level - r.level, s.index);
}

// Statements -------------------------------------------------------------------------

void Compiler::compileBlock(const std::vector<StmtPtr>& stmts) {
    for (const StmtPtr& s : stmts)
        compileStmt(*s);
}

// Statements leave the expression stack as they found it; the VM sizes frames
// from the depths counted here, so an imbalance is a compiler fault.
void Compiler::compileStmt(const Stmt& s) {
    int depth = m_f->depth;
    compileStmtBody(s);
    // The depth is counted straight through the code, so this catches a branch that pushes without
    // its counterpart, such as a forgotten Pop after a call.
    if (m_f->depth != depth) error(s.pos, "Internal error: unbalanced expression stack");
}

void Compiler::compileStmtBody(const Stmt& s) {
    switch (s.kind) {
    case StmtKind::Empty:
        return;
    case StmtKind::Assign:
        return compileAssign(s);
    case StmtKind::Call:
        return compileCallStmt(*s.value);
    case StmtKind::Compound:
        return compileBlock(s.body);
    case StmtKind::If:
        return compileIf(s);
    case StmtKind::Case:
        return compileCase(s);
    case StmtKind::For:
        return compileFor(s);
    case StmtKind::ForIn:
        return compileForIn(s);
    case StmtKind::While:
        return compileWhile(s);
    case StmtKind::Repeat:
        return compileRepeat(s);
    case StmtKind::TryExcept:
        return compileTryExcept(s);
    case StmtKind::TryFinally:
        return compileTryFinally(s);
    case StmtKind::Raise:
        return compileRaise(s);
    }
}

// Whether evaluating e may call code that could change variables.
bool Compiler::hasSideEffects(const Expr& e) {
    switch (e.kind) {
    case ExprKind::Literal:
        return false;
    case ExprKind::Name: {
        Resolved r = resolve(e.name, e.pos, false);
        return !(isVariable(r) && !r.sym->isResult) && !r.isConstant &&
               !(r.sym && r.sym->kind == SymKind::Const);
    }
    case ExprKind::Unary:
        return hasSideEffects(*e.left);
    case ExprKind::Binary:
        return hasSideEffects(*e.left) || hasSideEffects(*e.right);
    default:
        return true;
    }
}

// Whether evaluating e only reads a variable or a constant: it cannot fail and
// has no effect, so skipping it or not is the same.
bool Compiler::isPlainRead(const Expr& e) {
    if (e.kind == ExprKind::Literal) return true;
    if (e.kind != ExprKind::Name) return false;
    // With mustExist false an unknown name simply gives no; the error is raised when the
    // expression is compiled. A function's own name is excluded because reading it is a call.
    Resolved r = resolve(e.name, e.pos, false);
    return (isVariable(r) && !r.sym->isResult) || r.isConstant ||
           (r.sym && r.sym->kind == SymKind::Const);
}

// Whether evaluating e calls nothing (no routine, host method or property),
// so no variable can change while it runs; it may still fail.
bool Compiler::isPureRead(const Expr& e) {
    switch (e.kind) {
    case ExprKind::Literal:
        return true;
    case ExprKind::Name:
        return isPlainRead(e);
    case ExprKind::Unary:
        return isPureRead(*e.left);
    case ExprKind::Binary:
        return isPureRead(*e.left) && isPureRead(*e.right);
    case ExprKind::Index: {
        // The base must be a variable or constant: indexing a host property would call its getter.
        // Calls of any kind, even Length(a), and array constructors fall to the default and count
        // as impure.
        if (e.left->kind != ExprKind::Name || !isPureRead(*e.left)) return false;
        for (const ExprPtr& a : e.args)
            if (!isPureRead(*a)) return false;
        return true;
    }
    default:
        return false;
    }
}

void Compiler::compileAssign(const Stmt& s) {
    const Expr& value = *s.value;
    // The value is handed over as a function because the target may have to push its reference and
    // indexes first. Its tree goes along for the fused forms.
    compileAssignTo(
        *s.target, [&] { return compileExpr(value); }, s.pos, &value);
}

// A cheap guess of an expression's type without compiling it.
ScalarType Compiler::staticTypeOf(const Expr& e) {
    if (e.kind == ExprKind::Literal) {
        if (e.value.isInteger()) return ScalarType::Integer;
        if (e.value.isDouble()) return ScalarType::Double;
        if (e.value.isString()) return ScalarType::String;
    }
    if (e.kind == ExprKind::Name) {
        Resolved r = resolve(e.name, e.pos, false);
        // The declared type can be relied on because stores by name convert to it. The typed
        // answers here must be right: compileFusedUpdate skips the conversion on their word.
        if (isVariable(r) && !r.sym->isResult) return r.sym->type;
        if (r.sym && r.sym->kind == SymKind::Const && r.sym->value.isInteger())
            return ScalarType::Integer;
    }
    if (e.kind == ExprKind::Binary) {
        static const Tok kIntegerOps[] = {Tok::Plus,  Tok::Minus, Tok::Star, Tok::KwDiv,
                                          Tok::KwMod, Tok::KwShl, Tok::KwShr};
        bool intOp = std::find(std::begin(kIntegerOps), std::end(kIntegerOps), e.op) !=
                     std::end(kIntegerOps);
        // Worked out from the leaves: with i an Integer, i * 2 + 1 is Integer, while i / 2 is
        // Variant because `/` is not in the list.
        if (intOp && staticTypeOf(*e.left) == ScalarType::Integer &&
            staticTypeOf(*e.right) == ScalarType::Integer)
            return ScalarType::Integer;
    }
    return ScalarType::Variant;
}

// Whether the peephole step folds e into the instruction of an operator: a
// plain local, a global or an integer that fits the instruction; `into` gets
// the instruction's operand (the variable's index or the integer) and whether
// it is an integer or a global.
bool Compiler::foldedOperand(const Expr& e, FoldedOperand* into) {
    FoldedOperand f;
    auto integer = [&](const Value& v) {
        if (!v.isInteger() || v.rawInt() < INT32_MIN || v.rawInt() > INT32_MAX) return false;
        f.operand = static_cast<int32_t>(v.rawInt());
        f.isInteger = true;
        if (into) *into = f;
        return true;
    };
    if (e.kind == ExprKind::Literal) return integer(e.value);
    if (e.kind != ExprKind::Name) return false;
    Resolved r = resolve(e.name, e.pos, false);
    if (r.isConstant) return integer(r.constant);
    if (!r.sym) return false;
    if (r.sym->kind == SymKind::Const) return integer(r.sym->value);
    // Must match what emitLoad turns into LoadLocal or LoadGlobal. A var parameter or a variable
    // of an outer routine loads by another instruction, and a function's own name is a call.
    // `into` is written on success only.
    if (r.sym->isResult || r.sym->byRef ||
        !(r.sym->kind == SymKind::Global ||
          (r.sym->kind == SymKind::Local && r.level == m_f->scope->level)))
        return false;
    f.operand = r.sym->index;
    f.isGlobal = r.sym->kind == SymKind::Global;
    if (into) *into = f;
    return true;
}

// x := x op e on a plain local or a global, in one instruction where it can:
// x +/- a small integer is an increment; e a variable or an integer is left to
// the peephole step (x := y op z); any other e that calls nothing (so cannot
// change x) is computed and x updated in place. A typed x only when the
// operator's result has x's type, so nothing needs converting. The update
// keeps the source position the statement has always had: a sum the
// statement's, any other operator its own.
bool Compiler::compileFusedUpdate(const Expr& target, const Resolved& r, const Expr& value,
                                  SourcePos pos) {
    const Symbol& sym = *r.sym;
    bool local = sym.kind == SymKind::Local && r.level == m_f->scope->level;
    // Each refusal in this function comes before anything is emitted, so on false the caller can
    // compile the statement the general way.
    if (sym.byRef || sym.isResult || !(local || sym.kind == SymKind::Global)) return false;
    if (value.kind != ExprKind::Binary || value.left->kind != ExprKind::Name ||
        !SameIdent(value.left->name, target.name))
        return false;
    Op op;
    if (!binaryOpOf(value.op, op)) return false;
    const Expr& rhs = *value.right;
    // INT32_MIN itself is left out because its negation, needed for subtraction, does not fit in
    // 32 bits.
    bool smallInt = rhs.kind == ExprKind::Literal && rhs.value.isInteger() &&
                    rhs.value.rawInt() > INT32_MIN && rhs.value.rawInt() <= INT32_MAX;
    if ((op == Op::Add || op == Op::Sub) && smallInt &&
        (sym.type == ScalarType::Variant || sym.type == ScalarType::Integer)) {
        int64_t k = rhs.value.rawInt();
        // x := x - 3 becomes an IncVar with -3.
        emitOnVar(Op::IncVar, pos, sym, static_cast<int32_t>(op == Op::Add ? k : -k));
        return true;
    }
    // x is read after the right side is computed, so the right side must not be able to change it:
    // in x := x + f(), f might assign x, and the old value has to be used.
    if (!isPlainBinary(op) || !isPureRead(rhs)) return false;
    // For an Integer x, x := x / 2 yields a Double and is refused, so the general path adds the
    // Coerce. An untyped x takes any result.
    if (sym.type != ScalarType::Variant &&
        binaryResultType(op, sym.type, staticTypeOf(rhs)) != sym.type)
        return false;
    if (foldedOperand(rhs)) {
        // For other operators the general path makes the same single instruction at the operator's
        // position. Only a sum needs the statement's position and is done here, for example x := x
        // + 1 with a Double x, which the increment above does not take.
        if (op != Op::Add) return false;
        // One instruction from the peephole step, as on the general path, but
        // at the statement's position.
        emitLoad(r, pos);
        compileExpr(rhs);
        emit(Op::Add, pos);
        emitStore(r, pos);
        return true;
    }
    compileExpr(rhs);
    uint8_t g = sym.kind == SymKind::Global ? kGlobalA | kGlobalC : 0;
    // s := s + a[i] with s untyped in slot 1: the element is pushed, then the RSL form of Add
    // reads slot 1 as its left side (a) and writes it back (c). The opcode is already a combined
    // one, so fuse leaves it alone and `at` is this instruction.
    size_t at = emit(binaryForm(op, rForm(kFormRS, g)), op == Op::Add ? pos : value.pos, sym.index,
                     0, sym.index);
    m_f->code[at].global = g;
    return true;
}

// target := value, where emitValue pushes the value and gives its type.
// `value` (may be null) is the value's tree, used only to fuse x := x + e.
void Compiler::compileAssignTo(const Expr& target, const std::function<ScalarType()>& emitValue,
                               SourcePos pos, const Expr* value) {
    if (target.kind == ExprKind::Name) {
        Resolved r = resolve(target.name, target.pos);
        if (r.host && r.host->kind == detail::HostKind::Prop) {
            const detail::HostProp& p = m_host.props[static_cast<size_t>(r.host->index)];
            if (p.indexCount != 0) error(target.pos, "Index expected for '" + target.name + "'");
            if (!p.setter) error(target.pos, "Property '" + target.name + "' is read-only");
            emitValue();
            emit(Op::SetProp, pos, r.host->index, 0);
            return;
        }
        // Constants, routines and built-ins are caught here as well, since isVariable is false for
        // them.
        if (!isVariable(r) || r.sym->kind == SymKind::ExceptVar)
            error(target.pos, "Left side cannot be assigned to");
        if (value && compileFusedUpdate(target, r, *value, pos)) return;
        coerceTo(r.sym->type, emitValue(), pos);
        emitStore(r, pos);
        return;
    }
    if (target.kind == ExprKind::Index && target.left->kind == ExprKind::Name) {
        const Expr& base = *target.left;
        Resolved r = resolve(base.name, base.pos);
        if (r.host && r.host->kind == detail::HostKind::Prop) {
            const detail::HostProp& p = m_host.props[static_cast<size_t>(r.host->index)];
            // The count must match exactly; the indexes are pushed first and the value last, the
            // order SetProp takes them off by count.
            if (static_cast<int>(target.args.size()) != p.indexCount)
                error(target.pos, "Property '" + base.name + "' takes " +
                                      std::to_string(p.indexCount) + " index(es)");
            if (!p.setter) error(target.pos, "Property '" + base.name + "' is read-only");
            for (const ExprPtr& a : target.args)
                compileExpr(*a);
            emitValue();
            emit(Op::SetProp, pos, r.host->index, static_cast<int32_t>(target.args.size()));
            return;
        }
        if (target.args.size() == 1 && isElementBase(r)) {
            // The index is read where it lives, after the value, when the
            // value cannot change it (it calls nothing).
            const Expr& index = *target.args[0];
            Resolved ri;
            // a[i] := i * 2 pushes the value and lets StoreIndexVar read i itself. In a[i] := f(i)
            // the call might change i, so the index is pushed before it. A null `value` means the
            // caller gave no tree to judge by, and the index is pushed too. `ri` is filled in only
            // when the earlier tests hold.
            if (value && index.kind == ExprKind::Name && isPureRead(*value) &&
                isElementBase(ri = resolve(index.name, index.pos, false))) {
                emitValue();
                emitElement(Op::StoreIndexVar, pos, r, &ri);
            } else {
                compileExpr(index);
                emitValue();
                emitElement(Op::StoreIndex, pos, r, nullptr);
            }
            return;
        }
        // Several indexes, or an array of an outer routine or in a function's own name: the
        // reference goes first, then the indexes and the value, which is what SetIndex counts on.
        emitRef(base);
        for (const ExprPtr& a : target.args)
            compileExpr(*a);
        emitValue();
        emit(Op::SetIndex, pos, 0, static_cast<int32_t>(target.args.size()));
        return;
    }
    if (target.kind == ExprKind::Index) {
        // a[i][j] := v: an element of an array held in an element; every level
        // is changed in place, a shared one copied first.
        std::vector<const Expr*> levels;
        // Walks from the last index back to the variable, inserting at the front so the levels
        // read from left to right. For a[i][j, k] they are [i] and [j, k], the shape is [1, 2] and
        // the total 3. The VM needs the shape to divide the three pushed indexes among the levels.
        const Expr* root = &target;
        for (; root->kind == ExprKind::Index; root = root->left.get())
            levels.insert(levels.begin(), root);
        if (root->kind != ExprKind::Name) error(target.pos, "Left side cannot be assigned to");
        Resolved r = resolve(root->name, root->pos);
        if (!isVariable(r) || r.sym->kind == SymKind::ExceptVar)
            error(target.pos, "Left side cannot be assigned to");
        emitRef(*root);
        std::vector<Value> shape;
        size_t total = 0;
        for (const Expr* level : levels) {
            for (const ExprPtr& a : level->args)
                compileExpr(*a);
            shape.emplace_back(static_cast<int64_t>(level->args.size()));
            total += level->args.size();
        }
        emitValue();
        emit(Op::SetIndexPath, pos, constant(Value::ArrayOf(std::move(shape))),
             static_cast<int32_t>(total));
        return;
    }
    error(target.pos, "Left side cannot be assigned to");
}

void Compiler::compileCallStmt(const Expr& e) {
    // Catches `x = 5` written as a statement, which parses as a comparison, and names the likely
    // slip.
    if (e.kind == ExprKind::Binary && e.op == Tok::Equal)
        error(e.pos, "':=' expected but '=' found");
    if (e.kind != ExprKind::Name && e.kind != ExprKind::Call) error(e.pos, "Statement expected");
    compileCall(e, true);
}

void Compiler::compileIf(const Stmt& s) {
    compileExpr(*s.cond);
    // The target is unknown until the then-part is compiled. If the condition ended in a
    // comparison, this is the fused jump, and patch works the same.
    size_t toElse = emit(Op::JumpIfFalse, s.pos);
    compileStmt(*s.body[0]);
    if (s.hasElse) {
        // Must be emitted before toElse is patched, so that the else-part starts after this jump
        // and not on it.
        size_t toEnd = emit(Op::Jump, s.pos);
        patch(toElse);
        compileStmt(*s.elseBody[0]);
        patch(toEnd);
    } else {
        patch(toElse);
    }
}

void Compiler::compileCase(const Stmt& s) {
    compileExpr(*s.cond);
    int tmp = allocTemp(s.pos);
    // The selector is evaluated once and kept in a slot that stays reserved for the whole
    // statement, because later labels still compare with it.
    emit(Op::StoreLocal, s.pos, tmp);
    std::vector<size_t> toEnd;
    for (const CaseBranch& b : s.branches) {
        std::vector<size_t> toBody;
        for (const auto& [lo, hi] : b.labels) {
            emit(Op::LoadLocal, lo->pos, tmp);
            compileExpr(*lo);
            // A label without an upper bound is a single value. For 3..5 the code tests >= 3,
            // skips to the next label if that fails, then tests <= 5 and enters the body if that
            // holds.
            if (!hi) {
                emit(Op::Eq, lo->pos);
                toBody.push_back(emit(Op::JumpIfTrue, lo->pos));
                continue;
            }
            emit(Op::Ge, lo->pos);
            size_t skip = emit(Op::JumpIfFalse, lo->pos);
            emit(Op::LoadLocal, hi->pos, tmp);
            compileExpr(*hi);
            emit(Op::Le, hi->pos);
            toBody.push_back(emit(Op::JumpIfTrue, hi->pos));
            patch(skip);
        }
        // Reached when no label matched. The bodies' jumps are patched to just after it, so the
        // tests never run into the body by themselves.
        size_t toNext = emit(Op::Jump, b.pos);
        for (size_t j : toBody)
            patch(j);
        compileStmt(*b.body);
        toEnd.push_back(emit(Op::Jump, b.pos));
        patch(toNext);
    }
    // Falls in here when the last branch did not match either. Matched branches jump past it
    // through toEnd, so one branch never runs into the next.
    compileBlock(s.elseBody);
    for (size_t j : toEnd)
        patch(j);
    freeTemp();
}

// Unlike patch, this writes targets already taken with here(), so the fusing barrier was set at
// the time the targets were noted.
void Compiler::patchLoop(LoopCtx& loop, size_t continueTarget, size_t breakTarget) {
    for (size_t j : loop.continues)
        m_f->code[j].a = static_cast<int32_t>(continueTarget);
    for (size_t j : loop.breaks)
        m_f->code[j].a = static_cast<int32_t>(breakTarget);
}

void Compiler::compileFor(const Stmt& s) {
    Resolved r = resolve(s.target->name, s.target->pos);
    if (!isVariable(r) || r.sym->isResult)
        error(s.target->pos, "For loop control variable must be a simple variable");
    const Symbol& var = *r.sym;
    // ForTest and ForNext name the variable by slot or global index and count by one, so a step, a
    // var parameter or a variable of an outer routine takes the longer loop below.
    bool fast =
        !s.step && ((var.kind == SymKind::Local && !var.byRef && r.level == m_f->scope->level) ||
                    var.kind == SymKind::Global);

    coerceTo(ScalarType::Integer, compileExpr(*s.value), s.value->pos);
    // The start is stored before the limit is computed, so `for i := 2 to i + 3` runs to 5. Limit
    // and step are each evaluated once, before the first pass.
    emitStore(r, s.pos);
    int limit = allocTemp(s.pos);
    coerceTo(ScalarType::Integer, compileExpr(*s.limit), s.limit->pos);
    emit(Op::StoreLocal, s.pos, limit);
    int step = -1;
    if (s.step) {
        step = allocTemp(s.pos);
        coerceTo(ScalarType::Integer, compileExpr(*s.step), s.step->pos);
        emit(Op::StoreLocal, s.pos, step);
    }
    m_f->loops.push_back({m_f->regions.size(), {}, {}});
    if (fast) {
        // Runs once, before the first pass, and skips the loop if the range is empty; its exit
        // target in `c` is patched when the end is known.
        size_t test = emitOnVar(s.downto ? Op::ForTestDown : Op::ForTest, s.pos, var, limit);
        size_t body = here();
        compileStmt(*s.body[0]);
        size_t cont = here();
        // Continue lands here. This instruction steps and tests in one and goes straight back to
        // the body, not to the test above.
        emitOnVar(s.downto ? Op::ForNextDown : Op::ForNext, s.pos, var, limit,
                  static_cast<int32_t>(body));
        patchC(test);
        patchLoop(m_f->loops.back(), cont, here());
    } else {
        size_t top = here();
        emitLoad(r, s.pos);
        emit(Op::LoadLocal, s.pos, limit);
        emit(s.downto ? Op::Lt : Op::Gt, s.pos);
        size_t exit = emit(Op::JumpIfTrue, s.pos);
        compileStmt(*s.body[0]);
        size_t cont = here();
        // Stop at the bound itself, as the fused loop does: the variable never passes it.
        emitLoad(r, s.pos);
        emit(Op::LoadLocal, s.pos, limit);
        emit(s.downto ? Op::Le : Op::Ge, s.pos);
        size_t atBound = emit(Op::JumpIfTrue, s.pos);
        emitLoad(r, s.pos);
        if (step >= 0)
            emit(Op::LoadLocal, s.pos, step);
        else
            emit(Op::PushInt, s.pos, 1);
        emit(s.downto ? Op::Sub : Op::Add, s.pos);
        emitStore(r, s.pos);
        // Goes back to the top test, because a step can jump over the bound: 1 to 6 by 2 runs for
        // 1, 3 and 5, stores 7 and is stopped there. 1 to 5 by 2 ends at the bound test with the
        // variable at 5. For downto the step is subtracted.
        emit(Op::Jump, s.pos, static_cast<int32_t>(top));
        patch(exit);
        patch(atBound);
        patchLoop(m_f->loops.back(), cont, here());
    }
    m_f->loops.pop_back();
    if (step >= 0) freeTemp();
    freeTemp();
}

// for x in c do: c is evaluated once; an index runs from Low(c) to High(c).
void Compiler::compileForIn(const Stmt& s) {
    Resolved r = resolve(s.target->name, s.target->pos);
    if (!isVariable(r) || r.sym->isResult || r.sym->kind == SymKind::ExceptVar)
        error(s.target->pos, "For loop control variable must be a simple variable");
    // Collection, current index and last index live in slots of their own, so assigning to the
    // loop variable in the body does not disturb the iteration.
    int coll = allocTemp(s.pos);
    int index = allocTemp(s.pos);
    int high = allocTemp(s.pos);
    compileExpr(*s.value);
    emit(Op::StoreLocal, s.pos, coll);
    emit(Op::LoadLocal, s.pos, coll);
    // Starts at the array's own lower bound, which need not be 0. High is read once, before the
    // first pass.
    emit(Op::Intrinsic, s.pos, static_cast<int32_t>(Intrinsic::Low), 1);
    emit(Op::StoreLocal, s.pos, index);
    emit(Op::LoadLocal, s.pos, coll);
    emit(Op::Intrinsic, s.pos, static_cast<int32_t>(Intrinsic::High), 1);
    emit(Op::StoreLocal, s.pos, high);
    m_f->loops.push_back({m_f->regions.size(), {}, {}});
    size_t test = emit(Op::ForTest, s.pos, index, high);
    size_t body = here();
    emit(Op::LoadIndexVar, s.pos, coll, index);
    // The element's type is not known, so a typed loop variable gets its conversion on each pass.
    coerceTo(r.sym->type, ScalarType::Variant, s.pos);
    emitStore(r, s.pos);
    compileStmt(*s.body[0]);
    size_t cont = here();
    emit(Op::ForNext, s.pos, index, high, static_cast<int32_t>(body));
    patchC(test);
    patchLoop(m_f->loops.back(), cont, here());
    m_f->loops.pop_back();
    freeTemp();
    freeTemp();
    freeTemp();
}

void Compiler::compileWhile(const Stmt& s) {
    // The test sits after the body: one conditional jump per iteration.
    size_t toTest = emit(Op::Jump, s.pos);
    m_f->loops.push_back({m_f->regions.size(), {}, {}});
    size_t body = here();
    compileStmt(*s.body[0]);
    // Continue goes to the test, so the condition is evaluated again. The target must be marked
    // before the condition is compiled, or the condition could merge with the end of the body.
    size_t test = here();
    patch(toTest);
    compileExpr(*s.cond);
    emit(Op::JumpIfTrue, s.pos, static_cast<int32_t>(body));
    patchLoop(m_f->loops.back(), test, here());
    m_f->loops.pop_back();
}

void Compiler::compileRepeat(const Stmt& s) {
    m_f->loops.push_back({m_f->regions.size(), {}, {}});
    size_t body = here();
    compileBlock(s.body);
    size_t test = here();
    compileExpr(*s.cond);
    // `until` ends the loop when its condition is true, hence the jump back on false. Continue
    // goes to the condition, not to the top of the body.
    emit(Op::JumpIfFalse, s.endPos, static_cast<int32_t>(body));
    patchLoop(m_f->loops.back(), test, here());
    m_f->loops.pop_back();
}

void Compiler::compileTryExcept(const Stmt& s) {
    // `a` is the handler's address, patched below; `b` is 0 for except and 1 for finally. The
    // region is noted right after it, so an exit compiled inside the body removes the handler
    // first.
    size_t enter = emit(Op::TryEnter, s.pos, 0, 0);
    m_f->regions.push_back({Region::Except, nullptr});
    compileBlock(s.body);
    m_f->regions.pop_back();
    emit(Op::TryLeave, s.endPos);
    size_t toEnd = emit(Op::Jump, s.endPos);
    patch(enter);

    // While the handler is compiled, Exit and Break must end the exception with ExceptDone, and a
    // `raise` without a value is allowed; both look for this region.
    m_f->regions.push_back({Region::Handling, nullptr});
    std::vector<size_t> ends{toEnd};
    if (!s.handlers.empty()) {
        // There is one exception class, so the first handler takes every exception.
        const ExceptHandler& h = s.handlers.front();
        int slot = -1;
        std::string key;
        if (!h.varName.empty()) {
            slot = allocTemp(h.pos);
            emit(Op::PushExceptMessage, h.pos);
            // The variable holds the message text, not an object, so E and E.Message read the same
            // slot.
            emit(Op::StoreLocal, h.pos, slot);
            Symbol ev;
            ev.kind = SymKind::ExceptVar;
            ev.index = slot;
            key = fold(h.varName);
            auto saved = m_f->scope->names.find(key);
            std::optional<Symbol> shadowed;
            if (saved != m_f->scope->names.end()) {
                shadowed = saved->second;
                // The old entry has to go first, because emplace does not overwrite. A copy is put
                // back after the handler, so the name means the outer variable again.
                m_f->scope->names.erase(saved);
            }
            m_f->scope->names.emplace(key, ev);
            compileStmt(*h.body);
            m_f->scope->names.erase(key);
            if (shadowed) m_f->scope->names.emplace(key, *shadowed);
            freeTemp();
        } else {
            compileStmt(*h.body);
        }
    } else {
        compileBlock(s.elseBody);
    }
    m_f->regions.pop_back();
    // The handler's normal end. The protected block's normal end jumps past it, since then no
    // exception is pending.
    emit(Op::ExceptDone, s.endPos);
    for (size_t j : ends)
        patch(j);
}

void Compiler::compileTryFinally(const Stmt& s) {
    size_t enter = emit(Op::TryEnter, s.pos, 0, 1);
    m_f->regions.push_back({Region::Finally, &s.elseBody});
    compileBlock(s.body);
    m_f->regions.pop_back();
    emit(Op::TryLeave, s.endPos);
    // The handler is already removed, so an exception raised by the finally statements goes
    // outward instead of running them again. They are compiled here and once more below: with
    // try..finally nested in finally parts three deep, the innermost statements appear 8 times,
    // which is where kMaxCode matters.
    compileBlock(s.elseBody);
    size_t toEnd = emit(Op::Jump, s.endPos);
    patch(enter);
    // An exit from the finally statements on this path drops the exception with ExceptDone; if
    // they run to their end, Reraise passes it on.
    m_f->regions.push_back({Region::Handling, nullptr});
    compileBlock(s.elseBody);
    m_f->regions.pop_back();
    emit(Op::Reraise, s.endPos);
    patch(toEnd);
}

void Compiler::compileRaise(const Stmt& s) {
    if (!s.value) {
        // Any enclosing handler of this routine counts, not just the innermost region. Regions
        // belong to one routine, so a routine merely called from a handler cannot use it.
        bool handling = std::any_of(m_f->regions.begin(), m_f->regions.end(),
                                    [](const Region& r) { return r.kind == Region::Handling; });
        if (!handling)
            error(s.pos, "'raise' without an exception is only allowed in an except block");
        emit(Op::Reraise, s.pos);
        return;
    }
    compileExpr(*s.value);
    emit(Op::Raise, s.pos);
}

// Leaves protected regions above `downTo` on the way out of a block: handlers
// are removed and finally statements run, innermost first.
void Compiler::leaveRegions(size_t downTo, SourcePos pos) {
    // The source after a Break or Exit still lies inside these regions, so the list is put back
    // once the way out has been emitted.
    std::vector<Region> saved = m_f->regions;
    while (m_f->regions.size() > downTo) {
        Region r = m_f->regions.back();
        // Taken off before its finally statements are compiled. An Exit among them then leaves the
        // outer regions only; otherwise it would expand the same statements without end.
        m_f->regions.pop_back();
        if (r.kind == Region::Handling) {
            emit(Op::ExceptDone, pos);
        } else {
            emit(Op::TryLeave, pos);
            if (r.kind == Region::Finally) {
                std::vector<LoopCtx> loops;
                loops.swap(m_f->loops); // break/continue inside the copy belong to its own loops
                compileBlock(*r.finallyBody);
                loops.swap(m_f->loops);
            }
        }
    }
    m_f->regions = std::move(saved);
}

void Compiler::compileExit(SourcePos pos) {
    // Depth 0 leaves every region of the routine. The result is already in its slot, so finally
    // statements run on the way may still read or change it.
    leaveRegions(0, pos);
    emit(Op::Return, pos);
}

void Compiler::compileLoopJump(bool isBreak, SourcePos pos) {
    if (m_f->loops.empty())
        error(pos, std::string(isBreak ? "'Break'" : "'Continue'") + " outside a loop");
    LoopCtx& loop = m_f->loops.back();
    // With one try around the loop and another inside it, regionDepth is 1 and two regions are
    // open: the inner one is left, the outer one stays in force.
    size_t depth = loop.regionDepth;
    leaveRegions(depth, pos);
    // The target is filled in by patchLoop when the loop ends.
    size_t j = emit(Op::Jump, pos);
    (isBreak ? m_f->loops.back().breaks : m_f->loops.back().continues).push_back(j);
}

// Expressions ------------------------------------------------------------------------

ScalarType Compiler::compileExpr(const Expr& e) {
    switch (e.kind) {
    case ExprKind::Literal:
        pushValue(e.value, e.pos);
        if (e.value.isInteger()) return ScalarType::Integer;
        if (e.value.isDouble()) return ScalarType::Double;
        if (e.value.isString()) return ScalarType::String;
        // Booleans and other literals count as unknown, so storing one in a typed variable adds a
        // Coerce.
        return ScalarType::Variant;
    case ExprKind::Name:
        return compileName(e);
    case ExprKind::Call:
        return compileCall(e, false);
    case ExprKind::Index:
        return compileIndex(e);
    case ExprKind::Field: {
        // E.Message of an `on E: Exception` handler; other fields have no objects to read.
        if (e.left->kind == ExprKind::Name) {
            Resolved r = resolve(e.left->name, e.left->pos);
            if (r.sym && r.sym->kind == SymKind::ExceptVar) {
                if (SameIdent(e.name, "Message")) {
                    // A plain LoadLocal is enough: the name exists only while its handler's body
                    // is compiled, and nested routines, which would need LoadOuter, were compiled
                    // before that.
                    emit(Op::LoadLocal, e.pos, r.sym->index);
                    return ScalarType::String;
                }
                if (SameIdent(e.name, "ClassName")) {
                    pushValue(Value(u"Exception"), e.pos);
                    return ScalarType::String;
                }
            }
        }
        error(e.pos, "Field '" + e.name + "' is not supported here");
    }
    case ExprKind::Unary: {
        ScalarType t = compileExpr(*e.left);
        if (e.op == Tok::KwNot) {
            emit(Op::Not, e.pos);
            return t == ScalarType::Boolean || t == ScalarType::Integer ? t : ScalarType::Variant;
        }
        emit(Op::Neg, e.pos);
        return t == ScalarType::Integer || t == ScalarType::Double ? t : ScalarType::Variant;
    }
    case ExprKind::Binary:
        return compileBinary(e);
    case ExprKind::ArrayCtor:
        for (const ExprPtr& a : e.args) {
            if (a->kind == ExprKind::Binary && a->op == Tok::DotDot)
                error(a->pos, "A range is only allowed in a set after 'in'");
            compileExpr(*a);
        }
        // Takes all the items off and pushes one array, so with no items it adds one value to the
        // stack.
        emit(Op::NewArray, e.pos, 0, static_cast<int32_t>(e.args.size()));
        return ScalarType::Variant;
    }
    return ScalarType::Variant;
}

ScalarType Compiler::compileName(const Expr& e) {
    Resolved r = resolve(e.name, e.pos);
    // Tested before the host cases, because a host constant has `host` set as well.
    if (r.isConstant) {
        pushValue(r.constant, e.pos);
        return r.constant.isInteger() ? ScalarType::Integer : ScalarType::Variant;
    }
    if (r.sym) {
        const Symbol& s = *r.sym;
        switch (s.kind) {
        case SymKind::Const:
            pushValue(s.value, e.pos);
            return s.value.isInteger()
                       ? ScalarType::Integer
                       : (s.value.isString() ? ScalarType::String : ScalarType::Variant);
        case SymKind::Local:
        case SymKind::Global:
            if (s.isResult) return compileCall(e, false); // a function's name reads as a call
            emitLoad(r, e.pos);
            return s.type;
        case SymKind::ExceptVar:
            emit(Op::LoadLocal, e.pos, s.index);
            return ScalarType::String;
        case SymKind::Routine:
        case SymKind::External:
            // A bare routine name in an expression is a call without arguments.
            return compileCall(e, false);
        }
    }
    if (r.builtin) return compileCall(e, false);
    if (r.host && r.host->kind == detail::HostKind::Method) return compileCall(e, false);
    if (r.host && r.host->kind == detail::HostKind::Prop) {
        const detail::HostProp& p = m_host.props[static_cast<size_t>(r.host->index)];
        if (p.indexCount != 0) error(e.pos, "Index expected for '" + e.name + "'");
        if (!p.getter) error(e.pos, "Property '" + e.name + "' is write-only");
        emit(Op::GetProp, e.pos, r.host->index, 0);
        return ScalarType::Variant;
    }
    error(e.pos, "Undeclared identifier: '" + e.name + "'");
}

void Compiler::compileArgsFor(int routine, const std::vector<ExprPtr>& args, SourcePos pos) {
    const Routine& sig = m_prog->routines[static_cast<size_t>(routine)];
    // Parameters with defaults may be left out from the right. Whatever the caller wrote,
    // paramCount values are on the stack afterwards.
    if (static_cast<int>(args.size()) < sig.requiredParams)
        error(pos, "Not enough actual parameters");
    if (static_cast<int>(args.size()) > sig.paramCount) error(pos, "Too many actual parameters");
    for (size_t i = 0; i < args.size(); ++i) {
        if (sig.byRef[i])
            emitRef(*args[i]);
        else
            compileExpr(*args[i]);
    }
    for (size_t i = args.size(); i < static_cast<size_t>(sig.paramCount); ++i)
        pushValue(sig.defaults[i - static_cast<size_t>(sig.requiredParams)], pos);
}

// A call, with or without parentheses. As a statement its result is dropped.
ScalarType Compiler::compileCall(const Expr& e, bool asStatement) {
    static const std::vector<ExprPtr> kNoArgs;
    const Expr& callee = e.kind == ExprKind::Call ? *e.left : e;
    const std::vector<ExprPtr>& args = e.kind == ExprKind::Call ? e.args : kNoArgs;
    SourcePos pos = e.pos;

    // Exception.Create('text') (any class name) is the text the exception carries.
    if (callee.kind == ExprKind::Field) {
        // The class name is not looked up and arguments after the first are not compiled. `raise
        // Exception.Create('x')` therefore pushes 'x' and raises it.
        if (SameIdent(callee.name, "Create") && !args.empty()) {
            compileExpr(*args[0]);
            if (asStatement) emit(Op::Pop, pos);
            return ScalarType::Variant;
        }
        error(callee.pos, "Method calls on objects are not supported");
    }
    if (callee.kind != ExprKind::Name) error(callee.pos, "Routine name expected");
    Resolved r = resolve(callee.name, callee.pos);
    ScalarType result = ScalarType::Variant;

    if (r.sym && (r.sym->kind == SymKind::Routine || r.sym->isResult)) {
        // Within the function its own name is a variable symbol, so the routine to call is kept
        // separately for recursion.
        int index = r.sym->isResult ? r.sym->routine : r.sym->index;
        const Routine& sig = m_prog->routines[static_cast<size_t>(index)];
        if (!asStatement && !sig.isFunction)
            error(callee.pos, "Procedure '" + callee.name + "' has no result");
        compileArgsFor(index, args, pos);
        // paramCount and not the number of arguments written, since the defaults were pushed as
        // well.
        emit(Op::Call, pos, index, sig.paramCount);
        if (r.sym->isResult) result = r.sym->type;
    } else if (r.sym && r.sym->kind == SymKind::External) {
        const ExternalDecl& d = m_prog->externals[static_cast<size_t>(r.sym->index)];
        if (args.size() != d.params.size())
            error(pos, args.size() < d.params.size() ? "Not enough actual parameters"
                                                     : "Too many actual parameters");
        for (const ExprPtr& a : args)
            compileExpr(*a);
        emit(Op::CallExternal, pos, r.sym->index, static_cast<int32_t>(args.size()));
    } else if (r.sym) {
        if (e.kind == ExprKind::Call || asStatement)
            error(callee.pos, "'" + callee.name + "' is not a routine");
        return compileExpr(callee);
    } else if (r.builtin) {
        return compileBuiltin(*r.builtin, args, pos, asStatement);
    } else if (r.host && r.host->kind == detail::HostKind::Method) {
        const detail::HostMethod& m = m_host.methods[static_cast<size_t>(r.host->index)];
        int n = static_cast<int>(args.size());
        // With argCount 4 and 1 optional, 3 or 4 arguments are accepted. No defaults are pushed
        // for a host method; the call carries the actual number.
        if (m.argCount != kVariadicArgs) {
            if (n < m.argCount - m.optionalArgCount) error(pos, "Not enough actual parameters");
            if (n > m.argCount) error(pos, "Too many actual parameters");
        }
        if (!asStatement && m.resultType == tkNone)
            error(callee.pos, "Procedure '" + callee.name + "' has no result");
        for (size_t i = 0; i < args.size(); ++i) {
            if (m.IsVarArg(i))
                emitRef(*args[i]);
            else
                compileExpr(*args[i]);
        }
        emit(Op::CallHost, pos, r.host->index, n);
        // Types not listed stay unknown and are converted at run time where a typed variable needs
        // it.
        switch (m.resultType) {
        case tkInteger:
            result = ScalarType::Integer;
            break;
        case tkFloat:
            result = ScalarType::Double;
            break;
        case tkString:
            result = ScalarType::String;
            break;
        case tkBoolean:
            result = ScalarType::Boolean;
            break;
        default:
            break;
        }
    } else {
        error(callee.pos, "'" + callee.name + "' is not a routine");
    }
    // Each kind of call that gets here leaves one value, a procedure's included, so a statement
    // has to drop it to keep the stack level.
    if (asStatement) emit(Op::Pop, pos);
    return result;
}

ScalarType Compiler::compileBuiltin(const BuiltinRow& b, const std::vector<ExprPtr>& args,
                                    SourcePos pos, bool asStatement) {
    int n = static_cast<int>(args.size());
    if (n < b.minArgs) error(pos, "Not enough actual parameters");
    if (n > b.maxArgs) error(pos, "Too many actual parameters");
    // The routines used as statements leave nothing on the stack and return before the Pop at the
    // end.
    bool statementOnly = b.kind != Builtin::Pure && b.kind != Builtin::ExceptionMessage;
    if (statementOnly && !asStatement) error(pos, "'" + std::string(b.name) + "' has no result");
    switch (b.kind) {
    case Builtin::Inc:
    case Builtin::Dec: {
        const Expr& target = *args[0];
        bool plus = b.kind == Builtin::Inc;
        if (target.kind == ExprKind::Name) {
            Resolved r = resolve(target.name, target.pos);
            if (!isVariable(r)) error(target.pos, "Variable required");
            const Symbol& s = *r.sym;
            bool plain = (s.kind == SymKind::Local && !s.byRef && r.level == m_f->scope->level) ||
                         s.kind == SymKind::Global;
            // Same limits as in compileFusedUpdate: the step must survive being negated for Dec.
            // Dec(i, 5) becomes an IncVar with -5.
            bool smallStep =
                n == 1 ||
                (args[1]->kind == ExprKind::Literal && args[1]->value.isInteger() &&
                 args[1]->value.rawInt() > INT32_MIN && args[1]->value.rawInt() <= INT32_MAX);
            if (plain && smallStep) {
                int64_t k = n == 1 ? 1 : args[1]->value.rawInt();
                emitOnVar(Op::IncVar, pos, s, static_cast<int32_t>(plus ? k : -k));
                return ScalarType::Variant;
            }
        }
        // Read, add, write back (a variable, an element or a property).
        compileAssignTo(
            target,
            [&] {
                // Run by compileAssignTo after it has pushed whatever the target needs. The tree
                // argument is null because there is no source expression for the sum, which also
                // keeps the fused paths out.
                compileExpr(target);
                if (n == 2)
                    compileExpr(*args[1]);
                else
                    emit(Op::PushInt, pos, 1);
                emit(plus ? Op::Add : Op::Sub, pos);
                return ScalarType::Variant;
            },
            pos, nullptr);
        return ScalarType::Variant;
    }
    case Builtin::SetLength:
    case Builtin::Delete:
    case Builtin::Insert: {
        // v := SetLengthOf(v, n) and the like; the modified argument is the target.
        const Expr& target = *args[b.kind == Builtin::Insert ? 1 : 0];
        compileAssignTo(
            target,
            [&] {
                for (const ExprPtr& a : args)
                    compileExpr(*a);
                emit(Op::Intrinsic, pos, static_cast<int32_t>(b.intrinsic), n);
                return ScalarType::Variant;
            },
            pos, nullptr);
        return ScalarType::Variant;
    }
    case Builtin::Exit:
        if (n == 1) {
            if (m_f->resultSlot < 0) error(pos, "Exit with a value is only allowed in a function");
            coerceTo(m_f->resultType, compileExpr(*args[0]), pos);
            // Stored before compileExit emits the finally statements, so nothing stays on the
            // stack while they run. resultSlot is negative outside a function.
            emit(Op::StoreLocal, pos, m_f->resultSlot);
        }
        compileExit(pos);
        return ScalarType::Variant;
    case Builtin::Break:
        compileLoopJump(true, pos);
        return ScalarType::Variant;
    case Builtin::Continue:
        compileLoopJump(false, pos);
        return ScalarType::Variant;
    case Builtin::RaiseException:
        compileExpr(*args[n - 1]); // RaiseException(kind, text) keeps the text
        emit(Op::Raise, pos);
        return ScalarType::Variant;
    case Builtin::ExceptionMessage:
        emit(Op::PushExceptMessage, pos);
        break;
    case Builtin::Pure:
        for (const ExprPtr& a : args)
            compileExpr(*a);
        emit(Op::Intrinsic, pos, static_cast<int32_t>(b.intrinsic), n);
        break;
    }
    if (asStatement) emit(Op::Pop, pos);
    if (b.intrinsic == Intrinsic::Chr) return ScalarType::String;
    if (b.kind == Builtin::ExceptionMessage) return ScalarType::String;
    if (b.intrinsic == Intrinsic::Assigned) return ScalarType::Boolean;
    // What is left are Length, High, Low and Ord.
    return ScalarType::Integer;
}

ScalarType Compiler::compileIndex(const Expr& e) {
    const Expr& base = *e.left;
    int n = static_cast<int>(e.args.size());
    if (base.kind == ExprKind::Name) {
        Resolved r = resolve(base.name, base.pos);
        if (r.host && r.host->kind == detail::HostKind::Prop) {
            const detail::HostProp& p = m_host.props[static_cast<size_t>(r.host->index)];
            // The count has to match exactly, as for assignments in compileAssignTo.
            if (n != p.indexCount)
                error(e.pos, "Property '" + base.name + "' takes " + std::to_string(p.indexCount) +
                                 " index(es)");
            if (!p.getter) error(e.pos, "Property '" + base.name + "' is write-only");
            for (const ExprPtr& a : e.args)
                compileExpr(*a);
            emit(Op::GetProp, e.pos, r.host->index, n);
            return ScalarType::Variant;
        }
        if (n == 1 && isElementBase(r)) {
            const Expr& index = *e.args[0];
            Resolved ri;
            if (index.kind == ExprKind::Name &&
                isElementBase(ri = resolve(index.name, index.pos, false))) {
                // a[i] with both in plain variables or globals is one instruction that pushes the
                // element. For a[i + 1] the index is computed on the stack and LoadIndex replaces
                // it with the element.
                emitElement(Op::LoadIndexVar, e.pos, r, &ri);
            } else {
                compileExpr(index);
                emitElement(Op::LoadIndex, e.pos, r, nullptr);
            }
            return ScalarType::Variant;
        }
    }
    // The general way: the base is a value on the stack, then the indexes. Serves several indexes,
    // arrays of outer routines and results of calls.
    compileExpr(base);
    for (const ExprPtr& a : e.args)
        compileExpr(*a);
    emit(Op::GetIndex, e.pos, 0, n);
    return ScalarType::Variant;
}

// x in [a, b, lo..hi]: a chain of comparisons against x held in a temporary.
void Compiler::compileMembership(const Expr& e) {
    compileExpr(*e.left);
    int tmp = allocTemp(e.pos);
    // The left side is evaluated once even if the set is empty, in which case the code runs
    // straight on to the push of false.
    emit(Op::StoreLocal, e.pos, tmp);
    std::vector<size_t> found;
    for (const ExprPtr& item : e.right->args) {
        if (item->kind == ExprKind::Binary && item->op == Tok::DotDot) {
            emit(Op::LoadLocal, item->pos, tmp);
            compileExpr(*item->left);
            emit(Op::Ge, item->pos);
            // Below the lower bound: go on to the next item. For x in [1, 4..6] with x = 3, the
            // test = 1 fails, >= 4 fails and skips, and false is pushed.
            size_t skip = emit(Op::JumpIfFalse, item->pos);
            emit(Op::LoadLocal, item->pos, tmp);
            compileExpr(*item->right);
            emit(Op::Le, item->pos);
            found.push_back(emit(Op::JumpIfTrue, item->pos));
            patch(skip);
        } else {
            emit(Op::LoadLocal, item->pos, tmp);
            compileExpr(*item);
            emit(Op::Eq, item->pos);
            found.push_back(emit(Op::JumpIfTrue, item->pos));
        }
    }
    emit(Op::PushConst, e.pos, constant(Value(false)));
    size_t done = emit(Op::Jump, e.pos);
    // Each path pushes one value, but the count runs through both. Without the correction the
    // depth would be one too high and compileStmt would report an unbalanced stack.
    m_f->depth -= 1; // the two pushes below are alternatives
    for (size_t j : found)
        patch(j);
    emit(Op::PushConst, e.pos, constant(Value(true)));
    patch(done);
    freeTemp();
}

ScalarType Compiler::compileBinary(const Expr& e) {
    if (e.op == Tok::DotDot) error(e.pos, "A range is only allowed in a set after 'in'");
    // A set written out in place is expanded into comparisons; `in` with any other right side uses
    // InArray.
    if (e.op == Tok::KwIn && e.right->kind == ExprKind::ArrayCtor) {
        compileMembership(e);
        return ScalarType::Boolean;
    }
    Op op;
    ScalarType type;
    // compileBinaryRight emits nothing when it answers false, so the operands can then be compiled
    // in the usual order.
    if (binaryOpOf(e.op, op) && compileBinaryRight(e, op, type)) return type;
    ScalarType lt = compileExpr(*e.left);
    if (e.op == Tok::KwAnd || e.op == Tok::KwOr) {
        // The operator itself decides on a Boolean left operand; the jump only
        // spares evaluating a right operand that is more than a plain read.
        bool jumps = !isPlainRead(*e.right);
        // The jump goes to just after the operator. When it is taken, the left value is still on
        // the stack and serves as the result, so both ways end at the same depth.
        size_t jump = jumps ? emit(e.op == Tok::KwAnd ? Op::AndThen : Op::OrElse, e.pos) : 0;
        ScalarType rt = compileExpr(*e.right);
        emit(e.op == Tok::KwAnd ? Op::And : Op::Or, e.pos);
        if (jumps) patch(jump);
        // Known only when both sides have the same type; Boolean with Integer is left open.
        if (lt == rt && (lt == ScalarType::Boolean || lt == ScalarType::Integer)) return lt;
        return ScalarType::Variant;
    }
    ScalarType rt = compileExpr(*e.right);
    // Asked again because the condition above may have failed on this very question, leaving `op`
    // unset.
    if (!binaryOpOf(e.op, op)) error(e.pos, "Operator not supported");
    emit(op, e.pos);
    return binaryResultType(op, lt, rt);
}

// A variable or an integer on the left of an operand that calls nothing but is
// not itself folded: the operand is computed first and one instruction reads
// the left side itself. Reading a variable or an integer cannot fail and the
// operand cannot change the variable, so the order is never seen.
bool Compiler::compileBinaryRight(const Expr& e, Op op, ScalarType& type) {
    FoldedOperand left;
    // If the right side can be folded too, the peephole step makes an LL or LI form from the usual
    // order, so nothing is gained here.
    if (!isPlainBinary(op) || !foldedOperand(*e.left, &left) || foldedOperand(*e.right) ||
        !isPureRead(*e.right))
        return false;
    ScalarType lt = staticTypeOf(*e.left);
    ScalarType rt = compileExpr(*e.right);
    uint8_t g = left.isGlobal ? kGlobalA : 0;
    size_t at =
        emit(binaryForm(op, left.isInteger ? kFormRI : rForm(kFormR, g)), e.pos, left.operand);
    m_f->code[at].global = g;
    type = binaryResultType(op, lt, rt);
    return true;
}
} // namespace

// The instructions refer to host methods and properties by their index in the host's tables, so a
// compiled program fits only a host whose tables keep that order. `host` itself is held just for
// the length of this call.
std::shared_ptr<Program> CompileProgram(const ProgramAst& ast, const detail::ScripterImpl& host,
                                        bool allowDLLCalls) {
    return Compiler(host, allowDLLCalls).run(ast);
}

} // namespace pascal
