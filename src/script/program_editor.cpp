/*
 * ScriptApis answers QScintilla's requests for completion names and call tips by asking the
 * function registry each time. ProgramEditor sets up the widget: the BASIC lexer, a two-band
 * gutter with four marker kinds, completion that adds "(" after names that take arguments, its own
 * key shortcuts and a line-number band that widens with the line count. update_marks redraws the
 * gutter from a ScriptHost's run state and shows compile warnings as annotations. Comment,
 * uncomment and replace each run as one undo step. Find and replace share the last search text,
 * and printing hides the gutter while it prints.
 */
#include "script/program_editor.h"

#include "script/script_functions.h"
#include "script/script_host.h"

#include <Qsci/qsciprinter.h>
#include <Qsci/qscistyle.h>

#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QShortcut>

namespace {
// Names after which completion inserts no "(": they take no arguments.
const QStringList no_argument_names = {
    QStringLiteral("clear_graph"), QStringLiteral("clear_grid"), QStringLiteral("show_y2_axis"),
    QStringLiteral("hide_y2_axis"), QStringLiteral("serial_i2c_start"), QStringLiteral("serial_i2c_stop"),
    QStringLiteral("write_variables_to_grid"), QStringLiteral("get_modbus_temperature"),
    QStringLiteral("get_modbus_setpoint"), QStringLiteral("memo_clear"), QStringLiteral("memo_hide"),
    QStringLiteral("serial_clear_buffer"), QStringLiteral("serial_spi_mode"), QStringLiteral("serial_i2c_mode"),
    QStringLiteral("serial_read_byte"), QStringLiteral("serial_read_word"), QStringLiteral("serial_read_byte_ack"),
    QStringLiteral("serial_read_word_ack"), QStringLiteral("serial_read_byte_nack"),
    QStringLiteral("serial_read_word_nack"), QStringLiteral("serial_cs_high"), QStringLiteral("serial_cs_low"),
    QStringLiteral("update_watch_list"), QStringLiteral("enable_quickeval"), QStringLiteral("disable_quickeval")};
} // namespace

// ---- Completion and hints ----

ScriptApis::ScriptApis(QsciLexer *lexer, const ScriptFunctionRegistry &registry)
    : QsciAbstractAPIs(lexer), registry_(registry)
{
}

// The prefix is the last word of the context, matched case-insensitively: "SER" offers every name
// starting with "serial_". A name already in the list is not added a second time.
void ScriptApis::updateAutoCompletionList(const QStringList &context, QStringList &list)
{
    const QString prefix = context.isEmpty() ? QString() : context.last();
    for (const QString &name : registry_.completion_names())
        if (name.startsWith(prefix, Qt::CaseInsensitive) && !list.contains(name))
            list << name;
}

// commas and style are ignored, so the same full hint shows whichever argument the cursor is in.
QStringList ScriptApis::callTips(const QStringList &context, int commas, QsciScintilla::CallTipsStyle style,
                                 QList<int> &shifts)
{
    Q_UNUSED(commas);
    Q_UNUSED(style);
    QString name;
    // Walks the context from its end and stops at the first entry that is not blank once trimmed;
    // that entry is taken as the function name.
    for (auto it = context.rbegin(); it != context.rend() && name.isEmpty(); ++it)
        name = it->trimmed();
    if (!registry_.find(name))
        return {};
    // One shift per returned tip; 0 leaves the tip where QScintilla places it.
    shifts << 0;
    return {registry_.hint_for(name)};
}

// ---- Editor ----

ProgramEditor::ProgramEditor(const ScriptFunctionRegistry &registry, QWidget *parent)
    : QsciScintilla(parent), registry_(registry)
{
    setObjectName(QStringLiteral("m_program"));
    setUtf8(true);
    setEolMode(EolUnix);
    lexer_ = new BasicLexer(this);
    apis_ = new ScriptApis(lexer_, registry_);
    setLexer(lexer_);
    // Needs lexer_ to be set, so it comes after the lexer is created.
    functions_changed();

    // Band 0: the run marks on the button face colour; band 1: line numbers.
    setMarginType(marks_band, SymbolMargin);
    setMarginWidth(marks_band, 15);
    setMarginSensitivity(marks_band, true);
    // Bits 0 to 3 let the marks band show the four Mark numbers; the numbers band gets mask 0 and
    // shows no markers.
    setMarginMarkerMask(marks_band, 0xF);
    // This colour applies to every margin, so both bands share the window colour.
    setMarginsBackgroundColor(palette().color(QPalette::Window));
    setMarginType(numbers_band, NumberMargin);
    setMarginWidth(numbers_band, 17);
    setMarginSensitivity(numbers_band, true);
    setMarginMarkerMask(numbers_band, 0);
    setMarginsForegroundColor(QColor(Qt::darkGray));

    markerDefine(RightArrow, gt_step_line);
    setMarkerBackgroundColor(QColor(0xA6, 0xCA, 0xF0), gt_step_line); // sky blue
    setMarkerForegroundColor(QColor(0x40, 0x60, 0x90), gt_step_line);
    markerDefine(Circle, gt_break_point);
    setMarkerBackgroundColor(QColor(Qt::red), gt_break_point);
    markerDefine(Circle, gt_break_step);
    setMarkerBackgroundColor(QColor(Qt::magenta), gt_break_step); // fuchsia
    markerDefine(SmallRectangle, gt_error);
    setMarkerBackgroundColor(QColor(Qt::red), gt_error);
    setMarkerForegroundColor(QColor(Qt::darkRed), gt_error);

    // Completion: the registered names; the hint window on a light yellow ground.
    setAutoCompletionSource(AcsAPIs);
    // The list opens by itself after three typed characters; AcusNever shows the list even when
    // only one name matches, instead of inserting it.
    setAutoCompletionThreshold(3);
    setAutoCompletionCaseSensitivity(false);
    setAutoCompletionUseSingle(AcusNever);
    setCallTipsStyle(CallTipsNoContext);
    // At most one call tip is shown at a time.
    setCallTipsVisible(1);
    setCallTipsBackgroundColor(QColor(255, 255, 128));
    SendScintilla(SCI_AUTOCSETMAXHEIGHT, 20);
    auto *complete = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Space")), this);
    // Ctrl+Space opens the list at once, below the three-character threshold.
    connect(complete, &QShortcut::activated, this, [this] { autoCompleteFromAPIs(); });
    // Runs after the chosen name has been inserted, so after_complete can add "(" behind it.
    connect(this, &QsciScintillaBase::SCN_AUTOCCOMPLETED, this,
            [this](const char *selection, int, int, int) { after_complete(QString::fromUtf8(selection)); });

    // The horizontal scroll bar follows the longest line instead of a fixed 2000 pixels.
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    // Tracking only widens the scroll width as longer lines are drawn, starting from 1 pixel.
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    setBraceMatching(SloppyBraceMatch);
    setTabWidth(4);
    setIndentationsUseTabs(false);
    setFolding(NoFoldStyle);
    connect(this, &QsciScintilla::textChanged, this, [this] { on_text_changed(); });
    // Each selection change resets Scintilla to stream selection, so a rectangular or line
    // selection mode does not carry over to the next selection.
    connect(this, &QsciScintilla::selectionChanged, this, [this] { SendScintilla(SCI_SETSELECTIONMODE, SC_SEL_STREAM); });
    // A click in either band emits the 0-based line.
    connect(this, &QsciScintilla::marginClicked, this, [this](int, int line, Qt::KeyboardModifiers) { emit gutter_clicked(line); });

    // The editor pack's own keys: clear, indent, go to line, find, replace.
    auto key = [this](const char *sequence, auto slot) {
        // WidgetShortcut fires these keys only while the editor itself has focus.
        auto *s = new QShortcut(QKeySequence(QString::fromLatin1(sequence)), this, nullptr, nullptr, Qt::WidgetShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    key("Ctrl+Del", [this] { removeSelectedText(); });
    key("Ctrl+Tab", [this] { SendScintilla(SCI_TAB); });
    key("Alt+G", [this] { go_to_line(); });
    key("Ctrl+F", [this] { find_text(); });
    key("Ctrl+R", [this] { replace_text(); });
}

// Only the lexer needs refreshing, because ScriptApis reads the registry on every request.
void ProgramEditor::functions_changed() { lexer_->set_bench_names(registry_.highlighted_names()); }

void ProgramEditor::update_marks(const ScriptHost &host)
{
    // Every mark is removed first, then re-added only where the host still shows one.
    markerDeleteAll();
    const int n = lines();
    // Lines outside the document are skipped, so a line the host remembers from before an edit
    // that shortened the program is ignored. One line can carry several marks at once.
    auto mark_line = [&](int i) {
        if (i < 0 || i >= n)
            return;
        if (host.shows_step_line(i))
            markerAdd(i, gt_step_line);
        if (host.shows_break_point(i))
            markerAdd(i, gt_break_point);
        if (host.shows_break_step(i))
            markerAdd(i, gt_break_step);
        if (host.shows_error(i))
            markerAdd(i, gt_error);
    };
    // Only the lines that can carry a mark are looked at.
    for (int i : host.breakpoints())
        mark_line(i);
    mark_line(host.current_line());
    // The previous line is visited only when it differs, so the same markers are not added to one
    // line twice.
    if (host.previous_line() != host.current_line())
        mark_line(host.previous_line());
    if (host.runtime_error_line() >= 0)
        mark_line(host.runtime_error_line());
    // Compile warnings stand under their line until the next compile.
    static const QsciStyle warning_style(-1, QStringLiteral("Warning"), QColor(0x80, 0x50, 0x00), QColor(0xFF, 0xF4, 0xD0),
                                         QFont(QStringLiteral("Courier New"), 9));
    // Old warnings go before the new ones are added. warning_style is static, and its style number
    // -1 asks for an automatically allocated number, so that happens once and not on every update.
    clearAnnotations();
    setAnnotationDisplay(AnnotationBoxed);
    // Warnings whose line lies outside the document are dropped.
    for (const ScriptHost::LineWarning &w : host.compile_warnings())
        if (w.line >= 0 && w.line < n)
            annotate(w.line, w.text, warning_style);
}

bool ProgramEditor::has_mark(int line, Mark mark) const
{
    // markersAtLine is not const, hence the cast. Its mask has bit k set for marker k: a line with
    // a break point and an error gives 0b1010, and has_mark(line, gt_error) tests bit 3.
    return (const_cast<ProgramEditor *>(this)->markersAtLine(line) & (1u << mark)) != 0;
}

int ProgramEditor::visible_line_count() { return int(SendScintilla(SCI_LINESONSCREEN)); }

void ProgramEditor::set_top_line(int line)
{
    setFirstVisibleLine(line);
    // The horizontal offset goes back to 0 so the lines are shown from their first column.
    SendScintilla(SCI_SETXOFFSET, 0);
}

// The width in pixels grows by one step per digit of the line count: for example 250 lines give
// 27.
int ProgramEditor::line_number_band_width() const
{
    const int n = lines();
    if (n < 10)
        return 17;
    if (n < 100)
        return 22;
    if (n < 1000)
        return 27;
    return 32; // and unchanged from 10000 lines on
}

void ProgramEditor::on_text_changed()
{
    // Below 10000 lines the width is recomputed on every change, so it also shrinks when lines are
    // deleted, for example 150 to 95 lines gives 27 then 22. From 10000 lines on it is set only
    // while the band is still narrower than 32.
    if (lines() < 10000 || marginWidth(numbers_band) < 32)
        setMarginWidth(numbers_band, line_number_band_width());
}

std::optional<ProgramEditor::Selection> ProgramEditor::editable_selection() const
{
    Selection s;
    getSelection(&s.line_from, &s.index_from, &s.line_to, &s.index_to);
    // getSelection reports -1 when there is no selection; an empty range, with start equal to end,
    // counts as none as well.
    if (isReadOnly() || s.line_from < 0 || (s.line_from == s.line_to && s.index_from == s.index_to))
        return std::nullopt;
    return s;
}

void ProgramEditor::comment_selection()
{
    const std::optional<Selection> selection = editable_selection();
    if (!selection)
        return;
    auto [line_from, index_from, line_to, index_to] = *selection;
    beginUndoAction();
    // Every line from the first to the last selected line gets a leading apostrophe, including a
    // last line the selection touches only at column 0.
    for (int line = line_from; line <= line_to; ++line)
        insertAt(QStringLiteral("'"), line, 0);
    endUndoAction();
    // The selection keeps its start and takes in the added apostrophes.
    setSelection(line_from, index_from, line_to, index_to + 1);
}

void ProgramEditor::uncomment_selection()
{
    const std::optional<Selection> selection = editable_selection();
    if (!selection)
        return;
    auto [line_from, index_from, line_to, index_to] = *selection;
    beginUndoAction();
    for (int line = line_from; line <= line_to; ++line) {
        // Only an apostrophe in column 0 is removed; a line indented before its apostrophe stays
        // commented.
        if (!text(line).startsWith(QLatin1Char('\'')))
            continue;
        // Removes the first character by selecting it and deleting the selection.
        setSelection(line, 0, line, 1);
        removeSelectedText();
        // The selection's ends move back only where a character before them went.
        if (line == line_from && index_from > 0)
            --index_from;
        if (line == line_to && index_to > 0)
            --index_to;
    }
    endUndoAction();
    setSelection(line_from, index_from, line_to, index_to);
}

void ProgramEditor::after_complete(const QString &name)
{
    // Nothing is added for names in no_argument_names, or for names the registry says take no
    // arguments.
    if (no_argument_names.contains(name) || !registry_.takes_arguments(name))
        return;
    // insert leaves the cursor before the inserted text, so the cursor is then moved one column on
    // to stand after "(".
    insert(QStringLiteral("("));
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    setCursorPosition(line, index + 1);
}

void ProgramEditor::find_text()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Find"), QStringLiteral("Text to find:"),
                                               QLineEdit::Normal, selectedText().isEmpty() ? last_search_ : selectedText(), &ok);
    if (!ok || text.isEmpty())
        return;
    last_search_ = text;
    // Plain text, case-insensitive and not limited to whole words; the search wraps round the end
    // of the document.
    if (!findFirst(text, false, false, false, true))
        QMessageBox::information(this, QStringLiteral("Find"), QStringLiteral("Search string '%1' not found.").arg(text));
}

void ProgramEditor::replace_text()
{
    if (isReadOnly())
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Replace"), QStringLiteral("Text to find:"),
                                               QLineEdit::Normal, last_search_, &ok);
    if (!ok || text.isEmpty())
        return;
    const QString replacement = QInputDialog::getText(this, QStringLiteral("Replace"), QStringLiteral("Replace with:"),
                                                      QLineEdit::Normal, QString(), &ok);
    // An empty replacement is accepted and deletes each occurrence the user confirms.
    if (!ok)
        return;
    last_search_ = text;
    // Without wrapping, only the occurrences from the cursor to the end of the document are
    // offered.
    if (!findFirst(text, false, false, false, false)) {
        QMessageBox::information(this, QStringLiteral("Replace"), QStringLiteral("Search string '%1' not found.").arg(text));
        return;
    }
    // All confirmed replacements form one undo step. No skips an occurrence, Cancel stops at once,
    // and the loop ends when findNext finds no further match.
    beginUndoAction();
    do {
        const auto answer = QMessageBox::question(this, QStringLiteral("Replace"),
                                                  QStringLiteral("Replace this occurence of '%1'?").arg(text),
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel)
            break;
        if (answer == QMessageBox::Yes)
            replace(replacement);
    } while (findNext());
    endUndoAction();
}

void ProgramEditor::go_to_line()
{
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    bool ok = false;
    const int target = QInputDialog::getInt(this, QStringLiteral("Go to Line Number"), QStringLiteral("Line number:"),
                                            line + 1, 1, std::max(1, lines()), 1, &ok);
    if (ok) {
        setCursorPosition(target - 1, 0);
        ensureLineVisible(target - 1);
        setFocus();
    }
}

namespace {
// Prints the program as the editor shows it, word-wrapped, without the gutter.
void print_editor(QsciScintilla *editor, QsciPrinter &printer)
{
    // Both band widths are saved and set to 0 so printRange prints the text without the gutter,
    // then restored afterwards.
    printer.setWrapMode(QsciScintilla::WrapWord);
    printer.setPageOrientation(QPageLayout::Portrait);
    const int numbers = editor->marginWidth(ProgramEditor::numbers_band);
    const int marks = editor->marginWidth(ProgramEditor::marks_band);
    editor->setMarginWidth(ProgramEditor::numbers_band, 0);
    editor->setMarginWidth(ProgramEditor::marks_band, 0);
    printer.printRange(editor);
    editor->setMarginWidth(ProgramEditor::numbers_band, numbers);
    editor->setMarginWidth(ProgramEditor::marks_band, marks);
}
} // namespace

void ProgramEditor::print_program()
{
    QsciPrinter printer;
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print Program"));
    if (dialog.exec() == QDialog::Accepted)
        print_editor(this, printer);
}

void ProgramEditor::preview_program()
{
    QsciPrinter printer;
    QPrintPreviewDialog dialog(&printer, this);
    // The preview may ask for pages more than once, and each request prints again into the same
    // printer. Capturing it by reference is sound because exec returns only after the dialog has
    // closed.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this, &printer](QPrinter *) { print_editor(this, printer); });
    dialog.exec();
}
