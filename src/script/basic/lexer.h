// Lexer: turns program text into tokens with row and column. Line ends are tokens (a
// statement ends at the end of its line); comments and line continuations vanish here.
#pragma once

#include "script/basic/error.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace px::basic {

enum class Tok : std::uint8_t {
    EndOfText, EndOfLine, Integer, Real, String, Identifier,
    // reserved words
    KwAddressOf, KwAnd, KwAs, KwByRef, KwByVal, KwCase, KwCatch, KwDelete, KwDim, KwDo, KwElse,
    KwElseIf, KwEnd, KwEndIf, KwExit, KwFinally, KwFor, KwFunction, KwIf, KwImports, KwIs, KwLoop,
    KwMod, KwNew, KwNext, KwNot, KwOr, KwRem, KwReturn, KwSelect, KwSet, KwStep, KwSub, KwThen,
    KwTo, KwTry, KwWend, KwWhile, KwWith, KwXor,
    // punctuation and operators
    Plus, Minus, Star, Slash, Backslash, Ampersand, Equal, NotEqual, Less, Greater, LessEqual,
    GreaterEqual, LParen, RParen, LBracket, RBracket, Comma, Dot, Colon, DotDot, PlusAssign,
    MinusAssign, StarAssign, SlashAssign, PlusPlus, MinusMinus,
};

struct Token {
    Tok kind = Tok::EndOfText;
    SourcePos pos;
    QString text;            // identifier as written, or string contents
    std::int64_t integer = 0;
    double real = 0;
};

// Upper-case text of a token kind, as error messages name it ("'THEN' expected").
QString tokenName(Tok kind);

// Tokens on demand: the parser looks only a few tokens ahead, so a long program is never held
// as tokens all at once. A malformed token raises CompileError when it is reached.
class TokenStream {
public:
    TokenStream(QString text, int unit = 0);
    ~TokenStream();
    TokenStream(const TokenStream &) = delete;
    TokenStream &operator=(const TokenStream &) = delete;
    // The token `ahead` places after the current one; past the end, EndOfText.
    const Token &peek(std::size_t ahead = 0);
    // Moves to the next token; at EndOfText it stays there.
    void advance();

private:
    class Lexer;
    std::unique_ptr<Lexer> lexer_;
};

// Tokenizes the whole text; raises CompileError on a malformed token.
std::vector<Token> tokenize(const QString &text, int unit = 0);

} // namespace px::basic
