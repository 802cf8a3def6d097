/*
 * Splits one line of editor text into tokens and picks an editor style for each. tokenize walks
 * the line from left to right and, at each position, tries a string, a word, a number, a comment,
 * a hex literal and a run of symbols in that order; it skips any character that none of them
 * takes. Highlighter::style_of then maps each token's type to a style, looking identifiers up
 * first in the reserved words and then in the bench names.
 */
#include "script/basic_tokens.h"

namespace basic_tokens {

namespace {

// A word may start with any Unicode letter or an underscore and continue with Unicode letters or
// numbers, while a number starts only on an ASCII digit.
bool is_word_start(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool is_word(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool is_hex_digit(QChar c)
{
    const char16_t u = c.toLower().unicode();
    return is_digit(c) || (u >= u'a' && u <= u'f');
}
// `$` is a symbol as well as the hex prefix; tokenize tries hex first, so a `$` followed by a hex
// digit never becomes a symbol.
bool is_symbol(QChar c) { return QStringView(u"/,.;:()=<>+-&%$").contains(c); }

int digits_from(const QString &s, int i)
{
    int j = i;
    while (j < s.size() && is_digit(s[j]))
        ++j;
    return j - i;
}

// The float rule: \d+ \.? \d+ e [+-]? \d+ or \d+ \. \d+; the length matched, 0 for none.
// "\d+ \.? \d+" needs two digits when there is no point; backtracking gives it any split of
// a digit run of two or more.
int match_float(const QString &s, int i)
{
    const int n = s.size();
    const int lead = digits_from(s, i);
    if (lead == 0)
        return 0;
    auto exponent_at = [&](int j) -> int { // length of e[+-]?\d+ at j, 0 for none
        if (j >= n || s[j].toLower() != QLatin1Char('e'))
            return 0;
        int k = j + 1;
        if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-')))
            ++k;
        const int d = digits_from(s, k);
        return d > 0 ? k + d - j : 0;
    };
    int end = i + lead;
    if (end < n && s[end] == QLatin1Char('.')) {
        const int frac = digits_from(s, end + 1);
        if (frac > 0) {
            const int after = end + 1 + frac;
            const int e = exponent_at(after);
            return after + e - i;
        }
    }
    if (lead >= 2) {
        const int e = exponent_at(end);
        if (e > 0)
            return lead + e;
    }
    return 0;
}

} // namespace

std::vector<Token> tokenize(const QString &line)
{
    std::vector<Token> tokens;
    const int n = int(line.size());
    int i = 0;
    while (i < n) {
        const QChar c = line[i];
        int length = 0;
        TokenType type = TokenType::none;
        // A string with no closing quote runs to the end of the line; each line is tokenized
        // alone, so an open string never colours the lines after it.
        if (c == QLatin1Char('"')) {
            const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
            length = close < 0 ? n - i : int(close) - i + 1;
            type = TokenType::string;
        } else if (is_word_start(c)) {
            int j = i + 1;
            while (j < n && is_word(line[j]))
                ++j;
            length = j - i;
            type = TokenType::identifier;
        } else if (is_digit(c)) {
            length = match_float(line, i);
            type = TokenType::real;
            if (length == 0) {
                length = digits_from(line, i);
                type = TokenType::integer;
            }
        } else if (c == QLatin1Char('\'')) {
            length = n - i;
            type = TokenType::comment;
        } else if (c == QLatin1Char('$') && i + 1 < n && is_hex_digit(line[i + 1])) {
            int j = i + 1;
            while (j < n && is_hex_digit(line[j]))
                ++j;
            length = j - i;
            type = TokenType::hex;
        } else if (is_symbol(c)) {
            int j = i + 1;
            while (j < n && is_symbol(line[j]))
                ++j;
            length = j - i;
            type = TokenType::symbol;
        }
        // Every matched token is at least one character long, so `i` always advances; skipping one
        // character moves past spaces and characters that no rule knows.
        if (type == TokenType::none) {
            ++i;
            continue;
        }
        tokens.push_back({i, length, type});
        i += length;
    }
    return tokens;
}

const QSet<QString> &reserved_words()
{
    // Built once on first use. The list is in lower case and style_of lowercases a word before the
    // lookup, so `Dim` and `DIM` both match.
    static const QSet<QString> words = [] {
        const char *list[] = {
            "abs", "and", "arctan", "array", "as", "boolean", "break", "byref", "byte", "byval", "case", "catch", "cdbl",
            "char", "chr", "cint", "comparetext", "continue", "copy", "cos", "cstr", "date", "datetimetostr",
            "datetostr", "dayofweek", "daysinmonth", "dec", "decodedate", "decodetime", "deletestr", "dim", "do",
            "double", "else", "elseif", "encodedate", "encodetime", "end", "exit", "exp", "extended", "false",
            "finally", "for", "format", "formatdatetime", "formatfloat", "formatmasktext", "frac", "function", "gosub",
            "hex", "if", "imports", "in", "inc", "insert", "int", "integer", "inttostr", "is", "isleapyear", "left",
            "length", "ln", "log", "longint", "loop", "lowercase", "mid", "mod", "namecase", "next", "not", "now",
            "or", "ord", "pi", "pointer", "pos", "power", "raiseexception", "random", "randomize", "real", "return",
            "right", "round", "select", "set", "setlength", "shl", "showmessage", "shr", "sin", "single", "sqrt",
            "string", "strtodate", "strtodatetime", "strtofloat", "strtoint", "strtotime", "sub", "tan", "tdate",
            "tdatetime", "then", "time", "timetostr", "to", "trim", "true", "trunc", "try", "ttime", "until",
            "uppercase", "validdate", "validfloat", "validint", "variant", "vartostr", "wend", "while", "with", "word",
            "xor"};
        QSet<QString> set;
        for (const char *w : list)
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words;
}

Highlighter::Highlighter(const QStringList &bench_names) { set_bench_names(bench_names); }

void Highlighter::set_bench_names(const QStringList &bench_names)
{
    bench_names_ = QSet<QString>(bench_names.begin(), bench_names.end());
}

int Highlighter::style_of(const QString &line, const Token &token) const
{
    switch (token.type) {
    case TokenType::comment:
        return style_comment;
    case TokenType::symbol:
        return style_symbol;
    case TokenType::string:
        return style_string;
    case TokenType::integer:
    case TokenType::real:
    case TokenType::hex:
        return style_number;
    case TokenType::identifier: {
        const QString word = line.mid(token.start, token.length);
        // Reserved words win over bench names, so a bench function named like a reserved word is
        // drawn as reserved.
        if (reserved_words().contains(word.toLower()))
            return style_reserved;
        // Bench names are matched as written: with `enable_gpib` registered, `Enable_GPIB` in the
        // text stays a plain identifier.
        if (bench_names_.contains(word))
            return style_px2400;
        return style_identifier;
    }
    case TokenType::none:
        break;
    }
    return style_default;
}

} // namespace basic_tokens
