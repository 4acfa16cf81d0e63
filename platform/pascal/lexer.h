// Lexing: source text (UTF-8) to tokens, each with its line and column.
//
// The whole text is tokenised up front into a vector: scripts are small, and
// the parser then peeks freely. Identifiers and keywords are case-insensitive;
// a keyword is recognised from the table below, everything else that looks
// like a name is an identifier (directives such as `external`, `name`,
// `cdecl` and the `step` of a for loop stay identifiers and are recognised by
// the parser where they may stand, so scripts may still use them as names).
// Strings join quoted parts and #nn / #$nn character codes: 'a'#13#10'b'.
#pragma once

#include "diagnostic.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pascal {

// Token kinds: X(name, text). Keywords carry their spelling; the rest their
// text for diagnostics.
#define PASCAL_TOKENS(X)                                                                           \
    X(Eof, "end of file")                                                                          \
    X(Ident, "identifier")                                                                         \
    X(Integer, "integer")                                                                          \
    X(Real, "number")                                                                              \
    X(String, "string")                                                                            \
    X(Plus, "+")                                                                                   \
    X(Minus, "-")                                                                                  \
    X(Star, "*")                                                                                   \
    X(Slash, "/")                                                                                  \
    X(Equal, "=")                                                                                  \
    X(NotEqual, "<>")                                                                              \
    X(Less, "<")                                                                                   \
    X(LessEqual, "<=")                                                                             \
    X(Greater, ">")                                                                                \
    X(GreaterEqual, ">=")                                                                          \
    X(LParen, "(")                                                                                 \
    X(RParen, ")")                                                                                 \
    X(LBracket, "[")                                                                               \
    X(RBracket, "]")                                                                               \
    X(Comma, ",")                                                                                  \
    X(Semicolon, ";")                                                                              \
    X(Colon, ":")                                                                                  \
    X(Assign, ":=")                                                                                \
    X(Dot, ".")                                                                                    \
    X(DotDot, "..")                                                                                \
    X(Caret, "^")                                                                                  \
    X(At, "@")                                                                                     \
    X(KwAnd, "and")                                                                                \
    X(KwArray, "array")                                                                            \
    X(KwBegin, "begin")                                                                            \
    X(KwCase, "case")                                                                              \
    X(KwConst, "const")                                                                            \
    X(KwDiv, "div")                                                                                \
    X(KwDo, "do")                                                                                  \
    X(KwDownto, "downto")                                                                          \
    X(KwElse, "else")                                                                              \
    X(KwEnd, "end")                                                                                \
    X(KwExcept, "except")                                                                          \
    X(KwFinally, "finally")                                                                        \
    X(KwFor, "for")                                                                                \
    X(KwFunction, "function")                                                                      \
    X(KwIf, "if")                                                                                  \
    X(KwIn, "in")                                                                                  \
    X(KwMod, "mod")                                                                                \
    X(KwNot, "not")                                                                                \
    X(KwOf, "of")                                                                                  \
    X(KwOr, "or")                                                                                  \
    X(KwOut, "out")                                                                                \
    X(KwProcedure, "procedure")                                                                    \
    X(KwProgram, "program")                                                                        \
    X(KwRaise, "raise")                                                                            \
    X(KwRepeat, "repeat")                                                                          \
    X(KwShl, "shl")                                                                                \
    X(KwShr, "shr")                                                                                \
    X(KwThen, "then")                                                                              \
    X(KwTo, "to")                                                                                  \
    X(KwTry, "try")                                                                                \
    X(KwType, "type")                                                                              \
    X(KwUntil, "until")                                                                            \
    X(KwUses, "uses")                                                                              \
    X(KwVar, "var")                                                                                \
    X(KwWhile, "while")                                                                            \
    X(KwWith, "with")                                                                              \
    X(KwXor, "xor")

enum class Tok : uint8_t {
#define PASCAL_TOKEN_ENUM(name, text) name,
    PASCAL_TOKENS(PASCAL_TOKEN_ENUM)
#undef PASCAL_TOKEN_ENUM
};

// The token's text for messages: "'begin'", "identifier".
std::string TokenName(Tok t);

struct Token {
    Tok kind = Tok::Eof;
    SourcePos pos;
    std::string text;   // identifier as written (UTF-8); a literal's source text
    std::u16string str; // String: the value
    int64_t ival = 0;   // Integer
    double rval = 0.0;  // Real
};

// Tokenises the whole text; the last token is Eof. Throws ScriptError
// ("[Error] (l:c): Unterminated string") on bad input.
std::vector<Token> Tokenize(std::string_view source);

} // namespace pascal
