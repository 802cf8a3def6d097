#pragma once
// The editor's highlighting of the BASIC dialect: a QScintilla custom lexer named "PX2400"
// over the widget-free token rules of basic_tokens, with the styles of the program editor
// (Courier New at 13 pixels: bold black symbols, blue strings, bold reserved words, green
// bold italic comments, bold blue bench functions).

#include "script/basic_tokens.h"

#include <Qsci/qscilexercustom.h>

class BasicLexer : public QsciLexerCustom {
    Q_OBJECT

public:
    explicit BasicLexer(QObject *parent = nullptr);

    const char *language() const override { return "PX2400"; }
    const char *lexer() const override { return nullptr; }
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
    void styleText(int start, int end) override;
    const char *wordCharacters() const override { return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"; }
    QStringList autoCompletionWordSeparators() const override { return {}; }
    const char *blockStartKeyword(int *style = nullptr) const override;

    // The registered function names in lower case, drawn in the "PX2400" style.
    void set_bench_names(const QStringList &names);

private:
    basic_tokens::Highlighter highlighter_;
};
