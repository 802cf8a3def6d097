#pragma once
// The script host: the run controller around the BASIC engine (compile, run, step, pause at
// breakpoints, stop), the per-line callback, the watch list, program and watch files, and the
// texts of the script panel's status bar. Widget-free: what it needs of the editor and the
// window comes through `ScriptHostView`, so the whole controller is tested without a window.
//
// A program runs on the calling (window) thread inside `run_program`. The engine calls the
// line callback only where the host has something to do: on lines with a breakpoint, at every
// line while stepping, stopping or pausing for an error, and otherwise once per a number of
// statements that adapts so that the clock is read about every half millisecond of run time.
// The callback processes pending events at most every `pump_interval_ms` of run time, so the
// window stays responsive and Stop ends even an endless loop, and it waits for events while
// the program is paused. The line count and the current line stay exact in between: the
// engine counts the statements down and stores the current one where the host reads it.

#include "script/basic/engine.h"
#include "script/script_functions.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

// How the last run ended.
enum class ScriptRunEnd {
    none,          // no run has ended yet (or one is under way)
    completed,     // the program ran to its end
    halted,        // Stop ended it
    error_stopped, // a script function reported an error and nobody could continue (unattended)
    runtime_error, // the interpreter stopped on a run-time error
    compile_error, // the program did not compile; nothing ran
};

// What the host asks of the editor and the window. Every member may stay empty.
struct ScriptHostView {
    std::function<QStringList()> editor_lines;      // the program as the editor holds it
    std::function<QString()> editor_text;
    std::function<void(const QString &)> set_editor_text; // also clears the modified state
    std::function<bool()> editor_modified;
    std::function<void(bool)> set_editor_modified;
    std::function<bool()> editor_visible;           // Script page active or script window shown
    std::function<void()> focus_editor;
    std::function<int()> top_line;
    std::function<int()> visible_lines;
    std::function<void(int)> set_top_line;          // also scrolls to column 0
    std::function<void()> redraw;                   // marks follow the host's state
    std::function<void()> status_changed;           // a status panel text changed
    std::function<void()> watches_changed;          // the watch list's entries changed
    // The first and last watch rows the list shows (inclusive); a refresh evaluates only
    // those. Unset: every row.
    std::function<std::pair<int, int>()> shown_watch_rows;
    std::function<void(bool)> running_changed;      // a run started (true) or ended (false)
    std::function<void()> lock_meters;              // the meter panels and axis selectors
    std::function<void()> release_meters;
    std::function<void()> run_ended;                // the window's clean-up after a run
    std::function<void()> run_starting;             // a run starts: the per-run counters reset
    std::function<void()> engine_prepared;          // the engine was cleared for a new program
    std::function<bool()> in_script_state;          // the main state machine runs scripts now
    std::function<void()> request_run;              // ask the state machine for a run
    std::function<void()> process_events;           // handle pending window events once
    std::function<void()> wait_for_events;          // block until events come, then handle them
    // Stop during a dialog the program opened (prompt_user): the dialog closes as if cancelled,
    // so the program can end instead of waiting for an answer nobody may give.
    std::function<void()> close_program_dialog;
    // confirm_program_discard's question: 1 Yes, 0 No, -1 Cancel.
    std::function<int(const QString &text)> ask_save;
    std::function<bool()> save_as;                  // Save As with its dialog; false if cancelled
    std::function<void(const QString &caption)> set_window_caption; // the undocked script window
    std::function<void(const QString &text)> show_error;            // a file refused or unwritable
    // True when nobody can press Run, Step or Stop (a headless run): a script function's
    // error then ends the run at the next line instead of pausing it, and breakpoints and
    // Step do not wait.
    std::function<bool()> unattended;
    // A run has ended (after the window's clean-up), or a run did not start for a compile error.
    std::function<void(ScriptRunEnd how)> run_finished;
};

class ScriptHost {
public:
    static constexpr int pump_interval_ms = 5; // events handled at most this often while running
    static constexpr int max_running_dots = 20;
    // The running text is shown anew at most this often: a repaint costs far more than the
    // event handling itself, and nobody reads dots faster.
    static constexpr int running_text_interval_ms = 200;

    ScriptHost();
    ScriptHost(const ScriptHost &) = delete;
    ScriptHost &operator=(const ScriptHost &) = delete;

    void set_view(ScriptHostView view) { view_ = std::move(view); }
    ScriptHostView &view() { return view_; }
    ScriptFunctionRegistry &functions() { return functions_; }
    px::basic::BasicEngine &engine() { return engine_; }
    // The memory a run may take in all ("memory limit MB" in section "Script"; default 1024).
    static constexpr const char *memory_limit_key = "memory limit MB";
    void set_memory_limit_mb(long long megabytes);

    // ---- Actions ----
    void ac_run_program();
    void ac_step_program();
    void ac_stop_program();
    void ac_new_program();
    bool ac_save_program(); // false when nothing was saved
    void add_watch(const QString &name);
    void delete_watches(std::vector<int> indexes);
    void clear_watches();
    // Moves entry i up or down; returns the entry's new index.
    int move_watch_up(int i);
    int move_watch_down(int i);

    // ---- Run controller ----
    void prepare_engine();
    bool compile_program();
    void run_program();
    void start_or_request(bool step);
    void pause_with_message(const QString &text);
    // Evaluates the shown watch rows (view's shown_watch_rows); the list refreshes again when
    // it scrolls, so rows keep what they showed until they come into view.
    void refresh_watch_values();
    void toggle_breakpoint(int line);
    bool is_breakpoint(int line) const;
    void show_line(int line);
    // Comment cut before compiling: a line's text from its first apostrophe at position 2 or later
    // is dropped; a line that begins with one stays whole.
    static QStringList strip_comments(QStringList lines);
    // A watched value as the watch list shows it: numbers in 4 significant digits.
    static QString watch_value_text(const px::basic::Value &value);

    // ---- Files ----
    bool save_program_file(const QString &path);
    bool load_program_file(const QString &path);
    // Whether a modified program may be dropped (Yes saves it first).
    bool confirm_program_discard();

    // ---- State ----
    bool script_running() const { return script_running_; }
    bool script_paused() const { return script_paused_; }
    bool step_mode() const { return step_mode_; }
    bool error_pause() const { return error_pause_; }
    bool compile_error() const { return compile_error_; }
    bool stop_requested() const { return stop_requested_; }
    bool run_requested() const { return run_requested_; }
    void clear_run_requested() { run_requested_ = false; }
    bool script_activity() const { return script_activity_; }
    void clear_script_activity() { script_activity_ = false; }
    int current_line() const;
    int previous_line() const { return previous_line_; }
    int running_dots() const; // 1 to 20 after the first statement, 0 before
    // The line of the last run-time error (-1: none); cleared by the next run.
    int runtime_error_line() const { return runtime_error_line_; }
    // How the last run ended, and for error_stopped the 1-based row of the statement that
    // called the failing function and the function's message.
    ScriptRunEnd last_run_end() const { return last_run_end_; }
    int stop_error_row() const { return stop_error_row_; }
    const QString &stop_error_text() const { return stop_error_text_; }
    const std::vector<int> &breakpoints() const { return breakpoints_; }
    const QString &program_file_name() const { return program_file_name_; }
    const QStringList &watches() const { return watches_; }
    // Whether entry i shows a value of the running program now; after the run, or for a name
    // the program does not have, the entry keeps its last value and is not live.
    bool watch_live(int i) const { return i >= 0 && std::size_t(i) < watch_live_.size() && watch_live_[std::size_t(i)] != 0; }
    // The warnings of the last compile that lie in the editor's text: 0-based line and text.
    struct LineWarning {
        int line;
        QString text;
    };
    const std::vector<LineWarning> &compile_warnings() const { return compile_warnings_; }
    // Status panels 0 (run status), 1 (file name or "New Program"), 2 ("Modified" or empty).
    QString status_text(int panel) const;
    void set_status_text(int panel, const QString &text);

    // Gutter marks of line i.
    bool shows_step_line(int i) const;
    bool shows_break_point(int i) const;
    bool shows_break_step(int i) const;
    bool shows_error(int i) const;

    // Lines the callback saw and the times it handled events in the last run (for tests and
    // the benchmark), and the longest run time between two of those times (ms).
    long long lines_run() const { return lines_base_ + (hook_reset_ - hook_countdown_); }
    long long event_pumps() const { return event_pumps_; }
    double longest_pump_gap_ms() const { return longest_gap_ms_; }
    double pump_ms() const { return pump_ms_; } // wall time spent handling those events

private:
    void on_run_line(const px::basic::LinePosition &position);
    void pause_at(int row);
    void maybe_pump_events();
    // The engine calls back at the next statement; what ran before is counted first.
    void hook_next_statement() { set_hook_count(1); }
    void set_hook_count(int statements);
    void rebuild_armed_lines();
    void end_run_cleanup(bool completed);
    void set_status(int panel, const QString &text);
    bool editor_visible() const { return view_.editor_visible && view_.editor_visible(); }
    bool unattended() const { return view_.unattended && view_.unattended(); }
    void finish(ScriptRunEnd how);
    void focus_editor_if_visible();
    void mark_modified();
    void rebuild_breakpoint_map();

    px::basic::BasicEngine engine_;
    ScriptFunctionRegistry functions_;
    ScriptHostView view_;

    bool script_running_ = false;
    bool script_paused_ = false;
    bool step_mode_ = false;
    bool error_pause_ = false;
    bool compile_error_ = false;
    bool stop_requested_ = false;
    bool run_requested_ = false;
    bool script_activity_ = false;
    bool in_execute_ = false;
    int current_line_ = -1;
    int previous_line_ = -1;
    int runtime_error_line_ = -1;
    ScriptRunEnd last_run_end_ = ScriptRunEnd::none;
    bool stop_on_error_ = false; // an unattended run is ending for a function's error
    int stop_error_row_ = 0;
    QString stop_error_text_;
    int editor_line_count_ = 0; // the editor's lines when the run started
    std::vector<int> breakpoints_;
    std::vector<char> breakpoint_map_; // breakpoint_map_[i] != 0: line i has a breakpoint
    QString program_file_name_;
    QStringList watches_;
    std::vector<char> watch_live_; // per entry: 1 while it shows a running program's value
    std::vector<LineWarning> compile_warnings_;
    std::array<QString, 3> status_;
    bool running_text_ = false; // panel 0 shows "Program Running" and the dots

    // The engine's line filter: it counts hook_countdown_ down at every statement, stores the
    // statement's position index in hook_position_ and calls back at 0 or on an armed
    // statement (one whose line has a breakpoint). Statements run = lines_base_ plus what was
    // counted down since the count was last set to hook_reset_.
    int hook_countdown_ = 0;
    int hook_reset_ = 0;
    int hook_position_ = 0;
    long long lines_base_ = 0;
    std::vector<char> armed_;

    // Event pumping while a program runs: the clock is read every `lines_per_check_` lines,
    // a number that adapts so that a check comes about every half millisecond of run time.
    using Clock = std::chrono::steady_clock;
    int lines_per_check_ = 1;
    Clock::time_point last_pump_;
    Clock::time_point last_check_;
    Clock::time_point last_status_;
    long long event_pumps_ = 0;
    double longest_gap_ms_ = 0;
    double pump_ms_ = 0;
};
