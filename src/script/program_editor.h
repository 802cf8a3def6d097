#pragma once
// The program editor `m_program`: QScintilla with the BASIC lexer, a gutter of two bands
// (band 0 the run marks, band 1 the line numbers), name completion and parameter hints from
// the registered functions, comment and uncomment of the selected lines, find, replace, go to
// line and printing.

#include "script/basic_lexer.h"

#include <Qsci/qsciabstractapis.h>
#include <Qsci/qsciscintilla.h>

#include <optional>

class ScriptFunctionRegistry;
class ScriptHost;

// Completion names and call tips straight from the function registry: nothing to prepare,
// so a function registered now is offered at once.
class ScriptApis : public QsciAbstractAPIs {
    Q_OBJECT

public:
    ScriptApis(QsciLexer *lexer, const ScriptFunctionRegistry &registry);
    void updateAutoCompletionList(const QStringList &context, QStringList &list) override;
    QStringList callTips(const QStringList &context, int commas, QsciScintilla::CallTipsStyle style,
                         QList<int> &shifts) override;

private:
    const ScriptFunctionRegistry &registry_;
};

class ProgramEditor : public QsciScintilla {
    Q_OBJECT

public:
    // Marker numbers of the gutter marks.
    enum Mark : int { gt_step_line = 0, gt_break_point = 1, gt_break_step = 2, gt_error = 3 };
    static constexpr int marks_band = 0, numbers_band = 1;

    ProgramEditor(const ScriptFunctionRegistry &registry, QWidget *parent = nullptr);

    BasicLexer *basic_lexer() const { return lexer_; }
    ScriptApis *apis() const { return apis_; }
    // Re-reads the registered names for completion and highlighting.
    void functions_changed();
    // Puts the gutter marks where the host's state says.
    void update_marks(const ScriptHost &host);
    bool has_mark(int line, Mark mark) const;

    int visible_line_count();
    void set_top_line(int line);
    // The width of the line-number band for the current line count.
    int line_number_band_width() const;

    // Comment / uncomment every line the selection touches.
    void comment_selection();
    void uncomment_selection();
    // Inserts "(" after a completed name that takes arguments.
    void after_complete(const QString &name);

    void find_text();
    void replace_text();
    void go_to_line();
    void print_program();
    void preview_program();

signals:
    void gutter_clicked(int line);

private:
    void on_text_changed();
    struct Selection {
        int line_from = -1, index_from = -1, line_to = -1, index_to = -1;
    };
    // The selection, when there is one and the program may be changed.
    std::optional<Selection> editable_selection() const;

    const ScriptFunctionRegistry &registry_;
    BasicLexer *lexer_;
    ScriptApis *apis_;
    QString last_search_;
};
