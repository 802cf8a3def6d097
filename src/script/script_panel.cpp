/*
 * Builds the script panel's widgets (toolbar, program editor, watch list, three-panel status bar)
 * and connects them to the `ScriptHost` that owns all run and file logic. `connect_host` fills the
 * host's `ScriptHostView` with lambdas over these widgets, so the host reads the editor, drives
 * the status bar and watch list, and pumps events only through them. User actions go the other
 * way: toolbar and menu actions call the host, and file dialogs come from the replaceable
 * `dialogs_` callbacks. The panel lives either in a dock page or in the top-level `Tfm_script`
 * window, and `undock`/`dock` move it between the two while `docked_` records where it is.
 */
#include "script/script_panel.h"

#include "script/program_editor.h"
#include "script/program_files.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// One filter serves both the Load and the Save As dialogs, so both list only .bas files.
const QString file_filter = QStringLiteral("PX2400 Program File (*.bas)");
} // namespace

// ---- The undocked window ----

Tfm_script::Tfm_script(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fm_script"));
    setWindowTitle(QStringLiteral("PX2400 Script"));
    resize(569, 557);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// The window accepts the close, but the signal lets the panel decide what happens next: the
// window's own handler, or docking back into the page.
void Tfm_script::closeEvent(QCloseEvent *e)
{
    emit close_requested();
    e->accept();
}

// ---- Status panels ----

StatusPanel::StatusPanel(int width, QWidget *parent) : QWidget(parent)
{
    // One text line plus 6 pixels, which leaves room for the sunken frame drawn in paintEvent.
    setFixedHeight(fontMetrics().height() + 6);
    if (width > 0) {
        setFixedWidth(width);
    } else {
        setMinimumWidth(50); // takes what the fixed panels leave
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

// Skips the repaint when the text is unchanged; refresh_status can run often while a program runs,
// and most calls leave a panel's text as it is.
void StatusPanel::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
}

// setFixedWidth also sets the minimum width, so the hint is the fixed width, or 50 for the
// stretching panel, at the current height.
QSize StatusPanel::sizeHint() const { return QSize(minimumWidth(), height()); }

// Draws a sunken one-pixel frame, then the text with a 3-pixel margin on each side, cut with an
// ellipsis when it is wider than the panel.
void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.frameShape = QFrame::Panel;
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
    p.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text_, Qt::ElideRight, width() - 6));
}

// ---- The panel ----

ScriptPanel::ScriptPanel(QWidget *dock_page) : QWidget(dock_page), dock_page_(dock_page)
{
    setObjectName(QStringLiteral("pn_script"));
    // build must run before connect_host, because connect_host's lambdas and its closing
    // refresh_status use the editor, the watch list and the status panels that build creates.
    build();
    connect_host();
    // The script window is a top-level window of its own; the panel owns it while docked and
    // lives in it while undocked, so it goes when the page it docks into goes.
    fm_script = new Tfm_script(nullptr);
    // When the dock page is destroyed while undocked, the panel lives inside the window, so
    // deleting the window deletes the panel too; while docked, the panel goes with the page and
    // the destructor deletes the window.
    if (dock_page_)
        connect(dock_page_, &QObject::destroyed, fm_script, [this] {
            if (!docked_)
                delete fm_script.data();
        });
    // A close while docked is ignored; undocked, the window's own handler takes over when set, and
    // otherwise the panel docks back.
    connect(fm_script, &Tfm_script::close_requested, this, [this] {
        if (docked_)
            return;
        if (window_.script_window_closed)
            window_.script_window_closed();
        else
            dock();
    });
    if (dock_page_) {
        // Uses the page's layout, creating a vertical one if it has none; dock() later adds the
        // panel back to this same layout.
        auto *layout = dock_page_->layout() ? dock_page_->layout() : new QVBoxLayout(dock_page_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(this);
    }

    // Default dialogs; tests replace them.
    dialogs_.open_program = [this](const QString &proposed) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Load Program"), proposed, file_filter);
    };
    dialogs_.save_program = [this](const QString &proposed) {
        // Built by hand rather than through the static helper, so that a default suffix can be set
        // and Qt's overwrite question can be switched off.
        QFileDialog dialog(this, QStringLiteral("Save Program As"), proposed, file_filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("bas"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // the panel asks its own question
        // A cancelled dialog gives an empty path, which save_as treats as cancel.
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first() : QString();
    };
    dialogs_.confirm_overwrite = [this](const QString &text) {
        return QMessageBox::question(this, QStringLiteral("Confirm"), text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    dialogs_.ask_save = [this](const QString &text) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Confirm"), text,
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Maps the buttons to the host's convention: Yes is 1, No is 0, and Cancel (or closing the
        // box) is -1.
        return answer == QMessageBox::Yes ? 1 : answer == QMessageBox::No ? 0 : -1;
    };
    dialogs_.watch_name = [this] {
        return QInputDialog::getText(this, QStringLiteral("Add Watch"), QStringLiteral("Enter Variable Name"));
    };
    dialogs_.error = [this](const QString &text) { QMessageBox::warning(this, QStringLiteral("PX2400"), text); };
}

ScriptPanel::~ScriptPanel()
{
    // Asks the host to stop a program that is still running before the panel's widgets go.
    if (host_.script_running())
        host_.ac_stop_program();
    // The window has no parent, so nothing else deletes it while the panel is docked.
    if (docked_)
        delete fm_script.data(); // undocked, the panel goes because the window goes
}

void ScriptPanel::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tb_program = new QToolBar(this);
    tb_program->setObjectName(QStringLiteral("tb_program"));
    tb_program->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The toolbar must not make the window as wide as all its buttons: what does not fit
    // goes behind the toolbar's extension button.
    tb_program->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    tb_program->setMinimumWidth(0);
    layout->addWidget(tb_program);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("sp_program"));
    m_program = new ProgramEditor(host_.functions(), split);
    lb_watch = new QTreeWidget(split);
    lb_watch->setObjectName(QStringLiteral("lb_watch"));
    lb_watch->setColumnCount(2);
    lb_watch->setHeaderLabels({QStringLiteral("Variable"), QStringLiteral("Value")});
    lb_watch->setRootIsDecorated(false);
    lb_watch->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The Variable column starts 75 pixels wide; Value takes the rest.
    lb_watch->header()->resizeSection(0, 75);
    lb_watch->setContextMenuPolicy(Qt::CustomContextMenu);
    split->addWidget(m_program);
    split->addWidget(lb_watch);
    // Extra width is shared 4 to 1 between editor and watch list, and the starting split is 440
    // and 160 pixels.
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setSizes({440, 160});
    layout->addWidget(split, 1);

    sb_program = new QStatusBar(this);
    sb_program->setObjectName(QStringLiteral("sb_program"));
    sb_program->setSizeGripEnabled(false);
    // Panel 0 takes the panel's width less the 310 pixels of the other two.
    const int widths[3] = {0, 260, 50};
    // Width 0 makes panel 0 an expanding panel, and stretch factor 1 gives it all the width left
    // over by the fixed 260- and 50-pixel panels.
    for (int i = 0; i < 3; ++i) {
        status_panels_[i] = new StatusPanel(widths[i], sb_program);
        status_panels_[i]->setObjectName(QStringLiteral("sb_program_%1").arg(i));
        sb_program->addWidget(status_panels_[i], i == 0 ? 1 : 0);
    }
    layout->addWidget(sb_program);

    auto make = [this](const char *name, const QString &caption, const QString &hint = QString(),
                       const QString &key = QString()) {
        // Each action is added to the panel, and a shortcut is limited to the panel and its
        // children, so for example F7 steps only while focus is inside the script panel.
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!hint.isEmpty())
            a->setToolTip(hint);
        if (!key.isEmpty()) {
            a->setShortcut(QKeySequence(key));
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        addAction(a);
        return a;
    };
    ac_new_program = make("ac_new_program", QStringLiteral("New"));
    ac_load_program = make("ac_load_program", QStringLiteral("Load"), QStringLiteral("Load Program"));
    ac_save_program = make("ac_save_program", QStringLiteral("Save"), QStringLiteral("Save Program"));
    ac_save_as = make("ac_save_as", QStringLiteral("Save As"));
    ac_run_program = make("ac_run_program", QStringLiteral("Run"), QStringLiteral("Run Program"));
    ac_step_program = make("ac_step_program", QStringLiteral("Step"), QStringLiteral("Step Program"), QStringLiteral("F7"));
    ac_stop_program = make("ac_stop_program", QStringLiteral("Stop"), QStringLiteral("Stop Program"));
    ac_cut = make("ac_cut", QStringLiteral("Cut"));
    ac_copy = make("ac_copy", QStringLiteral("Copy"));
    ac_paste = make("ac_paste", QStringLiteral("Paste"));
    ac_clear = make("ac_clear", QStringLiteral("Clear"));
    ac_undo = make("ac_undo", QStringLiteral("Undo"));
    ac_redo = make("ac_redo", QStringLiteral("Redo"));
    ac_unindent = make("ac_unindent", QStringLiteral("Unindent"));
    ac_indent = make("ac_indent", QStringLiteral("Indent"));
    ac_comment_selection = make("ac_comment_selection", QStringLiteral("Comment Selection"));
    ac_uncomment_selection = make("ac_uncomment_selection", QStringLiteral("Uncomment Selection"));
    ac_goto_line = make("ac_goto_line", QStringLiteral("Go to Line Number"));
    ac_find = make("ac_find", QStringLiteral("Find"));
    ac_replace = make("ac_replace", QStringLiteral("Replace"));
    ac_preview = make("ac_preview", QStringLiteral("Preview"));
    ac_print = make("ac_print", QStringLiteral("Print"));
    ac_script_undock = make("ac_script_undock", QStringLiteral("Undock"), QStringLiteral("Undock Script Window"));
    ac_dock_script = make("ac_dock_script", QStringLiteral("Dock"), QStringLiteral("Dock Script Window"));
    // undock() and dock() later swap the enabled states of Dock and Undock.
    ac_dock_script->setEnabled(false);
    ac_expand_program = make("ac_expand_program", QStringLiteral("Expand"), QStringLiteral("Expand Program Editor"));
    ac_contract_program = make("ac_contract_program", QStringLiteral("Contract"), QStringLiteral("Shrink Program Editor"));
    ac_add_watch = make("ac_add_watch", QStringLiteral("Add Watch"), QString(), QStringLiteral("Ctrl+A"));
    ac_delete_watch = make("ac_delete_watch", QStringLiteral("Delete Watch"));
    ac_clear_watch = make("ac_clear_watch", QStringLiteral("Clear Watch List"));
    ac_watch_move_up = make("ac_watch_move_up", QStringLiteral("Move Up"), QString(), QStringLiteral("Ctrl+U"));
    ac_watch_move_down = make("ac_watch_move_down", QStringLiteral("Move Down"), QString(), QStringLiteral("Ctrl+D"));
    // The watch keys belong to the watch list; in the editor Ctrl+A selects all.
    for (QAction *a : {ac_add_watch, ac_watch_move_up, ac_watch_move_down}) {
        // Once moved to the watch list, these shortcuts act only while the list has focus, so
        // Ctrl+A still selects all text in the editor.
        removeAction(a);
        lb_watch->addAction(a);
    }

    const QList<QList<QAction *>> groups = {
        {ac_new_program, ac_load_program, ac_save_program, ac_save_as},
        {ac_run_program, ac_step_program, ac_stop_program},
        {ac_cut, ac_copy, ac_paste, ac_clear},
        {ac_undo, ac_redo},
        {ac_unindent, ac_indent},
        {ac_comment_selection, ac_uncomment_selection},
        {ac_goto_line, ac_find, ac_replace},
        {ac_preview, ac_print},
        {ac_script_undock, ac_dock_script}};
    for (const auto &group : groups) {
        // Puts a separator before every group except the first, because the toolbar has no actions
        // yet when the first group is added.
        if (!tb_program->actions().isEmpty())
            tb_program->addSeparator();
        tb_program->addActions(group);
    }

    pm_watch = new QMenu(lb_watch);
    pm_watch->setObjectName(QStringLiteral("pm_watch"));
    pm_watch->addActions({ac_add_watch, ac_delete_watch, ac_clear_watch, ac_watch_move_up, ac_watch_move_down});
    // The requested position is in viewport coordinates, so it is mapped through the viewport to a
    // global position for the popup.
    connect(lb_watch, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pm_watch->popup(lb_watch->viewport()->mapToGlobal(p)); });

    // Actions.
    connect(ac_new_program, &QAction::triggered, this, [this] { host_.ac_new_program(); });
    connect(ac_load_program, &QAction::triggered, this, [this] { load(); });
    connect(ac_save_program, &QAction::triggered, this, [this] { host_.ac_save_program(); });
    connect(ac_save_as, &QAction::triggered, this, [this] { save_as(); });
    connect(ac_run_program, &QAction::triggered, this, [this] { host_.ac_run_program(); });
    connect(ac_step_program, &QAction::triggered, this, [this] { host_.ac_step_program(); });
    connect(ac_stop_program, &QAction::triggered, this, [this] { host_.ac_stop_program(); });
    connect(ac_cut, &QAction::triggered, m_program, &QsciScintilla::cut);
    connect(ac_copy, &QAction::triggered, m_program, &QsciScintilla::copy);
    connect(ac_paste, &QAction::triggered, m_program, &QsciScintilla::paste);
    connect(ac_clear, &QAction::triggered, m_program, &QsciScintilla::removeSelectedText);
    connect(ac_undo, &QAction::triggered, m_program, &QsciScintilla::undo);
    connect(ac_redo, &QAction::triggered, m_program, &QsciScintilla::redo);
    // Scintilla's tab and back-tab commands indent or unindent every selected line when the
    // selection spans several lines.
    connect(ac_unindent, &QAction::triggered, this, [this] { m_program->SendScintilla(QsciScintillaBase::SCI_BACKTAB); });
    connect(ac_indent, &QAction::triggered, this, [this] { m_program->SendScintilla(QsciScintillaBase::SCI_TAB); });
    connect(ac_comment_selection, &QAction::triggered, m_program, &ProgramEditor::comment_selection);
    connect(ac_uncomment_selection, &QAction::triggered, m_program, &ProgramEditor::uncomment_selection);
    connect(ac_goto_line, &QAction::triggered, m_program, &ProgramEditor::go_to_line);
    connect(ac_find, &QAction::triggered, m_program, &ProgramEditor::find_text);
    connect(ac_replace, &QAction::triggered, m_program, &ProgramEditor::replace_text);
    connect(ac_preview, &QAction::triggered, m_program, &ProgramEditor::preview_program);
    connect(ac_print, &QAction::triggered, m_program, &ProgramEditor::print_program);
    connect(ac_script_undock, &QAction::triggered, this, [this] { undock(); });
    connect(ac_dock_script, &QAction::triggered, this, [this] { dock(); });
    connect(ac_expand_program, &QAction::triggered, this, [this] {
        if (window_.expand_program)
            window_.expand_program(true);
    });
    connect(ac_contract_program, &QAction::triggered, this, [this] {
        if (window_.expand_program)
            window_.expand_program(false);
    });
    connect(ac_add_watch, &QAction::triggered, this, [this] {
        if (dialogs_.watch_name)
            host_.add_watch(dialogs_.watch_name());
    });
    // Passes the selected rows in ascending order, whatever order they were selected in.
    connect(ac_delete_watch, &QAction::triggered, this, [this] { host_.delete_watches(selected_watch_rows()); });
    connect(ac_clear_watch, &QAction::triggered, this, [this] { host_.clear_watches(); });
    connect(ac_watch_move_up, &QAction::triggered, this, [this] {
        const std::vector<int> rows = selected_watch_rows();
        // Moving works only with exactly one selected row. That row's new index is selected again,
        // so repeated Ctrl+U keeps moving the same entry: row 3 goes to 2, then to 1.
        if (rows.size() == 1) {
            const int i = host_.move_watch_up(rows.front());
            lb_watch->setCurrentItem(lb_watch->topLevelItem(i));
        }
    });
    connect(ac_watch_move_down, &QAction::triggered, this, [this] {
        const std::vector<int> rows = selected_watch_rows();
        if (rows.size() == 1) {
            const int i = host_.move_watch_down(rows.front());
            lb_watch->setCurrentItem(lb_watch->topLevelItem(i));
        }
    });
    // A click in the gutter toggles the breakpoint on that editor line.
    connect(m_program, &ProgramEditor::gutter_clicked, this, [this](int line) { host_.toggle_breakpoint(line); });
    connect(m_program, &QsciScintilla::modificationChanged, this, [this](bool modified) {
        // Status panel 2 follows the editor's modified flag, whether a user edit or
        // set_editor_modified changes it.
        host_.set_status_text(2, modified ? QStringLiteral("Modified") : QString());
    });
}

void ScriptPanel::connect_host()
{
    ScriptHostView &v = host_.view();
    // Splitting on '\n' keeps list index equal to the editor's 0-based line number; text ending in
    // a newline yields an empty last entry.
    v.editor_lines = [this] { return m_program->text().split(QLatin1Char('\n')); };
    v.editor_text = [this] { return m_program->text(); };
    v.set_editor_text = [this](const QString &text) {
        m_program->setText(text);
        // Clearing the flag after setText keeps a newly loaded or cleared program from showing as
        // Modified.
        m_program->setModified(false);
    };
    v.editor_modified = [this] { return m_program->isModified(); };
    v.set_editor_modified = [this](bool modified) { m_program->setModified(modified); };
    v.editor_visible = [this] {
        // Docked, the editor counts as visible when the script page is active, or always when the
        // window gives no such check; undocked, the script window's visibility decides.
        return docked_ ? (!window_.script_page_active || window_.script_page_active()) : fm_script->isVisible();
    };
    v.focus_editor = [this] { m_program->setFocus(); };
    v.top_line = [this] { return m_program->firstVisibleLine(); };
    v.visible_lines = [this] { return m_program->visible_line_count(); };
    v.set_top_line = [this](int line) { m_program->set_top_line(line); };
    v.redraw = [this] { m_program->update_marks(host_); };
    v.status_changed = [this] { refresh_status(); };
    v.watches_changed = [this] { refresh_watch_list(); };
    // The first row is the item at the viewport's top (0 for an empty list), and all rows are
    // taken to be of one height. Example: top row 10, rows of 18 pixels, viewport 180 high gives
    // (10, 21), one extra row for a partly visible row at the bottom.
    v.shown_watch_rows = [this] {
        QTreeWidgetItem *top = lb_watch->itemAt(0, 0);
        const int first = top ? lb_watch->indexOfTopLevelItem(top) : 0;
        // rows are of one height; a list not laid out yet shows about a screenful
        const int row = std::max(1, lb_watch->sizeHintForRow(0));
        // A viewport not laid out yet reports height 0, so 1000 pixels stand in for about a screen
        // of rows.
        const int height = lb_watch->viewport()->height() > 0 ? lb_watch->viewport()->height() : 1000;
        return std::pair<int, int>(first, first + height / row + 1);
    };
    // Rows scrolled into view while a program is paused get their values then.
    connect(lb_watch->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Only a paused program gets a refresh on scroll; otherwise scrolling leaves the rows as
        // they are.
        if (host_.script_paused())
            host_.refresh_watch_values();
    });
    v.running_changed = [this](bool running) { set_running(running); };
    v.process_events = [] { QCoreApplication::processEvents(); };
    // Blocks until at least one event arrives, which is how a paused program waits without
    // spinning.
    v.wait_for_events = [] { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); };
    // While a program runs, the only modal dialog is one it opened (its input box or message).
    v.close_program_dialog = [] {
        // Closing the active modal widget ends the program's dialog as a cancel would.
        if (QWidget *dialog = QApplication::activeModalWidget())
            dialog->close();
    };
    // With no dialog set the answer is -1, which the host treats as Cancel.
    v.ask_save = [this](const QString &text) { return dialogs_.ask_save ? dialogs_.ask_save(text) : -1; };
    v.save_as = [this] { return save_as(); };
    v.set_window_caption = [this](const QString &caption) { fm_script->setWindowTitle(caption); };
    v.show_error = [this](const QString &text) {
        if (dialogs_.error)
            dialogs_.error(text);
    };
    // Shows the host's starting texts in the three panels straight away.
    refresh_status();
}

void ScriptPanel::refresh_status()
{
    for (int i = 0; i < 3; ++i) {
        const QString text = host_.status_text(i);
        if (status_panels_[i]->text() != text)
            status_panels_[i]->setText(text);
    }
}

void ScriptPanel::refresh_watch_list()
{
    const QStringList &entries = host_.watches();
    // Surplus items are removed from the end, and existing ones are reused in place, which keeps
    // the list's scroll position and selection as entries change.
    while (lb_watch->topLevelItemCount() > entries.size())
        delete lb_watch->takeTopLevelItem(lb_watch->topLevelItemCount() - 1);
    for (int i = 0; i < entries.size(); ++i) {
        QTreeWidgetItem *item = lb_watch->topLevelItem(i);
        if (!item)
            item = new QTreeWidgetItem(lb_watch);
        // An entry is "name", or "name<tab>value"; for example "x\t3.142" shows x in column 0 and
        // 3.142 in column 1, and an entry without a tab shows an empty value.
        const qsizetype tab = entries[i].indexOf(QLatin1Char('\t'));
        item->setText(0, tab >= 0 ? entries[i].left(tab) : entries[i]);
        item->setText(1, tab >= 0 ? entries[i].mid(tab + 1) : QString());
        // A value that is not live (the run ended, or no such variable) is greyed and italic.
        const bool live = host_.watch_live(int(i));
        QFont font = lb_watch->font();
        font.setItalic(!live);
        item->setFont(1, font);
        item->setForeground(1, live ? lb_watch->palette().text() : lb_watch->palette().brush(QPalette::Disabled, QPalette::Text));
        item->setToolTip(1, live ? QString() : QStringLiteral("Last value; not live"));
    }
}

// Each selected item maps to its top-level row; sorting gives callers ascending rows regardless of
// selection order.
std::vector<int> ScriptPanel::selected_watch_rows() const
{
    std::vector<int> rows;
    for (QTreeWidgetItem *item : lb_watch->selectedItems())
        rows.push_back(lb_watch->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QAction *> ScriptPanel::file_actions() const { return {ac_new_program, ac_load_program, ac_save_program, ac_save_as}; }

// Proposes the program's own file name, or else the last path a dialog returned, with the program
// extension applied; with neither, the dialog opens without a proposal.
QString ScriptPanel::proposed_name() const
{
    const QString base = !host_.program_file_name().isEmpty() ? host_.program_file_name() : last_dialog_name_;
    return base.isEmpty() ? QString() : program_files::with_program_extension(base);
}

// Returns false when no dialog is set, the dialog is cancelled, an overwrite is refused, or the
// host fails to write the file.
bool ScriptPanel::save_as()
{
    if (!dialogs_.save_program)
        return false;
    QString path = dialogs_.save_program(proposed_name());
    if (path.isEmpty())
        return false;
    // A name typed without a suffix gets ".bas", so "prog" is saved as "prog.bas".
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".bas");
    // Remembered even if the overwrite is refused below, so the next dialog proposes this name
    // again.
    last_dialog_name_ = path;
    // The overwrite question appears only for an existing file, and only when a confirm callback
    // is set; without one, the file is overwritten.
    if (QFileInfo::exists(path) && dialogs_.confirm_overwrite
        && !dialogs_.confirm_overwrite(QFileInfo(path).fileName() + QStringLiteral(" already exists. Overwrite?")))
        return false;
    return host_.save_program_file(path);
}

void ScriptPanel::load()
{
    // Nothing loads while a program runs, or when the discard question for a modified program is
    // cancelled.
    if (host_.script_running() || !host_.confirm_program_discard() || !dialogs_.open_program)
        return;
    const QString path = dialogs_.open_program(proposed_name());
    if (path.isEmpty())
        return;
    // The path is remembered before loading, so a file that fails to load is still the next
    // proposal.
    last_dialog_name_ = path;
    host_.load_program_file(path);
}

void ScriptPanel::set_running(bool running)
{
    // While a program runs its text and files stay as they are.
    m_program->setReadOnly(running);
    for (QAction *a : {ac_new_program, ac_load_program, ac_cut, ac_paste, ac_clear, ac_undo, ac_redo, ac_unindent,
                       ac_indent, ac_comment_selection, ac_uncomment_selection, ac_replace})
        a->setEnabled(!running);
    refresh_status();
}

void ScriptPanel::undock()
{
    if (!docked_)
        return;
    // The panel's on-screen rectangle is taken before reparenting, because afterwards its position
    // refers to the new window.
    const QRect screen_rect(mapToGlobal(QPoint(0, 0)), size());
    docked_ = false;
    // Adding the panel to the window's layout reparents it, taking it out of the dock page.
    fm_script->layout()->addWidget(this); // reparents the panel into the window
    if (window_.hide_script_page)
        window_.hide_script_page();
    // A panel 50 pixels or smaller in either direction, such as one on a hidden page, would give a
    // useless window, so the window then keeps its previous geometry (569 by 557 at first).
    if (screen_rect.width() > 50 && screen_rect.height() > 50)
        fm_script->setGeometry(screen_rect);
    fm_script->show();
    show();
    ac_script_undock->setEnabled(false);
    ac_dock_script->setEnabled(true);
}

void ScriptPanel::dock()
{
    if (docked_)
        return;
    docked_ = true;
    // Goes back into the dock page's layout, which the constructor created or found.
    if (dock_page_)
        dock_page_->layout()->addWidget(this);
    show();
    if (window_.show_script_page)
        window_.show_script_page();
    // The window is hidden only after the panel has left it, so hiding does not hide the panel
    // with it.
    fm_script->hide();
    ac_script_undock->setEnabled(true);
    ac_dock_script->setEnabled(false);
}

