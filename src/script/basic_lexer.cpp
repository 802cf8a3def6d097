/*
 * Draws the BASIC dialect in a QScintilla editor. styleText restyles whole lines by running
 * basic_tokens::tokenize over each line's text and asking the Highlighter for each token's style.
 * The default* methods give each style number its colour, font and paper. Names passed to
 * set_bench_names go to that same Highlighter, so they take effect the next time a line is styled.
 */
#include "script/basic_lexer.h"

#include <Qsci/qsciscintilla.h>

#include <QColor>
#include <QFont>

using namespace basic_tokens;

BasicLexer::BasicLexer(QObject *parent) : QsciLexerCustom(parent) {}

// Names the styles of basic_tokens::Style for the editor; a number outside them gets an empty
// name.
QString BasicLexer::description(int style) const
{
    switch (style) {
    case style_default:
        return QStringLiteral("Default");
    case style_symbol:
        return QStringLiteral("Symbol");
    case style_number:
        return QStringLiteral("Number");
    case style_string:
        return QStringLiteral("String");
    case style_identifier:
        return QStringLiteral("Identifier");
    case style_reserved:
        return QStringLiteral("Reserved word");
    case style_comment:
        return QStringLiteral("Comment");
    case style_preprocessor:
        return QStringLiteral("Preprocessor");
    case style_px2400:
        return QStringLiteral("PX2400");
    default:
        return QString();
    }
}

QColor BasicLexer::defaultColor(int style) const
{
    switch (style) {
    case style_string:
    case style_px2400:
        return QColor(Qt::blue);
    case style_comment:
    case style_preprocessor:
        return QColor(0, 128, 0);
    default:
        return QColor(Qt::black);
    }
}

// Every style uses the same face and size and differs only in bold and italic.
QFont BasicLexer::defaultFont(int style) const
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(10); // 13 pixels at 96 dpi; the editor takes point sizes
    switch (style) {
    case style_symbol:
    case style_reserved:
    case style_px2400:
        font.setBold(true);
        break;
    case style_comment:
        font.setBold(true);
        font.setItalic(true);
        break;
    case style_preprocessor:
        font.setItalic(true);
        break;
    default:
        break;
    }
    return font;
}

QColor BasicLexer::defaultPaper(int style) const
{
    Q_UNUSED(style);
    return QColor(Qt::white);
}

// Gives QScintilla the words after which its auto-indent opens a block, and reports through
// `style` that these words count only where they are drawn as reserved words.
const char *BasicLexer::blockStartKeyword(int *style) const
{
    if (style)
        *style = style_reserved;
    return "then do else";
}

void BasicLexer::set_bench_names(const QStringList &names) { highlighter_.set_bench_names(names); }

void BasicLexer::styleText(int start, int end)
{
    QsciScintilla *ed = editor();
    if (!ed || end <= start)
        return;
    // Style whole lines: every rule works within one line.
    int first_line = 0, index = 0, last_line = 0;
    ed->lineIndexFromPosition(start, &first_line, &index);
    ed->lineIndexFromPosition(end, &last_line, &index);
    // Styling starts at the first line's first byte, so the setStyling lengths below must add up
    // line after line from there with no gaps.
    const int from = int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, first_line));
    startStyling(from);
    for (int line = first_line; line <= last_line && line < ed->lines(); ++line) {
        const QString text = ed->text(line);
        const QByteArray bytes = text.toUtf8();
        int done = 0; // bytes of this line styled so far
        // Token columns are characters; Scintilla counts bytes.
        auto bytes_before = [&text](int chars) { return int(text.left(chars).toUtf8().size()); };
        for (const Token &token : tokenize(text)) {
            // Example: in the line `é = 1` the token `=` is at character 2 but starts at byte 3,
            // because `é` takes two bytes in UTF-8.
            const int b0 = bytes_before(token.start);
            const int b1 = bytes_before(token.start + token.length);
            // Bytes that no token covers, such as spaces, are styled default so that the next
            // token lands on its own bytes.
            if (b0 > done)
                setStyling(b0 - done, style_default);
            setStyling(b1 - b0, highlighter_.style_of(text, token));
            done = b1;
        }
        if (bytes.size() > done)
            setStyling(int(bytes.size()) - done, style_default);
    }
}
