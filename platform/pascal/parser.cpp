// Parsing: tokens to the syntax tree (see ast.h).
//
// Recursive descent for declarations and statements; expressions by
// precedence climbing over the operator table below. Every syntax error goes
// through one function that adds the position, and "expected" messages for
// closing tokens name where the construct opened. Nesting is bounded (parser
// recursion and expression height) so hostile input gets an error, not a
// stack overflow in the parser, the compiler or the tree's destructor.
#include "ast.h"

namespace pascal {

namespace {

// Builds a ProgramAst from the token vector with one cursor, m_pos, that only moves forward. A
// parse method typically starts with the cursor on its construct's first token and leaves it on
// the first token it does not own, so methods chain without handing positions around. parseProgram
// sorts top-level text into declarations and main statements; statements call parseExpr for their
// operands, and parseExpr works down through parseBinary, parseUnary, parsePostfix and
// parsePrimary. One nesting count is shared by routines, statements and expressions. The first
// error throws and abandons the tree.
constexpr int kMaxNesting = 200;    // nested statements / parenthesised expressions
// Separate from the nesting limit because a chain such as 1+1+1 is built by a loop: it adds height
// to the tree without deeper parser recursion.
constexpr int kMaxExprDepth = 1000; // height of one expression tree (long operator chains)

// Binary operators and their precedence (higher binds tighter); all associate left.
struct BinaryOpInfo {
    Tok tok;
    int prec;
};
// The words and and or share levels with * and +, above the comparisons, so a = 1 and b = 2 groups
// as (a = (1 and b)) = 2. A kind missing here ends an expression; DotDot is left out, so array
// bounds, case labels and set ranges can pick it up themselves.
constexpr BinaryOpInfo kBinaryOps[] = {
    {Tok::Equal, 1},   {Tok::NotEqual, 1},     {Tok::Less, 1},  {Tok::LessEqual, 1},
    {Tok::Greater, 1}, {Tok::GreaterEqual, 1}, {Tok::KwIn, 1},  {Tok::Plus, 2},
    {Tok::Minus, 2},   {Tok::KwOr, 2},         {Tok::KwXor, 2}, {Tok::Star, 3},
    {Tok::Slash, 3},   {Tok::KwDiv, 3},        {Tok::KwMod, 3}, {Tok::KwAnd, 3},
    {Tok::KwShl, 3},   {Tok::KwShr, 3},
};

int binaryPrecedence(Tok t) {
    for (const BinaryOpInfo& op : kBinaryOps)
        if (op.tok == t) return op.prec;
    return 0;
}

class Parser {
public:
    // The token vector is held by reference and must outlive the parser. It must not be empty and
    // must end in Eof, since cur() reads it without a check and the parse loops stop at Eof.
    explicit Parser(const std::vector<Token>& toks) : m_toks(toks) {}

    ProgramAst parseProgram();

private:
    // Token access ----------------------------------------------------------------
    const Token& cur() const { return m_toks[m_pos]; }
    const Token& ahead(size_t k) const { return m_toks[std::min(m_pos + k, m_toks.size() - 1)]; }
    bool at(Tok t) const { return cur().kind == t; }
    bool atIdent(const char* word) const { return at(Tok::Ident) && SameIdent(cur().text, word); }
    // Stays on the last token instead of running off the end, so Eof can be read any number of
    // times. The returned reference points into the token vector and stays valid after later
    // moves.
    const Token& next() {
        const Token& t = m_toks[m_pos];
        if (m_pos + 1 < m_toks.size()) ++m_pos;
        return t;
    }
    // Skip the token when it is t.
    bool accept(Tok t) {
        if (!at(t)) return false;
        next();
        return true;
    }

    // All syntax errors come here.
    [[noreturn]] void error(SourcePos pos, const std::string& msg) { ThrowCompileError(pos, msg); }

    std::string found() const {
        const Token& t = cur();
        if (t.kind == Tok::Ident) return "identifier '" + t.text + "'";
        if (t.kind == Tok::Integer || t.kind == Tok::Real) return "number " + t.text;
        if (t.kind == Tok::String) return "string constant";
        return TokenName(t.kind);
    }

    // Check that the next token is t and skip it.
    const Token& expect(Tok t) {
        if (!at(t)) error(cur().pos, TokenName(t) + " expected but " + found() + " found");
        return next();
    }

    // Check for the token closing a construct opened at `open`.
    void expectClose(Tok t, const char* opener, SourcePos open) {
        if (!at(t))
            error(cur().pos, TokenName(t) + " expected (to close '" + opener + "' at line " +
                                 std::to_string(open.line) + ") but " + found() + " found");
        next();
    }

    std::string expectIdent() { return expect(Tok::Ident).text; }

    // Nesting guard -----------------------------------------------------------------
    struct Nest {
        Parser& p;
        explicit Nest(Parser& parser) : p(parser) {
            // Counts one level for as long as the guard lives, so an early return gives it back.
            // parseStatement, parseExpr, parseRoutine and prefix operators share the count: in a
            // top-level x := ((1)) the statement takes one level, the value a second and each
            // parenthesis one more, which leaves room for 198 parentheses.
            if (++p.m_nesting > kMaxNesting) p.error(p.cur().pos, "Nesting too deep");
        }
        ~Nest() { --p.m_nesting; }
    };

    ExprPtr makeExpr(ExprKind kind, SourcePos pos) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->pos = pos;
        return e;
    }
    // Recomputes e's height from its children and bounds it.
    ExprPtr sealed(ExprPtr e) {
        // Only direct children are read, since their heights were set when they were built. Call
        // this after attaching them and before the node becomes a child itself, or the height is
        // too low and the limit stops working.
        int d = 0;
        if (e->left) d = std::max(d, e->left->depth);
        if (e->right) d = std::max(d, e->right->depth);
        for (const ExprPtr& a : e->args)
            d = std::max(d, a->depth);
        e->depth = d + 1;
        if (e->depth > kMaxExprDepth) error(e->pos, "Expression too complex");
        return e;
    }

    // Declarations -----------------------------------------------------------------
    bool atDeclaration() const {
        return at(Tok::KwVar) || at(Tok::KwConst) || at(Tok::KwProcedure) || at(Tok::KwFunction) ||
               at(Tok::KwUses) || at(Tok::KwType);
    }
    void parseDeclaration(Block& block, bool topLevel);
    void parseUses();
    void parseVarSection(std::vector<VarDecl>& vars);
    void parseConstSection(std::vector<ConstDecl>& consts);
    std::string parseTypeName(std::vector<std::pair<ExprPtr, ExprPtr>>* arrayBounds);
    RoutinePtr parseRoutine();
    void parseParams(RoutineDecl& r);
    bool parseDirectives(RoutineDecl& r);
    void parseExternal(RoutineDecl& r);

    // Statements -------------------------------------------------------------------
    std::vector<StmtPtr> parseStatementList(std::initializer_list<Tok> terminators);
    StmtPtr parseStatement();
    StmtPtr makeStmt(StmtKind kind, SourcePos pos) {
        auto s = std::make_unique<Stmt>();
        s->kind = kind;
        s->pos = pos;
        return s;
    }
    StmtPtr parseCompound();
    StmtPtr parseIf();
    StmtPtr parseCase();
    StmtPtr parseFor();
    StmtPtr parseWhile();
    StmtPtr parseRepeat();
    StmtPtr parseTry();
    StmtPtr parseRaise();
    StmtPtr parseSimple();

    // Expressions ------------------------------------------------------------------
    ExprPtr parseExpr();
    ExprPtr parseBinary(int minPrec);
    ExprPtr parseUnary();
    ExprPtr parsePostfix(ExprPtr e);
    ExprPtr parsePrimary();
    std::vector<ExprPtr> parseArgs(Tok close, const char* opener, SourcePos open);

    const std::vector<Token>& m_toks;
    size_t m_pos = 0;
    int m_nesting = 0;
};

// Program ----------------------------------------------------------------------------

ProgramAst Parser::parseProgram() {
    ProgramAst prog;
    if (accept(Tok::KwProgram)) {
        expectIdent();
        expect(Tok::Semicolon);
    }
    prog.mainPos = cur().pos;
    // Declarations and main statements may interleave; `end.` ends the script.
    while (!at(Tok::Eof)) {
        if (atDeclaration()) {
            parseDeclaration(prog.decls, true);
            continue;
        }
        if (!prog.hasMain) prog.mainPos = cur().pos;
        prog.hasMain = true;
        // Remembered before parsing, because only a begin block may be closed by a dot. Text after
        // that dot is not parsed.
        bool compound = at(Tok::KwBegin);
        prog.mainBody.push_back(parseStatement());
        if (compound && accept(Tok::Dot)) break;
        if (at(Tok::Eof)) break;
        if (!accept(Tok::Semicolon)) {
            // A declaration may follow a statement directly, without a semicolon. Anything else is
            // an error, which also catches a stray end or else at the top level.
            if (atDeclaration()) continue;
            error(cur().pos, "';' expected but " + found() + " found");
        }
    }
    prog.endPos = cur().pos;
    return prog;
}

void Parser::parseDeclaration(Block& block, bool topLevel) {
    switch (cur().kind) {
    case Tok::KwUses:
        if (!topLevel) error(cur().pos, "'uses' is only allowed at the top of a script");
        return parseUses();
    case Tok::KwVar:
        return parseVarSection(block.vars);
    case Tok::KwConst:
        return parseConstSection(block.consts);
    case Tok::KwType:
        error(cur().pos, "Type declarations are not supported");
    default:
        block.routines.push_back(parseRoutine());
    }
}

// uses A, B.C, 'file';  — accepted and ignored: every library is always visible.
void Parser::parseUses() {
    next();
    do {
        if (at(Tok::String)) {
            next();
            // In a do loop continue goes to the condition, so the comma is still tested and
            // skipped.
            continue;
        }
        expectIdent();
        while (accept(Tok::Dot))
            expectIdent();
        if (atIdent("in")) {
            next();
            expect(Tok::String);
        }
    } while (accept(Tok::Comma));
    expect(Tok::Semicolon);
}

void Parser::parseVarSection(std::vector<VarDecl>& vars) {
    next();
    // A section goes on as long as a name follows its last semicolon and ends at any other token,
    // such as begin.
    do {
        std::vector<VarDecl> group;
        do {
            VarDecl v;
            v.pos = cur().pos;
            v.name = expectIdent();
            group.push_back(std::move(v));
        } while (accept(Tok::Comma));
        if (accept(Tok::Colon)) {
            std::vector<std::pair<ExprPtr, ExprPtr>> bounds;
            std::string type = parseTypeName(&bounds);
            // One bounds list serves the whole group: with a, b: array [1..3, 0..9] both point to
            // the same two pairs. It stays null for a type without static bounds.
            auto shared = bounds.empty()
                              ? nullptr
                              : std::make_shared<const std::vector<std::pair<ExprPtr, ExprPtr>>>(
                                    std::move(bounds));
            for (VarDecl& v : group) {
                v.typeName = type;
                v.arrayBounds = shared;
            }
        }
        if (accept(Tok::Equal)) {
            if (group.size() != 1) error(cur().pos, "Only one variable can be initialized");
            group.front().init = parseExpr();
        }
        expect(Tok::Semicolon);
        for (VarDecl& v : group)
            vars.push_back(std::move(v));
    } while (at(Tok::Ident));
}

void Parser::parseConstSection(std::vector<ConstDecl>& consts) {
    next();
    do {
        ConstDecl c;
        c.pos = cur().pos;
        c.name = expectIdent();
        // The type is checked for syntax and then dropped; passing null also rules out static
        // array bounds.
        if (accept(Tok::Colon)) parseTypeName(nullptr);
        expect(Tok::Equal);
        c.value = parseExpr();
        expect(Tok::Semicolon);
        consts.push_back(std::move(c));
    } while (at(Tok::Ident));
}

// A type: a name (Integer, string, TStringList...) or `array [bounds] of T`.
std::string Parser::parseTypeName(std::vector<std::pair<ExprPtr, ExprPtr>>* arrayBounds) {
    if (accept(Tok::KwArray)) {
        if (at(Tok::LBracket)) {
            SourcePos open = next().pos;
            // A null arrayBounds means the caller has nowhere to keep bounds. The element type
            // below is parsed that way too, so array [1..2] of array [1..3] is rejected and
            // further dimensions go inside one pair of brackets: [1..2, 1..3].
            if (!arrayBounds) error(open, "Static array bounds are only allowed for variables");
            do {
                ExprPtr lo = parseExpr();
                expect(Tok::DotDot);
                ExprPtr hi = parseExpr();
                arrayBounds->emplace_back(std::move(lo), std::move(hi));
            } while (accept(Tok::Comma));
            expectClose(Tok::RBracket, "[", open);
        }
        if (accept(Tok::KwOf)) parseTypeName(nullptr); // the element type is optional
        return "array";
    }
    std::string name = expectIdent();
    // Only the last part of a dotted name is kept: System.Integer becomes Integer.
    while (accept(Tok::Dot))
        name = expectIdent();
    return name;
}

RoutinePtr Parser::parseRoutine() {
    auto r = std::make_unique<RoutineDecl>();
    r->isFunction = at(Tok::KwFunction);
    r->pos = next().pos;
    r->name = expectIdent();
    if (at(Tok::LParen)) parseParams(*r);
    // A colon is taken only for a function; after a procedure it fails at the semicolon check. A
    // function may omit its type, and resultType is then left as it was created.
    if (r->isFunction && accept(Tok::Colon)) r->resultType = parseTypeName(nullptr);
    expect(Tok::Semicolon);
    // Directives come before the local declarations. A forward or external routine ends here,
    // without a body or an endPos.
    if (parseDirectives(*r)) return r;
    Nest guard(*this);
    while (at(Tok::KwVar) || at(Tok::KwConst) || at(Tok::KwProcedure) || at(Tok::KwFunction))
        parseDeclaration(r->decls, false);
    SourcePos open = cur().pos;
    if (!at(Tok::KwBegin)) error(cur().pos, "'begin' expected but " + found() + " found");
    next();
    r->body = parseStatementList({Tok::KwEnd});
    r->endPos = cur().pos;
    expectClose(Tok::KwEnd, "begin", open);
    expect(Tok::Semicolon);
    return r;
}

void Parser::parseParams(RoutineDecl& r) {
    SourcePos open = next().pos;
    if (accept(Tok::RParen)) return;
    do {
        // The modifier covers one group, up to the next semicolon: in (var a, b: Integer; c:
        // Integer) a and b are by reference and c is not. var and out are recorded alike.
        bool byRef = false, isConst = false;
        if (accept(Tok::KwVar) || accept(Tok::KwOut))
            byRef = true;
        else if (accept(Tok::KwConst))
            isConst = true;
        std::vector<ParamDecl> group;
        do {
            ParamDecl p;
            p.pos = cur().pos;
            p.name = expectIdent();
            p.byRef = byRef;
            p.isConst = isConst;
            group.push_back(std::move(p));
        } while (accept(Tok::Comma));
        std::string type;
        if (accept(Tok::Colon)) type = parseTypeName(nullptr);
        if (accept(Tok::Equal)) {
            if (group.size() != 1) error(cur().pos, "Only one parameter can have a default value");
            if (byRef) error(cur().pos, "A var parameter cannot have a default value");
            group.front().defaultValue = parseExpr();
        }
        for (ParamDecl& p : group) {
            p.typeName = type;
            r.params.push_back(std::move(p));
        }
    } while (accept(Tok::Semicolon));
    expectClose(Tok::RParen, "(", open);
}

// Directives after a routine header. True when the routine has no body here
// (forward or external).
bool Parser::parseDirectives(RoutineDecl& r) {
    // The words are plain identifiers, but local declarations and the body start with a keyword,
    // so a name in this place can only be a directive. Several may follow each other; an unlisted
    // name ends the loop and then fails the 'begin' check in parseRoutine.
    for (;;) {
        if (atIdent("forward")) {
            next();
            r.isForward = true;
            expect(Tok::Semicolon);
            return true;
        }
        if (atIdent("external")) {
            parseExternal(r);
            return true;
        }
        static const char* const kIgnored[] = {"overload", "cdecl",    "stdcall", "register",
                                               "pascal",   "safecall", "inline"};
        bool known = false;
        for (const char* d : kIgnored) {
            if (atIdent(d)) {
                // cdecl and stdcall are stored because an external directive may still follow in
                // this loop, and parseExternal keeps them unless it finds a convention of its own.
                if (SameIdent(d, "cdecl")) r.external.convention = CallingConvention::Cdecl;
                if (SameIdent(d, "stdcall")) r.external.convention = CallingConvention::Stdcall;
                next();
                expect(Tok::Semicolon);
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
}

// Maps a type name from an external header to its ExternalType by comparing it with each row.
// Names for integers of 16 bits or fewer share Integer with the signed 32-bit ones, while the
// unsigned 32-bit names map to Cardinal. An unlisted or omitted type gives Variant.
ExternalType externalTypeOf(const std::string& t) {
    struct Row {
        const char* name;
        ExternalType type;
    };
    static const Row kRows[] = {
        {"integer", ExternalType::Integer},    {"longint", ExternalType::Integer},
        {"integer32", ExternalType::Integer},  {"byte", ExternalType::Integer},
        {"word", ExternalType::Integer},       {"smallint", ExternalType::Integer},
        {"shortint", ExternalType::Integer},   {"cardinal", ExternalType::Cardinal},
        {"longword", ExternalType::Cardinal},  {"dword", ExternalType::Cardinal},
        {"uint32", ExternalType::Cardinal},    {"int64", ExternalType::Int64},
        {"uint64", ExternalType::UInt64},      {"double", ExternalType::Double},
        {"real", ExternalType::Double},        {"extended", ExternalType::Double},
        {"single", ExternalType::Single},      {"boolean", ExternalType::Boolean},
        {"longbool", ExternalType::Boolean},   {"bool", ExternalType::Boolean},
        {"pchar", ExternalType::PChar},        {"pansichar", ExternalType::PChar},
        {"pwidechar", ExternalType::PChar},    {"string", ExternalType::String},
        {"ansistring", ExternalType::String},  {"widestring", ExternalType::String},
        {"pointer", ExternalType::Pointer},    {"thandle", ExternalType::Pointer},
        {"hwnd", ExternalType::Pointer},       {"nativeint", ExternalType::Pointer},
        {"nativeuint", ExternalType::Pointer},
    };
    for (const Row& row : kRows)
        if (SameIdent(t, row.name)) return row.type;
    return ExternalType::Variant;
}

// external 'lib' [name 'Sym'] [;] [cdecl;]   or   external 'Sym@lib [cdecl]';
void Parser::parseExternal(RoutineDecl& r) {
    ExternalDecl& d = r.external;
    d.line = r.pos.line;
    d.col = r.pos.col;
    next();
    const Token& lib = expect(Tok::String);
    std::string text = ToUtf8(lib.str);
    d.routine = r.name;
    d.symbol = r.name;
    size_t atSign = text.find('@');
    if (atSign != std::string::npos) {
        d.symbol = text.substr(0, atSign);
        text = text.substr(atSign + 1);
        size_t blank = text.find(' ');
        if (blank != std::string::npos) {
            std::string conv = text.substr(blank + 1);
            text = text.substr(0, blank);
            while (!conv.empty() && conv.front() == ' ')
                conv.erase(0, 1);
            if (SameIdent(conv, "cdecl"))
                d.convention = CallingConvention::Cdecl;
            else if (SameIdent(conv, "stdcall"))
                d.convention = CallingConvention::Stdcall;
            else if (SameIdent(conv, "register"))
                d.convention = CallingConvention::Register;
            else if (SameIdent(conv, "pascal"))
                d.convention = CallingConvention::Pascal;
            else if (SameIdent(conv, "safecall"))
                d.convention = CallingConvention::Safecall;
            else if (!conv.empty())
                error(lib.pos, "Unknown calling convention '" + conv + "'");
        }
    }
    d.library = text;
    if (atIdent("name")) {
        next();
        // Comes after the @ form, so a name clause wins over the symbol in the text.
        d.symbol = ToUtf8(expect(Tok::String).str);
    }
    // The semicolon is optional both before and after a convention, so 'lib' cdecl; and 'lib';
    // cdecl; read the same. The last convention written wins.
    accept(Tok::Semicolon);
    for (;;) {
        if (atIdent("cdecl"))
            d.convention = CallingConvention::Cdecl;
        else if (atIdent("stdcall"))
            d.convention = CallingConvention::Stdcall;
        else if (atIdent("register"))
            d.convention = CallingConvention::Register;
        else if (atIdent("pascal"))
            d.convention = CallingConvention::Pascal;
        else if (atIdent("safecall"))
            d.convention = CallingConvention::Safecall;
        else
            break;
        next();
        accept(Tok::Semicolon);
    }
    if (d.library.empty()) error(lib.pos, "Library name expected");
    for (const ParamDecl& p : r.params) {
        ExternalParam ep;
        ep.name = p.name;
        ep.typeName = p.typeName;
        ep.type = externalTypeOf(p.typeName);
        ep.byRef = p.byRef;
        ep.isConst = p.isConst;
        d.params.push_back(std::move(ep));
    }
    d.resultTypeName = r.resultType;
    d.result = r.isFunction ? externalTypeOf(r.resultType) : ExternalType::Void;
    r.isExternal = true;
}

// Statements -------------------------------------------------------------------------

std::vector<StmtPtr> Parser::parseStatementList(std::initializer_list<Tok> terminators) {
    std::vector<StmtPtr> list;
    // Eof also ends the list, so an unfinished block goes back to the caller, where expectClose
    // can name the line of the opener. The terminator itself is not skipped.
    auto atEnd = [&] {
        for (Tok t : terminators)
            if (at(t)) return true;
        return at(Tok::Eof);
    };
    for (;;) {
        if (atEnd()) break;
        list.push_back(parseStatement());
        // Tested again because the last statement needs no semicolon. After a semicolon the test
        // above catches the end, so a; end gives one statement, not an extra empty one.
        if (atEnd()) break;
        if (!accept(Tok::Semicolon)) error(cur().pos, "';' expected but " + found() + " found");
    }
    return list;
}

StmtPtr Parser::parseStatement() {
    Nest guard(*this);
    switch (cur().kind) {
    case Tok::KwBegin:
        return parseCompound();
    case Tok::KwIf:
        return parseIf();
    case Tok::KwCase:
        return parseCase();
    case Tok::KwFor:
        return parseFor();
    case Tok::KwWhile:
        return parseWhile();
    case Tok::KwRepeat:
        return parseRepeat();
    case Tok::KwTry:
        return parseTry();
    case Tok::KwRaise:
        return parseRaise();
    case Tok::KwWith:
        error(cur().pos, "'with' is not supported: scripts have no records or objects to open");
    case Tok::Semicolon:
    case Tok::KwEnd:
    case Tok::KwElse:
    case Tok::KwUntil:
    case Tok::KwExcept:
    case Tok::KwFinally:
        // The token is left for the caller: while x do ; must still find its semicolon, and if a
        // then else b its else. If nobody accepts it, the missing semicolon is reported, so the
        // statement loops cannot spin on it.
        return makeStmt(StmtKind::Empty, cur().pos);
    default:
        return parseSimple();
    }
}

StmtPtr Parser::parseCompound() {
    auto s = makeStmt(StmtKind::Compound, cur().pos);
    SourcePos open = next().pos;
    s->body = parseStatementList({Tok::KwEnd});
    s->endPos = cur().pos;
    expectClose(Tok::KwEnd, "begin", open);
    return s;
}

StmtPtr Parser::parseIf() {
    auto s = makeStmt(StmtKind::If, next().pos);
    s->cond = parseExpr();
    expect(Tok::KwThen);
    s->body.push_back(parseStatement());
    // An else goes to the nearest if, because the inner parseIf returns only after trying to take
    // it.
    if (accept(Tok::KwElse)) {
        s->hasElse = true;
        s->elseBody.push_back(parseStatement());
    }
    return s;
}

StmtPtr Parser::parseCase() {
    auto s = makeStmt(StmtKind::Case, cur().pos);
    SourcePos open = next().pos;
    s->cond = parseExpr();
    expect(Tok::KwOf);
    while (!at(Tok::KwElse) && !at(Tok::KwEnd) && !at(Tok::Eof)) {
        CaseBranch b;
        b.pos = cur().pos;
        do {
            ExprPtr lo = parseExpr();
            ExprPtr hi;
            // hi stays null for a single label, so 1, 5..9 gives the pairs (1, null) and (5, 9).
            if (accept(Tok::DotDot)) hi = parseExpr();
            b.labels.emplace_back(std::move(lo), std::move(hi));
        } while (accept(Tok::Comma));
        expect(Tok::Colon);
        b.body = parseStatement();
        s->branches.push_back(std::move(b));
        // A branch without a semicolon must be the last one. The semicolon also decides who owns
        // an else: in 1: if a then b else c it belongs to the if, and after b; it belongs to the
        // case.
        if (!accept(Tok::Semicolon)) break;
    }
    if (accept(Tok::KwElse)) {
        s->hasElse = true;
        s->elseBody = parseStatementList({Tok::KwEnd});
    }
    s->endPos = cur().pos;
    expectClose(Tok::KwEnd, "case", open);
    return s;
}

StmtPtr Parser::parseFor() {
    auto s = makeStmt(StmtKind::For, next().pos);
    SourcePos varPos = cur().pos;
    auto target = makeExpr(ExprKind::Name, varPos);
    // Only a bare name is read. Through parseExpr, x in list would become one membership
    // expression and the in would be gone.
    target->name = expectIdent();
    s->target = std::move(target);
    if (accept(Tok::KwIn)) {
        // for x in collection do: the elements of an array or the characters of a text
        s->kind = StmtKind::ForIn;
        s->value = parseExpr();
        expect(Tok::KwDo);
        s->body.push_back(parseStatement());
        return s;
    }
    expect(Tok::Assign);
    s->value = parseExpr();
    if (accept(Tok::KwDownto))
        s->downto = true;
    else if (!accept(Tok::KwTo))
        error(cur().pos, "'to' or 'downto' expected but " + found() + " found");
    s->limit = parseExpr();
    // step is an ordinary identifier, and since a name cannot continue an expression, the limit
    // stops in front of it. Without the clause no step is stored.
    if (atIdent("step")) {
        next();
        s->step = parseExpr();
    }
    expect(Tok::KwDo);
    s->body.push_back(parseStatement());
    return s;
}

StmtPtr Parser::parseWhile() {
    auto s = makeStmt(StmtKind::While, next().pos);
    s->cond = parseExpr();
    expect(Tok::KwDo);
    s->body.push_back(parseStatement());
    return s;
}

StmtPtr Parser::parseRepeat() {
    auto s = makeStmt(StmtKind::Repeat, cur().pos);
    SourcePos open = next().pos;
    s->body = parseStatementList({Tok::KwUntil});
    s->endPos = cur().pos;
    expectClose(Tok::KwUntil, "repeat", open);
    s->cond = parseExpr();
    return s;
}

StmtPtr Parser::parseTry() {
    SourcePos open = next().pos;
    // Parsed into a local first, since the node kind depends on the word that follows. KwEnd is
    // listed so that a try without either part gets the message below.
    std::vector<StmtPtr> body = parseStatementList({Tok::KwExcept, Tok::KwFinally, Tok::KwEnd});
    if (accept(Tok::KwFinally)) {
        auto s = makeStmt(StmtKind::TryFinally, open);
        s->body = std::move(body);
        s->elseBody = parseStatementList({Tok::KwEnd});
        s->endPos = cur().pos;
        expectClose(Tok::KwEnd, "try", open);
        return s;
    }
    if (!at(Tok::KwExcept))
        error(cur().pos, "'except' or 'finally' expected but " + found() + " found");
    next();
    auto s = makeStmt(StmtKind::TryExcept, open);
    s->body = std::move(body);
    if (atIdent("on")) {
        // on [E:] Type do statement; ... [else statements]
        while (atIdent("on")) {
            ExceptHandler h;
            h.pos = next().pos;
            // The name is a variable only if a colon follows: on E: EAbort do sets both, on EAbort
            // do sets just the type.
            std::string first = expectIdent();
            if (accept(Tok::Colon)) {
                h.varName = first;
                h.typeName = parseTypeName(nullptr);
            } else {
                h.typeName = first;
            }
            expect(Tok::KwDo);
            h.body = parseStatement();
            s->handlers.push_back(std::move(h));
            if (!accept(Tok::Semicolon)) break;
        }
        if (accept(Tok::KwElse)) {
            s->hasElse = true;
            s->elseBody = parseStatementList({Tok::KwEnd});
        }
    } else {
        // An except part without on clauses is stored as an else branch with no handlers, which
        // gives both catch-all forms one shape.
        s->hasElse = true;
        s->elseBody = parseStatementList({Tok::KwEnd});
    }
    s->endPos = cur().pos;
    expectClose(Tok::KwEnd, "try", open);
    return s;
}

StmtPtr Parser::parseRaise() {
    auto s = makeStmt(StmtKind::Raise, next().pos);
    // These are the tokens that can end a statement, the same set parseStatement treats as empty,
    // plus Eof. A bare raise gets no value.
    if (!at(Tok::Semicolon) && !at(Tok::KwEnd) && !at(Tok::KwElse) && !at(Tok::KwUntil) &&
        !at(Tok::KwExcept) && !at(Tok::KwFinally) && !at(Tok::Eof))
        s->value = parseExpr();
    return s;
}

// An assignment or a call.
StmtPtr Parser::parseSimple() {
    SourcePos pos = cur().pos;
    // The left side is parsed as a full expression before it is known which statement this is. Its
    // form is not checked here: f(1) := 2 and a = b; both produce a node.
    ExprPtr target = parseExpr();
    if (accept(Tok::Assign)) {
        auto s = makeStmt(StmtKind::Assign, pos);
        s->target = std::move(target);
        s->value = parseExpr();
        return s;
    }
    auto s = makeStmt(StmtKind::Call, pos);
    s->value = std::move(target);
    return s;
}

// Expressions ------------------------------------------------------------------------

ExprPtr Parser::parseExpr() {
    // Parentheses, arguments and array items all come back through here, so this guard bounds
    // their recursion. Level 1 accepts every operator in the table.
    Nest guard(*this);
    return parseBinary(1);
}

ExprPtr Parser::parseBinary(int minPrec) {
    ExprPtr left = parseUnary();
    for (;;) {
        int prec = binaryPrecedence(cur().kind);
        if (prec == 0 || prec < minPrec) return left;
        const Token& op = next();
        // prec + 1 keeps operators of equal level out of the right side, which makes them
        // associate left: in 8 - 3 - 2 the call returns 3 at the second minus, 8 - 3 becomes left,
        // and the loop takes the rest. In 1 + 2 * 3 the star has the higher level, so the call
        // returns 2 * 3.
        ExprPtr right = parseBinary(prec + 1);
        auto e = makeExpr(ExprKind::Binary, op.pos);
        e->op = op.kind;
        e->left = std::move(left);
        e->right = std::move(right);
        left = sealed(std::move(e));
    }
}

ExprPtr Parser::parseUnary() {
    if (at(Tok::KwNot) || at(Tok::Minus) || at(Tok::Plus)) {
        const Token& op = next();
        // Prefix chains such as not not a recurse here without going through parseExpr, so they
        // need a guard of their own.
        Nest guard(*this);
        // The operand is only a prefix or postfix expression, so a sign or not binds tighter than
        // any binary operator: not a = b is (not a) = b.
        ExprPtr operand = parseUnary();
        if (op.kind == Tok::Plus) return operand;
        // Fold a minus into a numeric literal so -9223372036854775808 stays an integer.
        if (op.kind == Tok::Minus && operand->kind == ExprKind::Literal &&
            operand->value.isInteger() && operand->value.rawInt() > 0) {
            // Only values above zero get here, so the negation cannot overflow. $8000000000000000,
            // which the lexer stores as the lowest int64, is negative and takes the Unary node
            // below.
            operand->value = Value(-operand->value.rawInt());
            operand->pos = op.pos;
            return operand;
        }
        auto e = makeExpr(ExprKind::Unary, op.pos);
        e->op = op.kind;
        e->left = std::move(operand);
        return sealed(std::move(e));
    }
    if (at(Tok::At)) error(cur().pos, "The address operator '@' is not supported");
    return parsePostfix(parsePrimary());
}

std::vector<ExprPtr> Parser::parseArgs(Tok close, const char* opener, SourcePos open) {
    std::vector<ExprPtr> args;
    if (accept(close)) return args;
    do {
        args.push_back(parseExpr());
    } while (accept(Tok::Comma));
    expectClose(close, opener, open);
    return args;
}

ExprPtr Parser::parsePostfix(ExprPtr e) {
    for (;;) {
        if (at(Tok::LParen)) {
            SourcePos open = next().pos;
            // e->pos must be read before e is moved into the new node. The result becomes e again,
            // so a.b[1](2) grows outward from the left, and sealed bounds the length of the chain.
            auto call = makeExpr(ExprKind::Call, e->pos);
            call->hasParens = true;
            call->left = std::move(e);
            call->args = parseArgs(Tok::RParen, "(", open);
            e = sealed(std::move(call));
        } else if (at(Tok::LBracket)) {
            SourcePos open = next().pos;
            auto idx = makeExpr(ExprKind::Index, e->pos);
            idx->left = std::move(e);
            idx->args = parseArgs(Tok::RBracket, "[", open);
            if (idx->args.empty()) error(open, "Index expected");
            e = sealed(std::move(idx));
        } else if (at(Tok::Dot)) {
            next();
            auto f = makeExpr(ExprKind::Field, e->pos);
            f->name = expectIdent();
            f->left = std::move(e);
            e = sealed(std::move(f));
        } else if (at(Tok::Caret)) {
            error(cur().pos, "Pointer dereference '^' is not supported");
        } else {
            return e;
        }
    }
}

ExprPtr Parser::parsePrimary() {
    const Token& t = cur();
    switch (t.kind) {
    case Tok::Integer: {
        auto e = makeExpr(ExprKind::Literal, t.pos);
        e->value = Value(t.ival);
        next();
        return e;
    }
    case Tok::Real: {
        auto e = makeExpr(ExprKind::Literal, t.pos);
        e->value = Value(t.rval);
        next();
        return e;
    }
    case Tok::String: {
        auto e = makeExpr(ExprKind::Literal, t.pos);
        e->value = Value(std::u16string_view(t.str));
        next();
        return e;
    }
    case Tok::Ident: {
        auto e = makeExpr(ExprKind::Name, t.pos);
        e->name = t.text;
        next();
        return e;
    }
    case Tok::LParen: {
        SourcePos open = next().pos;
        // Parentheses leave no node behind; grouping shows only in the tree's shape.
        ExprPtr e = parseExpr();
        expectClose(Tok::RParen, "(", open);
        return e;
    }
    case Tok::LBracket: {
        SourcePos open = next().pos;
        auto e = makeExpr(ExprKind::ArrayCtor, open);
        if (!accept(Tok::RBracket)) {
            do {
                ExprPtr item = parseExpr();
                // A range is a Binary node with op DotDot, built here because the operator table
                // does not contain it. [1, 3..5] has two arguments, the literal 1 and the range.
                if (at(Tok::DotDot)) {
                    SourcePos dd = next().pos;
                    auto range = makeExpr(ExprKind::Binary, dd);
                    range->op = Tok::DotDot;
                    range->left = std::move(item);
                    range->right = parseExpr();
                    item = sealed(std::move(range));
                }
                e->args.push_back(std::move(item));
            } while (accept(Tok::Comma));
            expectClose(Tok::RBracket, "[", open);
        }
        return sealed(std::move(e));
    }
    default:
        error(t.pos, "Expression expected but " + found() + " found");
    }
}

} // namespace

ProgramAst Parse(const std::vector<Token>& tokens) {
    return Parser(tokens).parseProgram();
}

} // namespace pascal
