// The script panel on the offscreen platform: its controls found by name, driven through
// their actions, with timers playing the user while a program runs.
#include "script/program_editor.h"
#include "script/script_panel.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The panel is a child of page, so destroying page through the unique_ptr also destroys the panel.
class ScriptPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<QWidget>();
        page->resize(800, 600);
        panel = new ScriptPanel(page.get());
        // Only measure computes anything: meter * 10 + channel, so measure(2, 3) is 23; the other
        // functions return an empty value.
        for (const char *declaration : {"procedure power(base:extended; exponent:extended)", "procedure update_watch_list()"})
            panel->host().functions().add(QString::fromLatin1(declaration),
                                          [](const QString &, std::vector<px::basic::Value> &) { return px::basic::Value(); });
        panel->host().functions().add(QStringLiteral("function measure(meter:integer; channel:integer):extended"),
                                      [](const QString &, std::vector<px::basic::Value> &args) {
                                          return px::basic::Value(args[0].toDouble() * 10 + args[1].toDouble());
                                      });
        panel->host().functions().add(QStringLiteral("procedure clear_graph"),
                                      [](const QString &, std::vector<px::basic::Value> &) { return px::basic::Value(); });
        // Called after every registration, because the highlighting and completion tests below
        // depend on the names added above.
        panel->editor()->functions_changed();
        page->show();
    }

    QAction *action(const char *name) const
    {
        // A missing name fails the test and returns null.
        auto *a = panel->findChild<QAction *>(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    ProgramEditor *editor() const { return panel->findChild<ProgramEditor *>(QStringLiteral("m_program")); }
    QString status(int i) const
    {
        // Status panels are found by name, sb_program_0, sb_program_1 and so on.
        return panel->findChild<StatusPanel *>(QStringLiteral("sb_program_%1").arg(i))->text();
    }
    QTreeWidget *watch_list() const { return panel->findChild<QTreeWidget *>(QStringLiteral("lb_watch")); }
    // Runs `what` from the event loop once the program is paused (or after `ms` of running).
    void when_paused(std::function<void()> what)
    {
        // The timer has the panel as parent, so it goes away with the panel if it never fires.
        auto *timer = new QTimer(panel);
        QObject::connect(timer, &QTimer::timeout, panel, [this, timer, what] {
            // Polling every millisecond works only while the run handles events, which it does
            // while paused, so the callback waits for the pause.
            if (!panel->host().script_paused())
                return;
            timer->stop();
            // deleteLater, because the timer is still inside its own timeout slot.
            timer->deleteLater();
            // what runs after the timer stops, so a nested when_paused inside it starts a fresh
            // timer for the next pause.
            what();
        });
        timer->start(1);
    }

    std::unique_ptr<QWidget> page;
    ScriptPanel *panel = nullptr;
};

TEST_F(ScriptPanelTest, ControlsByName)
{
    for (const char *name : {"tb_program", "lb_watch", "pm_watch", "sb_program", "m_program"})
        EXPECT_NE(panel->findChild<QObject *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(action("ac_step_program")->shortcut(), QKeySequence(QStringLiteral("F7")));
    EXPECT_FALSE(action("ac_dock_script")->isEnabled());
    EXPECT_EQ(status(1), QStringLiteral("New Program"));
}

TEST_F(ScriptPanelTest, StepBreakpointAndWatchValues)
{
    // x ends as measure(2, 3), which is 23.
    editor()->setText(QStringLiteral("Dim x, s\nx = 3.14159\ns = \"abc\"\nx = 12\nx = measure(2, 3)"));
    panel->host().add_watch(QStringLiteral("x"));
    panel->host().add_watch(QStringLiteral("s"));
    // Row 3 is "x = 12".
    panel->host().toggle_breakpoint(3);
    EXPECT_TRUE(editor()->has_mark(3, ProgramEditor::gt_break_point));

    // Step: pauses before the first statement with the step mark; then Run goes to the
    // breakpoint, where the watch list shows the values; Run again ends the program.
    QStringList steps;
    // The outer callback handles the first pause, after Step, and then queues the inner one for
    // the breakpoint pause before resuming with Run.
    when_paused([&] {
        steps << status(0);
        const int line = panel->host().current_line();
        EXPECT_TRUE(editor()->has_mark(line, ProgramEditor::gt_step_line));
        when_paused([&] {
            steps << status(0);
            EXPECT_TRUE(editor()->has_mark(3, ProgramEditor::gt_break_step));
            EXPECT_FALSE(editor()->has_mark(3, ProgramEditor::gt_break_point));
            EXPECT_EQ(watch_list()->topLevelItem(0)->text(1), QStringLiteral("3.142"));
            EXPECT_EQ(watch_list()->topLevelItem(1)->text(1), QStringLiteral("abc"));
            action("ac_run_program")->trigger();
        });
        action("ac_run_program")->trigger();
    });
    // trigger returns only after the program has ended, so both pauses have been recorded by then.
    action("ac_step_program")->trigger();
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0], QStringLiteral(" Program Paused At Line 2"));
    EXPECT_EQ(steps[1], QStringLiteral(" Program Paused At Line 4"));
    EXPECT_EQ(status(0), QStringLiteral(" Program Complete"));
    EXPECT_EQ(panel->host().engine().variable(QStringLiteral("x")).toDouble(), 23.0);
    EXPECT_TRUE(editor()->has_mark(3, ProgramEditor::gt_break_point)); // back to the plain mark
    // The editor is read-only only while a program runs.
    EXPECT_FALSE(editor()->isReadOnly());
}

TEST_F(ScriptPanelTest, GutterClickTogglesBreakpoint)
{
    editor()->setText(QStringLiteral("a = 1\nb = 2"));
    emit editor()->marginClicked(ProgramEditor::numbers_band, 1, Qt::NoModifier);
    EXPECT_EQ(panel->host().breakpoints(), std::vector<int>{1});
    emit editor()->marginClicked(ProgramEditor::marks_band, 1, Qt::NoModifier);
    EXPECT_TRUE(panel->host().breakpoints().empty());
}

TEST_F(ScriptPanelTest, StopEndsAnEndlessLoopAndTheWindowStaysResponsive)
{
    editor()->setText(QStringLiteral("Dim n\nWhile True\n  n = n + 1\nWend"));
    int ticks = 0;
    QTimer heartbeat; // stands for the window's own timers and the user's clicks
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(10);
    QElapsedTimer clock;
    // Stays -1 unless the stop timer fired, which the ASSERT below checks.
    qint64 stop_pressed_at = -1;
    // Stop is pressed from a timer 200 ms into the endless loop, which proves that events are
    // handled while the program runs.
    QTimer::singleShot(200, panel, [&] {
        EXPECT_TRUE(panel->host().script_running());
        EXPECT_TRUE(status(0).startsWith(QStringLiteral("Program Running"))) << status(0).toStdString();
        EXPECT_TRUE(editor()->isReadOnly());
        EXPECT_FALSE(action("ac_load_program")->isEnabled());
        stop_pressed_at = clock.elapsed();
        action("ac_stop_program")->trigger();
    });
    clock.start();
    action("ac_run_program")->trigger();
    ASSERT_GE(stop_pressed_at, 0);
    EXPECT_EQ(status(0), QStringLiteral(" Program Halted"));
    EXPECT_GE(ticks, 2); // the heartbeat kept beating while the loop ran
    const ScriptHost &host = panel->host();
    // Events were handled every few milliseconds of run time, not at every line.
    EXPECT_GE(host.event_pumps(), 2);
    // Over 1000 lines per pump: events are handled by elapsed time.
    EXPECT_GT(host.lines_run(), 1000 * host.event_pumps());
    // Prints the measurements for information only; nothing is asserted on the gap.
    std::printf("lines_run=%lld event_pumps=%lld longest_gap_ms=%.2f\n", host.lines_run(), host.event_pumps(),
                host.longest_pump_gap_ms());
}

TEST_F(ScriptPanelTest, CompileErrorIsMarkedAtItsLine)
{
    QStringList lines;
    for (int i = 1; i <= 80; ++i)
        lines << (i == 25 ? QStringLiteral("x = (1 +") : QStringLiteral("y = %1").arg(i));
    editor()->setText(lines.join(QLatin1Char('\n')));
    action("ac_run_program")->trigger();
    EXPECT_TRUE(status(0).startsWith(QStringLiteral("Compile Error: "))) << status(0).toStdString();
    EXPECT_TRUE(editor()->has_mark(24, ProgramEditor::gt_error));
    const int top = editor()->firstVisibleLine();
    EXPECT_LE(top, 24);
    // The error row lies within the visible lines from the first shown line.
    EXPECT_GT(top + editor()->visible_line_count(), 24); // the error line is in view
    EXPECT_FALSE(panel->host().script_running());
}

TEST_F(ScriptPanelTest, ProgramAndWatchFilesThroughTheDialogs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prog.bas"));
    editor()->setText(QStringLiteral("Dim v\nv = 5"));
    panel->dialogs().watch_name = [] { return QStringLiteral("v"); };
    action("ac_add_watch")->trigger();
    // Adding a watch marks the program modified.
    EXPECT_EQ(status(2), QStringLiteral("Modified"));
    // The dialog answers without an extension; the saved files get ".bas" for the program and
    // ".wch" for the watches.
    panel->dialogs().save_program = [&](const QString &) { return dir.filePath(QStringLiteral("prog")); };
    action("ac_save_program")->trigger(); // no name yet: Save As; ".bas" is added
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("prog.wch"))));
    EXPECT_EQ(status(1), QStringLiteral("prog.bas"));
    EXPECT_EQ(status(2), QString());

    // Save As onto an existing file asks first; Cancel writes nothing.
    QString asked;
    panel->dialogs().save_program = [&](const QString &) { return path; };
    // false stands for Cancel, so nothing is written.
    panel->dialogs().confirm_overwrite = [&](const QString &text) { asked = text; return false; };
    editor()->setText(QStringLiteral("changed"));
    action("ac_save_as")->trigger();
    EXPECT_EQ(asked, QStringLiteral("prog.bas already exists. Overwrite?"));

    // New asks about the change; then Load brings back program and watches.
    QString question;
    // Answer 0 lets New go ahead without saving: the later load still brings back the first saved
    // text, not "changed".
    panel->dialogs().ask_save = [&](const QString &text) { question = text; return 0; };
    action("ac_new_program")->trigger();
    EXPECT_EQ(question, QStringLiteral("prog.bas has been modified. Save File?"));
    EXPECT_EQ(editor()->text(), QString());
    EXPECT_EQ(watch_list()->topLevelItemCount(), 0);
    EXPECT_EQ(status(1), QStringLiteral("New Program"));
    panel->dialogs().open_program = [&](const QString &) { return path; };
    action("ac_load_program")->trigger();
    EXPECT_EQ(editor()->text(), QStringLiteral("Dim v\nv = 5"));
    ASSERT_EQ(watch_list()->topLevelItemCount(), 1);
    EXPECT_EQ(watch_list()->topLevelItem(0)->text(0), QStringLiteral("v"));
    EXPECT_EQ(status(0), QStringLiteral("Program Loaded: prog.bas"));
    EXPECT_FALSE(editor()->isModified());
}

TEST_F(ScriptPanelTest, WatchListMenuActions)
{
    // Before any run the entries are bare names, without values.
    for (const char *n : {"a", "b", "c"})
        panel->host().add_watch(QString::fromLatin1(n));
    watch_list()->setCurrentItem(watch_list()->topLevelItem(0));
    action("ac_watch_move_down")->trigger();
    EXPECT_EQ(panel->host().watches(), (QStringList{"b", "a", "c"}));
    // The selection follows the moved item to row 1.
    EXPECT_EQ(watch_list()->currentItem(), watch_list()->topLevelItem(1));
    action("ac_watch_move_up")->trigger();
    EXPECT_EQ(panel->host().watches(), (QStringList{"a", "b", "c"}));
    watch_list()->clearSelection();
    watch_list()->topLevelItem(0)->setSelected(true);
    watch_list()->topLevelItem(2)->setSelected(true);
    // Every selected entry is removed, here a and c.
    action("ac_delete_watch")->trigger();
    EXPECT_EQ(panel->host().watches(), QStringList{"b"});
    action("ac_clear_watch")->trigger();
    EXPECT_EQ(watch_list()->topLevelItemCount(), 0);
}

TEST_F(ScriptPanelTest, UndockAndDockBack)
{
    int page_hidden = 0, page_shown = 0;
    ScriptPanelWindow w;
    w.hide_script_page = [&] { ++page_hidden; };
    w.show_script_page = [&] { ++page_shown; };
    // The window callbacks let the test count how often the script page is hidden and shown.
    panel->set_window(w);
    action("ac_script_undock")->trigger();
    Tfm_script *window = panel->script_window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PX2400 Script"));
    EXPECT_EQ(panel->parentWidget(), window);
    EXPECT_FALSE(action("ac_script_undock")->isEnabled());
    EXPECT_TRUE(action("ac_dock_script")->isEnabled());
    EXPECT_EQ(page_hidden, 1);

    window->close(); // closing the window docks the panel back
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(panel->parentWidget(), page.get());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(action("ac_script_undock")->isEnabled());
    EXPECT_FALSE(action("ac_dock_script")->isEnabled());
    EXPECT_EQ(page_shown, 1);

    // Undocking and then docking again through the actions returns the panel to page and hides the
    // window.
    action("ac_script_undock")->trigger();
    action("ac_dock_script")->trigger();
    EXPECT_EQ(panel->parentWidget(), page.get());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ScriptPanelTest, HighlightingByStyleAtPositions)
{
    using namespace basic_tokens;
    // Each position below falls inside its token: the newline is at 35, so the second line starts
    // at 36, measure spans 36 to 42 and $FF spans 50 to 52.
    const QString line = QStringLiteral("If x = 12.5 Then s = \"str\" ' remark\nmeasure(1, 2) $FF");
    editor()->setText(line);
    // Styles the whole text at once instead of waiting for painting, so the style lookups below
    // have something to read.
    editor()->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
    auto style_at = [&](int pos) { return int(editor()->SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, pos)); };
    struct At {
        const char *what;
        int pos;
        int style;
    } cases[] = {
        {"If", 0, style_reserved},     {"x", 3, style_identifier}, {"=", 5, style_symbol},
        {"12.5", 8, style_number},     {"Then", 12, style_reserved}, {"\"str\"", 22, style_string},
        {"' remark", 30, style_comment}, {"measure", 38, style_px2400}, {"$FF", 52, style_number},
    };
    for (const At &c : cases)
        EXPECT_EQ(style_at(c.pos), c.style) << c.what;
    QFont comment = editor()->lexer()->font(style_comment);
    EXPECT_TRUE(comment.bold() && comment.italic());
    EXPECT_EQ(editor()->lexer()->color(style_string), QColor(Qt::blue));
}

TEST_F(ScriptPanelTest, CompletionListsRegisteredFunctionsAndAddsParenthesis)
{
    QStringList list;
    // The prefix "mea" matches only measure; an empty prefix lists every registered name.
    editor()->apis()->updateAutoCompletionList({QStringLiteral("mea")}, list);
    EXPECT_EQ(list, QStringList{"measure"});
    list.clear();
    editor()->apis()->updateAutoCompletionList({QStringLiteral("")}, list);
    EXPECT_TRUE(list.contains(QStringLiteral("power")));
    EXPECT_TRUE(list.contains(QStringLiteral("update_watch_list")));
    QList<int> shifts;
    EXPECT_EQ(editor()->apis()->callTips({QStringLiteral("Measure")}, 0, QsciScintilla::CallTipsNoContext, shifts),
              QStringList{"meter:integer,channel:integer"});

    struct Case {
        const char *typed;
        const char *result;
    } cases[] = {{"mea", "measure("}, {"clear_g", "clear_graph"}};
    for (const Case &c : cases) {
        editor()->setText(QString::fromLatin1(c.typed));
        editor()->setCursorPosition(0, int(qstrlen(c.typed)));
        editor()->autoCompleteFromAPIs();
        ASSERT_TRUE(editor()->isListActive()) << c.typed;
        // Accepts the item selected in the open list.
        editor()->SendScintilla(QsciScintillaBase::SCI_AUTOCCOMPLETE);
        EXPECT_EQ(editor()->text(), QString::fromLatin1(c.result));
    }
}

TEST_F(ScriptPanelTest, CommentAndUncommentSelectedLines)
{
    editor()->setText(QStringLiteral("a = 1\nb = 2\nc = 3\nd = 4"));
    editor()->setSelection(0, 2, 2, 3); // from line 0 into line 2
    action("ac_comment_selection")->trigger();
    EXPECT_EQ(editor()->text(), QStringLiteral("'a = 1\n'b = 2\n'c = 3\nd = 4"));
    editor()->setText(QStringLiteral("'a = 1\nb = 2\n'c = 3\nd = 4"));
    // Uncomment removes the leading apostrophe only from lines that have one.
    editor()->setSelection(0, 0, 2, 2);
    action("ac_uncomment_selection")->trigger();
    EXPECT_EQ(editor()->text(), QStringLiteral("a = 1\nb = 2\nc = 3\nd = 4"));
    // Without a selection nothing changes.
    editor()->setCursorPosition(1, 0);
    action("ac_comment_selection")->trigger();
    EXPECT_EQ(editor()->text(), QStringLiteral("a = 1\nb = 2\nc = 3\nd = 4"));
}

TEST_F(ScriptPanelTest, LineNumberBandFollowsTheLineCount)
{
    struct Case {
        int lines;
        int width;
    } cases[] = {{5, 17}, {50, 22}, {500, 27}, {5000, 32}};
    for (const Case &c : cases) {
        editor()->setText(QStringLiteral("x\n").repeated(c.lines - 1) + QStringLiteral("x"));
        EXPECT_EQ(editor()->marginWidth(ProgramEditor::numbers_band), c.width) << c.lines;
    }
    // setText marks the program modified.
    EXPECT_EQ(status(2), QStringLiteral("Modified"));
}

} // namespace
