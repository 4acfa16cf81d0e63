// The syntax tree the parser builds and the compiler walks.
//
// A tree (rather than emitting code while parsing) lets routines be declared
// in any order and lets the compiler resolve every name once all declarations
// are known. Nodes are plain structs owned through unique_ptr; every node
// carries the position of the token that starts it.
#pragma once

#include "diagnostic.h"
#include "external_decl.h"
#include "lexer.h"

#include <memory>
#include <string>
#include <vector>

namespace pascal {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class ExprKind {
    Literal,   // value
    Name,      // name: a variable, constant, property, or routine called without ( )
    Call,      // target(args); hasParens tells `f()` from `f`
    Index,     // target[args]
    Field,     // target.name (E.Message, Exception.Create)
    Unary,     // op operand(left)
    Binary,    // left op right
    ArrayCtor, // [args]; a range element a..b is a Binary with op DotDot
};

struct Expr {
    ExprKind kind;
    SourcePos pos;
    int depth = 1; // height of this subtree; the parser bounds it
    Tok op = Tok::Eof;
    Value value;
    std::string name;
    ExprPtr left;  // Call/Index/Field target, Unary operand, Binary left
    ExprPtr right; // Binary right
    std::vector<ExprPtr> args;
    bool hasParens = false;
};

enum class StmtKind {
    Empty,
    Assign,     // target := value
    Call,       // an expression used as a statement (a call)
    Compound,   // begin body end
    If,         // if cond then body[0] else elseBody
    Case,       // case cond of branches else elseBody
    For,        // for target := value to/downto limit [step step] do body[0]
    ForIn,      // for target in value do body[0]
    While,      // while cond do body[0]
    Repeat,     // repeat body until cond
    TryExcept,  // try body except handlers / elseBody end
    TryFinally, // try body finally elseBody end
    Raise,      // raise [value]
};

struct CaseBranch {
    SourcePos pos;
    std::vector<std::pair<ExprPtr, ExprPtr>> labels; // (value, upper bound of a range or null)
    StmtPtr body;
};

// `on E: Exception do statement` inside an except block.
struct ExceptHandler {
    SourcePos pos;
    std::string varName; // may be empty
    std::string typeName;
    StmtPtr body;
};

struct Stmt {
    StmtKind kind;
    SourcePos pos;
    ExprPtr target;
    ExprPtr value;
    ExprPtr cond;
    ExprPtr limit;
    ExprPtr step;
    bool downto = false;
    std::vector<StmtPtr> body;
    std::vector<StmtPtr> elseBody;
    std::vector<CaseBranch> branches;
    std::vector<ExceptHandler> handlers;
    bool hasElse = false;
    SourcePos endPos; // the closing 'end' / 'until', for the line of implicit exits
};

struct VarDecl {
    SourcePos pos;
    std::string name;
    std::string typeName; // "" when untyped; "array" for a static array
    ExprPtr init;         // `var x = 5` / `var x: Integer = 5`
    // array [lo..hi, lo2..hi2] of T: the bounds of each dimension, shared by
    // the variables of one declaration (var a, b: array[0..9] of Integer).
    std::shared_ptr<const std::vector<std::pair<ExprPtr, ExprPtr>>> arrayBounds;
};

struct ConstDecl {
    SourcePos pos;
    std::string name;
    ExprPtr value;
};

struct ParamDecl {
    SourcePos pos;
    std::string name;
    std::string typeName;
    bool byRef = false; // var / out
    bool isConst = false;
    ExprPtr defaultValue;
};

struct RoutineDecl;
using RoutinePtr = std::unique_ptr<RoutineDecl>;

// The declarations of one scope, in source order within each kind.
struct Block {
    std::vector<VarDecl> vars;
    std::vector<ConstDecl> consts;
    std::vector<RoutinePtr> routines;
};

struct RoutineDecl {
    SourcePos pos;
    std::string name;
    bool isFunction = false;
    std::vector<ParamDecl> params;
    std::string resultType;
    Block decls;
    std::vector<StmtPtr> body;
    SourcePos endPos;
    bool isExternal = false;
    bool isForward = false;
    ExternalDecl external;
};

struct ProgramAst {
    Block decls;
    bool hasMain = false;
    std::vector<StmtPtr> mainBody;
    SourcePos mainPos;
    SourcePos endPos;
};

// Parses tokens into a tree; throws ScriptError "[Error] (l:c): ..." at the first error.
ProgramAst Parse(const std::vector<Token>& tokens);

} // namespace pascal
