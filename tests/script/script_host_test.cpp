// The run controller through a scripted view: the editor is a list of lines, the window's
// event handling runs the actions a test queued, one per wait.
#include "script/script_host.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

// Plays the window for ScriptHost through ScriptHostView callbacks, counting each call so a test
// can check how often the host locked, released, waited and pumped events.
struct FakeView {
    QStringList lines;
    int top = 0;
    int visible = 10;
    bool modified = false;
    std::deque<std::function<void()>> actions; // run one per wait of a paused program
    int waits = 0, pumps = 0, locks = 0, releases = 0;
    std::vector<QString> statuses;             // panel 0 as it changed
    // Runs from process_events, so a test can act, for instance press Stop, while a program runs
    // without pausing.
    std::function<void()> on_pump;

    void attach(ScriptHost &host)
    {
        ScriptHostView v;
        v.editor_lines = [this] { return lines; };
        v.editor_text = [this] { return lines.join(QLatin1Char('\n')); };
        // Splits on newlines and clears the modified flag, as loading a file would.
        v.set_editor_text = [this](const QString &t) { lines = t.split(QLatin1Char('\n')); modified = false; };
        v.editor_modified = [this] { return modified; };
        v.set_editor_modified = [this](bool m) { modified = m; };
        v.top_line = [this] { return top; };
        v.visible_lines = [this] { return visible; };
        v.set_top_line = [this](int t) { top = t; };
        // Records panel 0 only when its text differs from the last one kept, so statuses is the
        // history of distinct texts.
        v.status_changed = [this, &host] {
            if (statuses.empty() || statuses.back() != host.status_text(0))
                statuses.push_back(host.status_text(0));
        };
        v.lock_meters = [this] { ++locks; };
        v.release_meters = [this] { ++releases; };
        v.process_events = [this] {
            ++pumps;
            if (on_pump)
                on_pump();
        };
        v.wait_for_events = [this] {
            ++waits;
            // ASSERT inside a lambda only returns from the lambda: a pause with nothing queued
            // fails the test and runs no action.
            ASSERT_FALSE(actions.empty()) << "paused with nothing left to do";
            // The action is copied out and popped before it runs, because it may resume the
            // program, which can pause again and call this wait from inside the action; the queue
            // must already have moved on by then.
            auto action = actions.front();
            actions.pop_front();
            action();
        };
        host.set_view(v);
    }
};

class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lets a script refresh the watch values mid-run; the watch-list test relies on it.
        host.functions().add(QStringLiteral("procedure update_watch_list()"),
                             [this](const QString &, std::vector<px::basic::Value> &) {
                                 host.refresh_watch_values();
                                 return px::basic::Value();
                             });
        // Appends the text of the single argument to recorded, which is how each test sees which
        // statements ran.
        host.functions().add(QStringLiteral("procedure record(value:variant)"),
                             [this](const QString &, std::vector<px::basic::Value> &args) {
                                 recorded << args.at(0).toText();
                                 return px::basic::Value();
                             });
        view.attach(host);
    }
    // Replaces the editor lines directly and leaves the modified flag as it was.
    void program(const QString &text) { view.lines = text.split(QLatin1Char('\n')); }

    ScriptHost host;
    FakeView view;
    QStringList recorded;
};

TEST_F(ScriptHostTest, RunCompletesAndReleasesTheMeters)
{
    // The loop records i * 2 for i = 1, 2 and 3, giving 2, 4 and 6, and then "done".
    program(QStringLiteral("Dim i\nFor i = 1 To 3\n  record(i * 2)\nNext\nrecord(\"done\")"));
    host.ac_run_program();
    EXPECT_EQ(recorded, (QStringList{"2", "4", "6", "done"}));
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_FALSE(host.script_running());
    // -1 means no line is marked as current once the run has ended.
    EXPECT_EQ(host.current_line(), -1);
    EXPECT_TRUE(host.script_activity());
    // One run locks the meters once and releases them once.
    EXPECT_EQ(view.locks, 1);
    EXPECT_EQ(view.releases, 1);
    EXPECT_EQ(view.waits, 0); // nothing paused
}

TEST_F(ScriptHostTest, EmptyProgramCompletes)
{
    program(QString());
    host.ac_run_program();
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Complete"));
}

TEST_F(ScriptHostTest, StepPausesAtEveryStatementAndEndsAfterTheLast)
{
    program(QStringLiteral("Dim a\na = 1\n\na = a + 1\nrecord(a)"));
    // Paused lines seen at each wait: rows 2, 4, 5 (row 1 is a declaration without a statement
    // when the engine emits none for it, so take what the host reports).
    QStringList paused;
    // Six actions are queued, more than the pauses this program needs; each records the status and
    // steps on, and any left over are never run.
    for (int i = 0; i < 6; ++i)
        view.actions.push_back([&] {
            paused << host.status_text(0);
            EXPECT_TRUE(host.shows_step_line(host.current_line()));
            host.ac_step_program();
        });
    // Stepping with no program running starts one in step mode, paused before the first statement.
    host.ac_step_program();
    ASSERT_FALSE(paused.isEmpty());
    EXPECT_EQ(paused.last(), QStringLiteral(" Program Paused At Line 5"));
    EXPECT_TRUE(paused.contains(QStringLiteral(" Program Paused At Line 2")));
    EXPECT_TRUE(paused.contains(QStringLiteral(" Program Paused At Line 4")));
    EXPECT_FALSE(paused.contains(QStringLiteral(" Program Paused At Line 3"))); // blank line
    // a goes from 1 to 2 before record runs, so "2" is the only entry.
    EXPECT_EQ(recorded, QStringList{"2"});
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_TRUE(host.step_mode()); // a run's end leaves step mode set
}

TEST_F(ScriptHostTest, BreakpointPausesShowsWatchesAndRunContinues)
{
    program(QStringLiteral("Dim x, s\nx = 3.14159\ns = \"abc\"\nx = 12\nrecord(x)\n\nrecord(s)"));
    host.add_watch(QStringLiteral("x"));
    host.add_watch(QStringLiteral("s"));
    // "nothing" is never declared, so its value shows as ----.
    host.add_watch(QStringLiteral("nothing"));
    host.toggle_breakpoint(3); // "x = 12"
    host.toggle_breakpoint(5); // blank line: never pauses
    QStringList seen;
    view.actions.push_back([&] {
        EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Paused At Line 4"));
        // While paused on a breakpoint row, that row shows the break-step mark in place of the
        // plain breakpoint mark.
        EXPECT_TRUE(host.shows_break_step(3));
        EXPECT_FALSE(host.shows_break_point(3));
        EXPECT_TRUE(host.shows_break_point(5));
        seen = host.watches();
        host.ac_run_program();
    });
    host.ac_run_program();
    // Watches hold their values from before "x = 12" runs: 3.14159 shown to four significant
    // digits is 3.142, and the undeclared name shows ----.
    EXPECT_EQ(seen, (QStringList{"x\t3.142", "s\tabc", "nothing\t----"}));
    EXPECT_EQ(recorded, (QStringList{"12", "abc"}));
    // Only one wait happens, because the breakpoint on the blank row is never reached.
    EXPECT_EQ(view.waits, 1);
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Complete"));
    // Breakpoints stay across runs; toggling removes.
    host.toggle_breakpoint(3);
    // Removing row 3 leaves only row 5.
    EXPECT_EQ(host.breakpoints(), std::vector<int>{5});
}

TEST_F(ScriptHostTest, StopWhilePausedHaltsBeforeThePausedStatement)
{
    program(QStringLiteral("record(1)\nrecord(2)\nrecord(3)"));
    // Row 1 is "record(2)", so the run pauses after record(1) and before record(2).
    host.toggle_breakpoint(1);
    view.actions.push_back([&] { host.ac_stop_program(); });
    host.ac_run_program();
    EXPECT_EQ(recorded, QStringList{"1"});
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Halted"));
    EXPECT_FALSE(host.script_running());
}

TEST_F(ScriptHostTest, StopWithNoProgramChangesNothingVisible)
{
    // The status is set by hand so the test can see that Stop with no program running leaves it
    // untouched.
    host.set_status_text(0, QStringLiteral(" Program Complete"));
    host.ac_stop_program();
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Complete"));
    EXPECT_FALSE(host.script_running());
}

TEST_F(ScriptHostTest, StopEndsAnEndlessLoopThroughThePumpedEvents)
{
    program(QStringLiteral("Dim n\nn = 0\nWhile True\n  n = n + 1\nWend"));
    // Stop is pressed from inside the third event pump, while the endless loop is still running.
    view.on_pump = [&] {
        if (view.pumps == 3)
            host.ac_stop_program();
    };
    host.ac_run_program();
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Halted"));
    EXPECT_GE(view.pumps, 3);
    // Events are handled every few milliseconds of run time, not at every line.
    EXPECT_GT(host.lines_run(), 100 * host.event_pumps());
}

TEST_F(ScriptHostTest, StopEndsEndlessRecursion)
{
    program(QStringLiteral("Sub down(n)\n  down(n + 1)\nEnd Sub\ndown(1)"));
    // Stop arrives on the first pump, in the middle of the recursion, and the meters are still
    // released exactly once.
    view.on_pump = [&] { host.ac_stop_program(); };
    host.ac_run_program();
    EXPECT_FALSE(host.script_running());
    EXPECT_EQ(view.releases, 1);
}

TEST_F(ScriptHostTest, RunningTextGrowsByOneDotPerLineAndWrapsAfterTwenty)
{
    QStringList body;
    for (int i = 0; i < 25; ++i)
        body << QStringLiteral("record(%1)").arg(i);
    program(body.join(QLatin1Char('\n')));
    std::vector<QString> texts;
    // peek captures panel 0 at the moment it is called, which is how the test samples the running
    // text.
    host.functions().add(QStringLiteral("procedure peek()"), [&](const QString &, std::vector<px::basic::Value> &) {
        texts.push_back(host.status_text(0));
        return px::basic::Value();
    });
    program(QStringLiteral("peek()\npeek()\n") + body.join(QLatin1Char('\n')) + QStringLiteral("\npeek()"));
    host.ac_run_program();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], QStringLiteral("Program Running ."));
    EXPECT_EQ(texts[1], QStringLiteral("Program Running . ."));
    EXPECT_EQ(texts[2], QStringLiteral("Program Running") + QStringLiteral(" .").repeated(8)); // line 28: 28 - 20
}

// why labels each case through SCOPED_TRACE.
struct CompileCase {
    const char *why;
    int error_row;  // 1-based row of the bad line
    int top_before; // editor top line when Run is pressed
    int top_after;
};

TEST_F(ScriptHostTest, CompileErrorMarksTheLineAndScrollsItIntoView)
{
    // The editor shows 20 lines; the first two cases start with the error row outside that window
    // and move it into view, while the third already shows it.
    const CompileCase cases[] = {
        {"row 25 from top line 40: shown ten lines below the top", 25, 40, 15},
        {"row 3 from top line 5: line index 1 becomes the top", 3, 5, 1},
        {"row 3 with the top of the program shown: no scroll", 3, 0, 0},
    };
    for (const CompileCase &c : cases) {
        QStringList lines;
        for (int i = 1; i <= 60; ++i)
            lines << (i == c.error_row ? QStringLiteral("x = = 1") : QStringLiteral("record(%1)").arg(i));
        view.lines = lines;
        view.visible = 20;
        host.prepare_engine(); // what a run does first; then the user's scroll position
        view.top = c.top_before;
        recorded.clear();
        // compile_program only compiles: it returns false and runs no statement, so recorded stays
        // empty.
        EXPECT_FALSE(host.compile_program());
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(host.compile_error());
        EXPECT_TRUE(host.status_text(0).startsWith(QStringLiteral("Compile Error: "))) << host.status_text(0).toStdString();
        // current_line is 0-based, one less than the 1-based row.
        EXPECT_EQ(host.current_line(), c.error_row - 1);
        EXPECT_TRUE(host.shows_error(c.error_row - 1));
        // On the error row the error mark replaces the step-line mark.
        EXPECT_FALSE(host.shows_step_line(c.error_row - 1));
        EXPECT_EQ(view.top, c.top_after);
        EXPECT_TRUE(recorded.isEmpty());
        EXPECT_FALSE(host.script_running());
    }
    // A run whose compile fails releases the meters it locked.
    host.ac_run_program();
    EXPECT_TRUE(host.compile_error());
    EXPECT_EQ(view.locks, 1);
    EXPECT_EQ(view.releases, 1);
}

TEST_F(ScriptHostTest, RunCompilesTheCurrentTextAfresh)
{
    program(QStringLiteral("record(1)"));
    host.ac_run_program();
    // Swapping the text between runs changes what runs, so the second run does not reuse the first
    // compilation.
    program(QStringLiteral("record(2)"));
    host.ac_run_program();
    EXPECT_EQ(recorded, (QStringList{"1", "2"}));
}

TEST_F(ScriptHostTest, RunTimeErrorEndsTheRunWithItsLine)
{
    program(QStringLiteral("Dim a\na = 1\nrecord(a \\ 0)\nrecord(2)"));
    host.ac_run_program();
    EXPECT_FALSE(host.script_running());
    EXPECT_TRUE(host.status_text(0).startsWith(QStringLiteral(" Run-time Error At Line 3"))) << host.status_text(0).toStdString();
    EXPECT_TRUE(host.shows_error(2));
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(view.releases, 1);
}

TEST_F(ScriptHostTest, PauseWithMessageStopsAtTheNextLineAndMarksTheCaller)
{
    host.functions().add(QStringLiteral("procedure fail()"), [&](const QString &, std::vector<px::basic::Value> &) {
        // The message becomes panel 0, the calling row gets the error mark, and the pause comes
        // before the next statement.
        host.pause_with_message(QStringLiteral("GPIB Error"));
        return px::basic::Value();
    });
    program(QStringLiteral("record(1)\nfail()\nrecord(3)"));
    view.actions.push_back([&] {
        EXPECT_EQ(host.status_text(0), QStringLiteral("GPIB Error"));
        EXPECT_TRUE(host.shows_error(1));
        // Row 1 is the fail() call; current_line 2 is the statement that will run next.
        EXPECT_EQ(host.current_line(), 2);
        // Run resumes after the pause, so record(3) still runs.
        host.ac_run_program();
    });
    host.ac_run_program();
    EXPECT_EQ(recorded, (QStringList{"1", "3"}));
    EXPECT_EQ(view.waits, 1);
}

TEST_F(ScriptHostTest, UnattendedRunsEndInsteadOfPausingAndSayHow)
{
    host.functions().add(QStringLiteral("procedure fail(text:string)"),
                         [&](const QString &, std::vector<px::basic::Value> &args) {
                             for (const QString &message : args.at(0).toText().split(QLatin1Char('|')))
                                 host.pause_with_message(message); // '|' separates messages of one call
                             return px::basic::Value();
                         });
    std::vector<ScriptRunEnd> ends;
    // These change the callbacks the host holds after attach: it is asked whether a person is
    // present, and it reports how each run ended.
    host.view().unattended = [] { return true; };
    host.view().run_finished = [&](ScriptRunEnd how) { ends.push_back(how); };
    struct Case {
        const char *why;
        const char *program;
        ScriptRunEnd end;
        QStringList recorded;
        int error_row;       // the calling statement of the function that failed
        const char *message; // the message that stopped it
        const char *status;  // panel 0 at the end (a prefix)
    };
    const Case cases[] = {
        {"runs to its end", "record(1)\nrecord(2)", ScriptRunEnd::completed, {"1", "2"}, 0, "", " Program Complete"},
        {"a function's error ends the run before the next line", "record(1)\nfail(\"Meter #3 not connected\")\nrecord(3)",
         ScriptRunEnd::error_stopped, {"1"}, 2, "Meter #3 not connected", " Program Halted"},
        {"the last message of one call is the one kept", "fail(\"x-axis|y-axis\")\nrecord(2)",
         ScriptRunEnd::error_stopped, {}, 1, "y-axis", " Program Halted"},
        {"a run-time error", "record(1)\nrecord(1 \\ 0)", ScriptRunEnd::runtime_error, {"1"}, 0, "", " Run-time Error At Line 2"},
        {"a compile error runs nothing", "record(1)\nrecord(", ScriptRunEnd::compile_error, {}, 0, "", "Compile Error: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        recorded.clear();
        ends.clear();
        program(QString::fromUtf8(c.program));
        host.ac_run_program();
        EXPECT_EQ(recorded, c.recorded);
        // Each run reports its end exactly once.
        EXPECT_EQ(ends, std::vector<ScriptRunEnd>{c.end});
        EXPECT_EQ(host.last_run_end(), c.end);
        EXPECT_EQ(view.waits, 0); // never waited for a button
        EXPECT_FALSE(host.script_running());
        EXPECT_TRUE(host.status_text(0).startsWith(QString::fromUtf8(c.status))) << host.status_text(0).toStdString();
        EXPECT_EQ(host.stop_error_row(), c.error_row);
        EXPECT_EQ(host.stop_error_text(), QString::fromUtf8(c.message));
    }
}

TEST_F(ScriptHostTest, StopOfAnUnattendedRunIsAHalt)
{
    // Stop during an unattended run counts as halted, not as stopped by an error.
    host.view().unattended = [] { return true; };
    view.on_pump = [&] { host.ac_stop_program(); };
    program(QStringLiteral("While True\n  record(1)\nWend"));
    host.ac_run_program();
    EXPECT_EQ(host.last_run_end(), ScriptRunEnd::halted);
    EXPECT_EQ(host.status_text(0), QStringLiteral(" Program Halted"));
}

TEST_F(ScriptHostTest, WatchListFollowsEveryPauseAndStopAndMarksValuesNoLongerLive)
{
    // The bool is watch_live(0) at that moment.
    std::vector<std::pair<QStringList, bool>> seen; // entries and whether the first is live
    host.functions().add(QStringLiteral("procedure peek()"), [&](const QString &, std::vector<px::basic::Value> &) {
        seen.push_back({host.watches(), host.watch_live(0)});
        return px::basic::Value();
    });
    host.functions().add(QStringLiteral("procedure fail()"), [&](const QString &, std::vector<px::basic::Value> &) {
        host.pause_with_message(QStringLiteral("RS232 Error"));
        return px::basic::Value();
    });
    // Rows: 0 Dim v, 1 v = 2.5, 2 update_watch_list, 3 peek, 4 v = 7, 5 fail(), 6 v = 8, 7 v = 9.
    // peek sees 2.5, the fail pause sees 7, and the breakpoint on row 7 sees 8.
    program(QStringLiteral("Dim v\nv = 2.5\nupdate_watch_list\npeek\nv = 7\nfail()\nv = 8\nv = 9"));
    host.add_watch(QStringLiteral("v"));
    host.add_watch(QStringLiteral("nothing"));
    // Actions run in queue order: this one answers the pause from fail(), the next one the
    // breakpoint.
    view.actions.push_back([&] { // the error pause shows the value of that moment
        seen.push_back({host.watches(), host.watch_live(0)});
        host.ac_run_program();
    });
    host.toggle_breakpoint(7); // "v = 9"
    view.actions.push_back([&] {
        seen.push_back({host.watches(), host.watch_live(0)});
        // Stop before "v = 9" runs, so v stays 8 in the watch list.
        host.ac_stop_program();
    });
    host.ac_run_program();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::pair{QStringList{"v\t2.5", "nothing\t----"}, true}));
    EXPECT_EQ(seen[1], (std::pair{QStringList{"v\t7", "nothing\t----"}, true}));
    EXPECT_EQ(seen[2], (std::pair{QStringList{"v\t8", "nothing\t----"}, true}));
    // Stopped: the last values stay, no longer live; a name the program lacks never is.
    EXPECT_EQ(host.watches(), (QStringList{"v\t8", "nothing\t----"}));
    EXPECT_FALSE(host.watch_live(0));
    EXPECT_FALSE(host.watch_live(1));

    // A run to its end shows the final values, not the ones of the last pause.
    host.toggle_breakpoint(7);
    view.actions.push_back([&] { host.ac_run_program(); });
    host.ac_run_program();
    EXPECT_EQ(host.watches(), (QStringList{"v\t9", "nothing\t----"}));
    EXPECT_FALSE(host.watch_live(0));
}

TEST_F(ScriptHostTest, CompileWarningsStandAtTheirLineAndTheProgramRuns)
{
    // Hellp is never declared; it compiles with a warning and holds Null, whose VarType is 1, so
    // record writes "1" before a's 1.
    program(QStringLiteral("Dim a\na = 1\nrecord(VarType(Hellp))\nrecord(a)"));
    host.ac_run_program();
    EXPECT_EQ(recorded, (QStringList{"1", "1"}));
    ASSERT_EQ(host.compile_warnings().size(), 1u);
    // line is the 0-based row; the text gives row 3, column 16 1-based, where Hellp begins.
    EXPECT_EQ(host.compile_warnings()[0].line, 2);
    EXPECT_EQ(host.compile_warnings()[0].text,
              QStringLiteral("Warning: 3:16: Undeclared identifier: 'Hellp' is never assigned and holds Null"));
}

TEST_F(ScriptHostTest, TheAddedLastLineNeverFailsAndErrorsPointAtTheProgramsText)
{
    // The host adds a line of its own after the text; a program's names cannot clash with it.
    program(QStringLiteral("Dim n\nn = 1\nrecord(n)\nDim place_holder As String"));
    host.ac_run_program();
    EXPECT_EQ(host.last_run_end(), ScriptRunEnd::completed) << host.status_text(0).toStdString();
    EXPECT_EQ(recorded, QStringList{"1"});

    // An error in the last line of the text is reported there.
    program(QStringLiteral("Dim a\na = 0\nrecord(1 \\ a)"));
    host.ac_run_program();
    EXPECT_EQ(host.last_run_end(), ScriptRunEnd::runtime_error);
    EXPECT_TRUE(host.status_text(0).startsWith(QStringLiteral(" Run-time Error At Line 3:"))) << host.status_text(0).toStdString();
    EXPECT_EQ(host.runtime_error_line(), 2);
}

TEST_F(ScriptHostTest, RunOutsideTheScriptStateOnlyRequestsIt)
{
    int requests = 0;
    // Outside the script state, Run only asks for the state change and runs nothing.
    host.view().in_script_state = [] { return false; };
    host.view().request_run = [&] { ++requests; };
    program(QStringLiteral("record(1)"));
    host.ac_run_program();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(host.run_requested());
    EXPECT_TRUE(recorded.isEmpty());
    host.run_program(); // what the state machine's script state does
    EXPECT_EQ(recorded, QStringList{"1"});
    EXPECT_FALSE(host.run_requested());
}

// The apostrophe is searched for from index 2 on and quotes are ignored: index 6 in "x = 1 '
// remark" cuts the line, while index 0 and index 1 stay, and the apostrophe at index 7 inside the
// string literal cuts there too.
TEST(ScriptHostStatic, StripCommentsCutsFromTheThirdCharacterOn)
{
    const QStringList in = {"x = 1 ' remark", "' a whole comment line", "a'b", "s = \"it's\""};
    const QStringList out = {"x = 1 ", "' a whole comment line", "a'b", "s = \"it"};
    EXPECT_EQ(ScriptHost::strip_comments(in), out);
}

// Reals keep four significant digits, so 0.000123456 becomes 0.0001235; integers and text print as
// they are, and null prints ----.
TEST(ScriptHostStatic, WatchValuesUseFourSignificantDigits)
{
    using px::basic::Value;
    EXPECT_EQ(ScriptHost::watch_value_text(Value(3.14159)), QStringLiteral("3.142"));
    EXPECT_EQ(ScriptHost::watch_value_text(Value(12)), QStringLiteral("12"));
    EXPECT_EQ(ScriptHost::watch_value_text(Value("abc")), QStringLiteral("abc"));
    EXPECT_EQ(ScriptHost::watch_value_text(Value::null()), QStringLiteral("----"));
    EXPECT_EQ(ScriptHost::watch_value_text(Value(0.000123456)), QStringLiteral("0.0001235"));
}

TEST(ScriptFunctionRegistryTest, HintsCompletionAndArguments)
{
    ScriptFunctionRegistry r;
    auto none = [](const QString &, std::vector<px::basic::Value> &) { return px::basic::Value(); };
    ASSERT_TRUE(r.add(QStringLiteral("function measure(meter:integer; var channel:integer):extended"), none));
    ASSERT_TRUE(r.add(QStringLiteral("procedure clear_graph"), none));
    ASSERT_TRUE(r.add(QStringLiteral("function power(base, exponent:extended):extended"), none));
    QString error;
    // A second measure is refused even with a different signature, and text that is not a
    // declaration is refused; both report through error.
    EXPECT_FALSE(r.add(QStringLiteral("function measure(a:integer):integer"), none, QString(), &error));
    EXPECT_FALSE(r.add(QStringLiteral("measure it"), none, QString(), &error));
    EXPECT_EQ(r.hint_for(QStringLiteral("MEASURE")), QStringLiteral("meter:integer,channel:integer"));
    // A type shared by "base, exponent" is given to each name in the hint.
    EXPECT_EQ(r.hint_for(QStringLiteral("power")), QStringLiteral("base:extended,exponent:extended"));
    // Names come back in the order they were added.
    EXPECT_EQ(r.completion_names(), (QStringList{"measure", "clear_graph", "power"}));
    EXPECT_TRUE(r.takes_arguments(QStringLiteral("measure")));
    EXPECT_FALSE(r.takes_arguments(QStringLiteral("clear_graph")));
    EXPECT_EQ(r.highlighted_names(), (QStringList{"measure", "clear_graph"})); // power keeps the keyword style

    // The engine calls the registered call-back with the upper-case name; var writes back.
    px::basic::BasicEngine engine;
    ScriptFunctionRegistry calls;
    QString seen;
    calls.add(QStringLiteral("procedure bump(var n:integer)"), [&](const QString &name, std::vector<px::basic::Value> &args) {
        seen = name;
        // n is a var parameter: raising args[0] from 41 to 42 writes back into k.
        args[0] = px::basic::Value(args[0].toInt64() + 1);
        return px::basic::Value();
    });
    // Registering before compile lets the engine resolve bump.
    ASSERT_TRUE(calls.register_into(engine));
    engine.setLines({"Dim k As Integer", "k = 41", "bump(k)"});
    ASSERT_TRUE(engine.compile()) << engine.errorMessage().toStdString();
    ASSERT_TRUE(engine.execute());
    EXPECT_EQ(seen, QStringLiteral("BUMP"));
    EXPECT_EQ(engine.variable(QStringLiteral("k")).toInt64(), 42);
}

} // namespace
