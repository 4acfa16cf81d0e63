// Lexing (see lexer.h).
#include "lexer.h"
#include "value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pascal {

namespace {

// Turns source text into a token vector in one forward pass. Lexer keeps a byte index with a
// matching line and column; run alternates between skipping blanks and comments and scanning one
// token, until the input is used up and an Eof token closes the list. scanToken picks a scanner
// from the first byte, and the scanner fills in the token and leaves the index just past it. Bad
// input throws, so no partial list is returned. The token table serves both keyword lookup and
// token names.
struct TokenInfo {
    Tok kind;
    const char* text;
};

// Row order equals enum order because both expand PASCAL_TOKENS, and TokenName indexes the table
// by enum value on that basis.
constexpr TokenInfo kTokenTable[] = {
#define PASCAL_TOKEN_INFO(name, text) {Tok::name, text},
    PASCAL_TOKENS(PASCAL_TOKEN_INFO)
#undef PASCAL_TOKEN_INFO
};

bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80; // letters outside ASCII are allowed in names
}
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Keyword lookup: the keyword rows of the token table, by folded spelling.
Tok keywordOrIdent(std::string_view word) {
    // The longest keyword, procedure, has nine letters, so longer words skip the table scan. A
    // longer keyword added to the list needs this limit raised.
    if (word.size() > 9) return Tok::Ident;
    // Rows before KwAnd hold descriptions such as "integer" and "string"; without the kind test a
    // type name like string would come back as a literal token. Keywords must therefore stay at
    // the end of PASCAL_TOKENS.
    for (const TokenInfo& t : kTokenTable)
        if (t.kind >= Tok::KwAnd && SameIdent(word, t.text)) return t.kind;
    return Tok::Ident;
}

class Lexer {
public:
    explicit Lexer(std::string_view src) : m_src(src) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        for (;;) {
            skipBlanksAndComments();
            Token t;
            t.pos = here();
            // Tested after skipping, so trailing blanks or comments end in Eof rather than an
            // empty token. Empty source yields just Eof, which the parser relies on.
            if (m_i >= m_src.size()) {
                t.kind = Tok::Eof;
                out.push_back(std::move(t));
                return out;
            }
            scanToken(t);
            out.push_back(std::move(t));
        }
    }

private:
    SourcePos here() const { return {m_line, m_col}; }
    // Past the end this gives '\0', which is in none of the character classes, so scanning loops
    // stop there without a bounds test. A real NUL byte looks the same, so places that must tell
    // the two apart compare m_i with the size.
    char peek(size_t k = 0) const { return m_i + k < m_src.size() ? m_src[m_i + k] : '\0'; }

    // Advance one byte; columns count code points, so UTF-8 continuation bytes add none.
    void advance() {
        char c = m_src[m_i++];
        if (c == '\n') {
            ++m_line;
            m_col = 1;
        } else if (c == '\r') {
            // peek() already sees the byte after the CR. In a CR LF pair the LF does the counting,
            // so the pair is one line break; a CR alone counts by itself.
            if (peek() != '\n') {
                ++m_line;
                m_col = 1;
            }
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++m_col;
        }
    }

    [[noreturn]] void error(SourcePos pos, const std::string& msg) { ThrowCompileError(pos, msg); }

    void skipBlanksAndComments() {
        for (;;) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (m_i < m_src.size() && peek() != '\n' && peek() != '\r')
                    advance();
            } else if (c == '{') {
                SourcePos start = here();
                while (m_i < m_src.size() && peek() != '}')
                    advance();
                if (m_i >= m_src.size()) error(start, "Unterminated comment");
                advance();
            } else if (c == '(' && peek(1) == '*') {
                SourcePos start = here();
                advance();
                advance();
                // The opener was consumed whole, so its star cannot also close the comment: (*)
                // stays open. Comments do not nest; the first closing mark ends them.
                while (m_i < m_src.size() && !(peek() == '*' && peek(1) == ')'))
                    advance();
                if (m_i >= m_src.size()) error(start, "Unterminated comment");
                advance();
                advance();
            } else if (c == '\xEF' && peek(1) == '\xBB' && peek(2) == '\xBF') {
                // Moved by hand so the mark takes no column. Left in place, its first byte is
                // above 0x80 and would start an identifier.
                m_i += 3; // a byte-order mark
            } else {
                return;
            }
        }
    }

    void scanToken(Token& t) {
        char c = peek();
        size_t start = m_i;
        if (isIdentStart(c)) {
            while (isIdentChar(peek()))
                advance();
            t.text.assign(m_src.substr(start, m_i - start));
            t.kind = keywordOrIdent(t.text);
            return;
        }
        if (isDigit(c)) return scanNumber(t);
        if (c == '$') return scanHex(t);
        if (c == '\'' || c == '#') return scanString(t);
        scanSymbol(t);
    }

    void scanNumber(Token& t) {
        size_t start = m_i;
        while (isDigit(peek()))
            advance();
        bool real = false;
        // A digit must follow the dot, so in 1..10 the number ends after 1 and the two dots become
        // DotDot.
        if (peek() == '.' && isDigit(peek(1))) {
            real = true;
            advance();
            while (isDigit(peek()))
                advance();
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
            real = true;
            advance();
            if (peek() == '+' || peek() == '-') advance();
            while (isDigit(peek()))
                advance();
        }
        t.text.assign(m_src.substr(start, m_i - start));
        if (real) {
            t.kind = Tok::Real;
            errno = 0;
            t.rval = DecimalTextToDouble(t.text);
            if (std::isinf(t.rval)) error(t.pos, "Real constant too large");
            return;
        }
        t.kind = Tok::Integer;
        uint64_t acc = 0;
        for (char d : t.text) {
            uint64_t digit = static_cast<uint64_t>(d - '0');
            // Tests before multiplying, so acc never exceeds INT64_MAX. With acc at
            // 922337203685477580 a next digit of 7 passes, since (INT64_MAX - 7) / 10 is that same
            // value, while 8 gives a limit one lower and is rejected.
            if (acc > (uint64_t(INT64_MAX) - digit) / 10)
                error(t.pos, "Integer constant too large");
            acc = acc * 10 + digit;
        }
        t.ival = static_cast<int64_t>(acc);
    }

    void scanHex(Token& t) {
        size_t start = m_i;
        advance();
        if (!isHex(peek())) error(t.pos, "Hexadecimal digit expected");
        uint64_t acc = 0;
        while (isHex(peek())) {
            // A bit set in the top four would be shifted out by the next digit. Leading zeros are
            // free, so the limit is 16 significant digits.
            if (acc >> 60) error(t.pos, "Integer constant too large");
            acc = acc * 16 + static_cast<uint64_t>(hexValue(peek()));
            advance();
        }
        t.kind = Tok::Integer;
        t.ival = static_cast<int64_t>(acc); // $FFFFFFFFFFFFFFFF keeps its bits: -1
        t.text.assign(m_src.substr(start, m_i - start));
    }

    // 'quoted' parts with '' for a quote, joined to #nn and #$nn codes.
    void scanString(Token& t) {
        size_t start = m_i;
        t.kind = Tok::String;
        std::string utf8;
        // Quoted text gathers as UTF-8 and is converted in runs; a # code is already UTF-16.
        // Flushing before each code and once at the end keeps the parts in source order.
        auto flush = [&] {
            t.str += FromUtf8(utf8);
            utf8.clear();
        };
        for (;;) {
            if (peek() == '\'') {
                SourcePos open = here();
                advance();
                for (;;) {
                    // A quoted part must close on its own line. The error points at that part's
                    // opening quote, which may lie well after the token's start.
                    if (m_i >= m_src.size() || peek() == '\n' || peek() == '\r')
                        error(open, "Unterminated string");
                    if (peek() == '\'') {
                        if (peek(1) == '\'') {
                            utf8.push_back('\'');
                            advance();
                            advance();
                            continue;
                        }
                        advance();
                        break;
                    }
                    utf8.push_back(peek());
                    advance();
                }
            } else if (peek() == '#') {
                SourcePos at = here();
                advance();
                uint32_t code = 0;
                if (peek() == '$') {
                    advance();
                    if (!isHex(peek())) error(at, "Hexadecimal digit expected");
                    while (isHex(peek())) {
                        code = code * 16 + static_cast<uint32_t>(hexValue(peek()));
                        // Checked on each digit, so code stays small enough that the next
                        // multiplication cannot overflow 32 bits. One code is one UTF-16 unit; a
                        // character beyond 0xFFFF takes two, as in #$D83D#$DE00.
                        if (code > 0xFFFF) error(at, "Character code out of range");
                        advance();
                    }
                } else {
                    if (!isDigit(peek())) error(at, "Character code expected");
                    while (isDigit(peek())) {
                        code = code * 10 + static_cast<uint32_t>(peek() - '0');
                        if (code > 0xFFFF) error(at, "Character code out of range");
                        advance();
                    }
                }
                flush();
                t.str.push_back(static_cast<char16_t>(code));
            } else {
                break;
            }
        }
        flush();
        t.text.assign(m_src.substr(start, std::min<size_t>(m_i - start, 64)));
    }

    void scanSymbol(Token& t) {
        char c = peek();
        char n = peek(1);
        auto two = [&](Tok k) {
            advance();
            advance();
            t.kind = k;
        };
        auto one = [&](Tok k) {
            advance();
            t.kind = k;
        };
        // Two-character symbols are tried before their first character alone, or := would split
        // into a colon and an equals sign.
        switch (c) {
        case '+':
            return one(Tok::Plus);
        case '-':
            return one(Tok::Minus);
        case '*':
            return one(Tok::Star);
        case '/':
            return one(Tok::Slash);
        case '=':
            return one(Tok::Equal);
        case '<':
            if (n == '>') return two(Tok::NotEqual);
            if (n == '=') return two(Tok::LessEqual);
            return one(Tok::Less);
        case '>':
            if (n == '=') return two(Tok::GreaterEqual);
            return one(Tok::Greater);
        case '(':
            return one(Tok::LParen);
        case ')':
            return one(Tok::RParen);
        case '[':
            return one(Tok::LBracket);
        case ']':
            return one(Tok::RBracket);
        case ',':
            return one(Tok::Comma);
        case ';':
            return one(Tok::Semicolon);
        case ':':
            if (n == '=') return two(Tok::Assign);
            return one(Tok::Colon);
        case '.':
            if (n == '.') return two(Tok::DotDot);
            return one(Tok::Dot);
        case '^':
            return one(Tok::Caret);
        case '@':
            return one(Tok::At);
        default:
            break;
        }
        std::string msg = "Illegal character in input file: ";
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
            msg += '\'';
            msg += c;
            msg += '\'';
        } else {
            msg += '#';
            msg += std::to_string(static_cast<unsigned char>(c));
        }
        error(t.pos, msg);
    }

    std::string_view m_src;
    size_t m_i = 0;
    int m_line = 1;
    int m_col = 1;
};

} // namespace

std::string TokenName(Tok t) {
    const TokenInfo& info = kTokenTable[static_cast<size_t>(t)];
    if (t >= Tok::Plus) return std::string("'") + info.text + "'";
    return info.text;
}

std::vector<Token> Tokenize(std::string_view source) {
    return Lexer(source).run();
}

} // namespace pascal
