/*
 * Scans BASIC source on demand: TokenStream::peek asks the Lexer to produce tokens into a deque
 * only until the requested lookahead exists, and advance pops from its front. The Lexer moves a
 * cursor through the text, tracking the row and the line's start offset so each token carries a
 * 1-based row, column and unit. Blanks, control characters, comments and line continuations are
 * skipped before each token, and consecutive line ends give one EndOfLine token. At the end of the
 * text it queues EndOfLine then EndOfText and stops scanning; EndOfText is never popped, so
 * peeking past the end keeps returning it. Malformed input throws CompileError at the token's
 * start position.
 */
#include "script/basic/lexer.h"

#include <QHash>

#include <deque>

namespace px::basic {

namespace {

struct Keyword {
    const char *word;
    Tok kind;
};

// Words must be upper case because identifiers are upper-cased before lookup; tokenName scans this
// same array.
const Keyword keywords[] = {
    {"ADDRESSOF", Tok::KwAddressOf}, {"AND", Tok::KwAnd}, {"AS", Tok::KwAs}, {"BYREF", Tok::KwByRef},
    {"BYVAL", Tok::KwByVal}, {"CASE", Tok::KwCase}, {"CATCH", Tok::KwCatch}, {"DELETE", Tok::KwDelete},
    {"DIM", Tok::KwDim}, {"DO", Tok::KwDo}, {"ELSE", Tok::KwElse}, {"ELSEIF", Tok::KwElseIf},
    {"END", Tok::KwEnd}, {"ENDIF", Tok::KwEndIf}, {"EXIT", Tok::KwExit}, {"FINALLY", Tok::KwFinally},
    {"FOR", Tok::KwFor}, {"FUNCTION", Tok::KwFunction}, {"IF", Tok::KwIf}, {"IMPORTS", Tok::KwImports},
    {"IS", Tok::KwIs}, {"LOOP", Tok::KwLoop}, {"MOD", Tok::KwMod}, {"NEW", Tok::KwNew}, {"NEXT", Tok::KwNext},
    {"NOT", Tok::KwNot}, {"OR", Tok::KwOr}, {"REM", Tok::KwRem}, {"RETURN", Tok::KwReturn},
    {"SELECT", Tok::KwSelect}, {"SET", Tok::KwSet}, {"STEP", Tok::KwStep}, {"SUB", Tok::KwSub},
    {"THEN", Tok::KwThen}, {"TO", Tok::KwTo}, {"TRY", Tok::KwTry}, {"WEND", Tok::KwWend},
    {"WHILE", Tok::KwWhile}, {"WITH", Tok::KwWith}, {"XOR", Tok::KwXor},
};

const QHash<QString, Tok> &keywordTable()
{
    // Built once, on first use.
    static const QHash<QString, Tok> table = [] {
        QHash<QString, Tok> t;
        for (const Keyword &k : keywords)
            t.insert(QString::fromLatin1(k.word), k.kind);
        return t;
    }();
    return table;
}

// Any non-ASCII character counts as a letter, so identifiers may contain them; the underscore is
// not a letter, so it cannot start an identifier.
bool isLetter(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.unicode() > 127; }
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }
bool isLineEnd(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

} // namespace

class TokenStream::Lexer {
public:
    Lexer(QString text, int unit) : text_(std::move(text)), unit_(unit) { skipLanguageLine(); }

    // Scans on until at least one more token is queued; false once the text is used up.
    bool produce()
    {
        if (finished_)
            return false;
        const std::size_t before = tokens_.size();
        // skipSpaceAndComments can itself queue an EndOfLine, which then counts as the produced
        // token.
        while (tokens_.size() == before) {
            skipSpaceAndComments();
            if (tokens_.size() != before)
                break;
            // EndOfLine is always queued before EndOfText, so the last statement is terminated
            // even without a trailing line end.
            if (at_ >= text_.size()) {
                push(Tok::EndOfLine, here());
                push(Tok::EndOfText, here());
                finished_ = true;
                break;
            }
            scanToken();
        }
        return true;
    }

    std::deque<Token> &tokens() { return tokens_; }

private:
    QChar peek(qsizetype ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : QChar(); }
    // The column is the offset from the line start plus one: at_ 14 with line_start_ 10 gives
    // column 5.
    SourcePos here() const { return SourcePos{row_, int(at_ - line_start_) + 1, unit_}; }

    void push(Tok kind, SourcePos pos, QString text = {})
    {
        Token t;
        t.kind = kind;
        t.pos = pos;
        t.text = std::move(text);
        tokens_.push_back(std::move(t));
        last_ = kind;
        any_ = true;
    }

    bool atStatementStart() const
    {
        // A statement starts when nothing has been scanned yet or the last token is EndOfLine or
        // Colon.
        return !any_ || last_ == Tok::EndOfLine || last_ == Tok::Colon;
    }

    void newLine()
    {
        // CR LF is stepped over as a single line end; a lone CR or LF also counts as one.
        if (peek() == QLatin1Char('\r') && peek(1) == QLatin1Char('\n'))
            ++at_;
        ++at_;
        ++row_;
        line_start_ = at_;
    }

    void skipToLineEnd()
    {
        while (at_ < text_.size() && !isLineEnd(text_[at_]))
            ++at_;
    }

    // An optional first line "#language BasicScript" names the dialect and is ignored.
    void skipLanguageLine()
    {
        // Only a first line starting exactly with the marker is skipped, and only up to its line
        // end, which still produces an EndOfLine.
        if (text_.startsWith(QLatin1String("#language"), Qt::CaseInsensitive))
            skipToLineEnd();
    }

    // "rem" followed by a blank, a tab or the line end starts a comment.
    bool remCommentAhead() const
    {
        // peek(3) is the character after the three letters; the end of the text counts as a valid
        // terminator.
        QChar after = peek(3);
        return after.isNull() || isBlank(after) || isLineEnd(after);
    }

    void skipSpaceAndComments()
    {
        for (;;) {
            if (at_ >= text_.size())
                return;
            QChar c = text_[at_];
            if (isLineEnd(c)) {
                // Only the first of several consecutive line ends yields an EndOfLine.
                if (!any_ || last_ != Tok::EndOfLine)
                    push(Tok::EndOfLine, here());
                newLine();
            } else if (c.unicode() <= 32 && c.unicode() != 0) {
                ++at_;
            } else if (c == QLatin1Char('\'')) {
                // The comment runs to the line end, which is left in place and still ends the
                // statement.
                skipToLineEnd();
            } else if (c == QLatin1Char('_')) {
                // line continuation: the underscore and the line end after it vanish
                ++at_;
                while (at_ < text_.size() && isBlank(text_[at_]))
                    ++at_;
                // If anything but a line end follows the blanks, the underscore is still dropped
                // and scanning continues on the same line.
                if (at_ < text_.size() && isLineEnd(text_[at_]))
                    newLine();
            } else if (text_.mid(at_, 3) == QLatin1String("rem") && remCommentAhead()) {
                skipToLineEnd();
            } else if (atStatementStart() && text_.mid(at_, 3).compare(QLatin1String("rem"), Qt::CaseInsensitive) == 0
                       && remCommentAhead()) {
                skipToLineEnd();
            } else if (c.unicode() == 0) {
                ++at_;
            } else {
                return;
            }
        }
    }

    void scanToken()
    {
        SourcePos pos = here();
        QChar c = text_[at_];
        if (isLetter(c)) {
            qsizetype start = at_;
            // A name is a letter followed by letters, digits and underscores; the keyword match
            // ignores case, but the token keeps the text as written.
            while (at_ < text_.size() && (isLetter(text_[at_]) || isDigit(text_[at_]) || text_[at_] == QLatin1Char('_')))
                ++at_;
            QString word = text_.mid(start, at_ - start);
            auto kw = keywordTable().constFind(word.toUpper());
            push(kw == keywordTable().constEnd() ? Tok::Identifier : *kw, pos, word);
            return;
        }
        if (isDigit(c)) {
            scanNumber(pos);
            return;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('#')) {
            scanString(pos);
            return;
        }
        scanOperator(pos);
    }

    void scanNumber(SourcePos pos)
    {
        qsizetype start = at_;
        // Hex digits are read as unsigned 64-bit and stored as int64, so values above the signed
        // range wrap (0xFFFFFFFFFFFFFFFF gives -1); no digits at all, or more than 64 bits, is an
        // Invalid number.
        if (peek() == QLatin1Char('0') && (peek(1) == QLatin1Char('x') || peek(1) == QLatin1Char('X'))) {
            at_ += 2;
            qsizetype digits_start = at_;
            while (at_ < text_.size() && text_[at_].unicode() < 128 && isxdigit(text_[at_].toLatin1()))
                ++at_;
            bool ok = false;
            qulonglong v = text_.mid(digits_start, at_ - digits_start).toULongLong(&ok, 16);
            if (!ok)
                raiseAt(pos, QStringLiteral("Invalid number"));
            push(Tok::Integer, pos);
            tokens_.back().integer = std::int64_t(v);
            return;
        }
        bool real = false;
        while (isDigit(peek()))
            ++at_;
        // A dot joins the number only when a digit follows, so "1..5" scans as 1, DotDot, 5.
        if (peek() == QLatin1Char('.') && isDigit(peek(1))) {
            real = true;
            ++at_;
            while (isDigit(peek()))
                ++at_;
        }
        // An exponent needs a digit after `e` or after its sign; "2e" stays the integer 2 followed
        // by the identifier "e".
        if ((peek() == QLatin1Char('e') || peek() == QLatin1Char('E'))
            && (isDigit(peek(1)) || ((peek(1) == QLatin1Char('+') || peek(1) == QLatin1Char('-')) && isDigit(peek(2))))) {
            real = true;
            at_ += 2;
            while (isDigit(peek()))
                ++at_;
        }
        QString digits = text_.mid(start, at_ - start);
        if (!real) {
            bool ok = false;
            qulonglong v = digits.toULongLong(&ok);
            // A decimal integer above INT64_MAX, such as 9223372036854775808, falls through and
            // becomes a Real.
            if (ok && v <= qulonglong(INT64_MAX)) {
                push(Tok::Integer, pos);
                tokens_.back().integer = std::int64_t(v);
                return;
            }
        }
        push(Tok::Real, pos);
        tokens_.back().real = digits.toDouble();
    }

    // "text" with "" for a quote, and #nn character codes, glued together when adjacent.
    void scanString(SourcePos pos)
    {
        // A `#` without a digit after it is not a character code and cannot start any other token.
        if (peek() == QLatin1Char('#') && !isDigit(peek(1)))
            raiseAt(pos, QStringLiteral("Illegal character"));
        QString value(QLatin1String(""));
        for (;;) {
            if (peek() == QLatin1Char('"')) {
                ++at_;
                for (;;) {
                    // Strings cannot span lines.
                    if (at_ >= text_.size() || isLineEnd(text_[at_]))
                        raiseAt(pos, QStringLiteral("Unterminated string"));
                    QChar c = text_[at_++];
                    if (c == QLatin1Char('"')) {
                        // A doubled quote inside a string adds one quote and continues the string.
                        if (peek() == QLatin1Char('"')) {
                            value += c;
                            ++at_;
                            continue;
                        }
                        break;
                    }
                    value += c;
                }
            } else if (peek() == QLatin1Char('#') && isDigit(peek(1))) {
                ++at_;
                qsizetype start = at_;
                while (isDigit(peek()))
                    ++at_;
                // At most the first eight digits are converted, though all of them are consumed;
                // "#99999999" is above 0x10FFFF and is rejected.
                uint code = text_.mid(start, std::min<qsizetype>(at_ - start, 8)).toUInt();
                if (code > 0x10FFFF)
                    raiseAt(pos, QStringLiteral("Invalid character code"));
                // Converts the single code point to UTF-16, one or two code units.
                value += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
            } else {
                break;
            }
        }
        push(Tok::String, pos, value);
    }

    void scanOperator(SourcePos pos)
    {
        QChar c = text_[at_];
        QChar n = peek(1);
        // Both helpers step past the operator's characters and queue the token at its start
        // position.
        auto two = [&](Tok kind) { at_ += 2; push(kind, pos); };
        auto one = [&](Tok kind) { at_ += 1; push(kind, pos); };
        switch (c.unicode()) {
        case '+': return n == QLatin1Char('=') ? two(Tok::PlusAssign) : n == QLatin1Char('+') ? two(Tok::PlusPlus) : one(Tok::Plus);
        case '-': return n == QLatin1Char('=') ? two(Tok::MinusAssign) : n == QLatin1Char('-') ? two(Tok::MinusMinus) : one(Tok::Minus);
        case '*': return n == QLatin1Char('=') ? two(Tok::StarAssign) : one(Tok::Star);
        case '/': return n == QLatin1Char('=') ? two(Tok::SlashAssign) : one(Tok::Slash);
        case '\\': return one(Tok::Backslash);
        case '&': return one(Tok::Ampersand);
        case '=': return one(Tok::Equal);
        case '<': return n == QLatin1Char('>') ? two(Tok::NotEqual) : n == QLatin1Char('=') ? two(Tok::LessEqual) : one(Tok::Less);
        case '>': return n == QLatin1Char('=') ? two(Tok::GreaterEqual) : one(Tok::Greater);
        case '(': return one(Tok::LParen);
        case ')': return one(Tok::RParen);
        case '[': return one(Tok::LBracket);
        case ']': return one(Tok::RBracket);
        case ',': return one(Tok::Comma);
        case '.': return n == QLatin1Char('.') ? two(Tok::DotDot) : one(Tok::Dot);
        case ':': return one(Tok::Colon);
        default: raiseAt(pos, QStringLiteral("Illegal character"));
        }
    }

    const QString text_;
    int unit_;
    qsizetype at_ = 0;
    qsizetype line_start_ = 0;
    int row_ = 1;
    std::deque<Token> tokens_; // scanned, not yet consumed
    Tok last_ = Tok::EndOfText; // the kind of the last token scanned
    bool any_ = false;
    bool finished_ = false;
};

TokenStream::TokenStream(QString text, int unit) : lexer_(std::make_unique<Lexer>(std::move(text), unit)) {}

TokenStream::~TokenStream() = default;

const Token &TokenStream::peek(std::size_t ahead)
{
    std::deque<Token> &queue = lexer_->tokens();
    // Produces until the queue holds the wanted index or the text is used up; in the latter case
    // the last entry is EndOfText.
    while (queue.size() <= ahead && lexer_->produce()) {
    }
    return ahead < queue.size() ? queue[ahead] : queue.back(); // the end stays EndOfText
}

void TokenStream::advance()
{
    std::deque<Token> &queue = lexer_->tokens();
    // Peeking one ahead makes sure a following token is queued before the front is popped, so the
    // queue never becomes empty.
    peek(1);
    if (queue.size() > 1) // EndOfText is never consumed
        queue.pop_front();
}

QString tokenName(Tok kind)
{
    // Keyword kinds are named by their words; only the few punctuation kinds below have names, and
    // everything else is "?".
    for (const Keyword &k : keywords)
        if (k.kind == kind)
            return QString::fromLatin1(k.word);
    switch (kind) {
    case Tok::RParen: return QStringLiteral(")");
    case Tok::RBracket: return QStringLiteral("]");
    case Tok::Colon: return QStringLiteral(":");
    case Tok::Equal: return QStringLiteral("=");
    case Tok::LParen: return QStringLiteral("(");
    default: return QStringLiteral("?");
    }
}

std::vector<Token> tokenize(const QString &text, int unit)
{
    TokenStream stream(text, unit);
    std::vector<Token> tokens;
    for (;;) {
        // The returned vector ends with the EndOfText token.
        tokens.push_back(stream.peek());
        if (tokens.back().kind == Tok::EndOfText)
            return tokens;
        stream.advance();
    }
}

} // namespace px::basic
