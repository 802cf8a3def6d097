#pragma once
// The token and block rules of the program editor's highlighting, without a widget: a line
// becomes tokens (tried in the order string, end, name, float, integer, comment, hex,
// symbol), and names become reserved words or bench functions by the two word lists.

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace basic_tokens {

// Token types of the rules: 1 comment, 2 identifier, 3 symbol, 4 string, 5 integer, 6 float,
// 7 hex; 0 for anything no rule takes (spaces, stray characters).
enum class TokenType : int { none = 0, comment = 1, identifier = 2, symbol = 3, string = 4, integer = 5, real = 6, hex = 7 };

// Styles of the editor, numbered as the lexer numbers them.
enum Style : int {
    style_default = 0,
    style_symbol = 1,
    style_number = 2,
    style_string = 3,
    style_identifier = 4,
    style_reserved = 5,
    style_comment = 6,
    style_preprocessor = 7,
    style_px2400 = 8,
    style_count = 9,
};

struct Token {
    int start;  // characters from the start of the line
    int length;
    TokenType type;
};

// The tokens of one line of program text.
std::vector<Token> tokenize(const QString &line);

// The reserved words (case-insensitive, stored in lower case).
const QSet<QString> &reserved_words();

class Highlighter {
public:
    // `bench_names`: the registered function names in lower case (compared case-sensitively).
    explicit Highlighter(const QStringList &bench_names = {});
    void set_bench_names(const QStringList &bench_names);
    // The style of a token of `line`.
    int style_of(const QString &line, const Token &token) const;

private:
    QSet<QString> bench_names_;
};

} // namespace basic_tokens
