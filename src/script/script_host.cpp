#include "script/script_host.h"

#include "script/program_files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using px::basic::Value;

namespace {
// The line added after the program's text: the run ends when it is reached. A bare Exit uses no
// name, so it can never clash with the program's own (a program declaring `place_holder` as a
// String made the customary "place_holder=0" fail on a line the user cannot see).
const QString place_holder_line = QStringLiteral("Exit");
const QString modified_text = QStringLiteral("Modified");

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// How often the clock is read while a program runs, and the most lines between two readings.
constexpr double check_every_ms = 0.5;
constexpr int max_lines_per_check = 1024;
} // namespace

ScriptHost::ScriptHost()
{
    status_[1] = QStringLiteral("New Program");
    engine_.setLineCallback([this](const px::basic::LinePosition &position) { on_run_line(position); });
}

// ---- Status texts ----

QString ScriptHost::status_text(int panel) const
{
    if (panel == 0 && running_text_) {
        QString text = QStringLiteral("Program Running");
        for (int i = running_dots(); i > 0; --i)
            text += QStringLiteral(" .");
        return text;
    }
    return status_.at(std::size_t(panel));
}

void ScriptHost::set_status_text(int panel, const QString &text) { set_status(panel, text); }

void ScriptHost::set_status(int panel, const QString &text)
{
    if (panel == 0)
        running_text_ = false;
    status_[std::size_t(panel)] = text;
    if (view_.status_changed)
        view_.status_changed();
}

void ScriptHost::focus_editor_if_visible()
{
    if (editor_visible() && view_.focus_editor)
        view_.focus_editor();
}

void ScriptHost::mark_modified()
{
    if (view_.set_editor_modified)
        view_.set_editor_modified(true);
    set_status(2, modified_text);
}

// ---- Actions ----

void ScriptHost::ac_run_program() { start_or_request(false); }

void ScriptHost::ac_step_program() { start_or_request(true); }

// Runs at once inside the window's script state; otherwise asks the window for it, and the
// state-8 tick starts the run.
void ScriptHost::start_or_request(bool step)
{
    script_activity_ = true;
    step_mode_ = step;
    if (!view_.in_script_state || view_.in_script_state()) {
        run_program();
    } else {
        run_requested_ = true;
        if (view_.request_run)
            view_.request_run();
    }
}

void ScriptHost::set_memory_limit_mb(long long megabytes)
{
    // Below 1 MB a program could not even start; the ceiling keeps the product in range.
    engine_.setMemoryLimit(std::size_t(std::clamp<long long>(megabytes, 1, 1 << 30)) << 20);
}

void ScriptHost::ac_stop_program()
{
    stop_requested_ = true;
    if (script_running_)
        hook_next_statement();
    if (script_running_ && view_.close_program_dialog)
        view_.close_program_dialog();
    if (script_running_ && (step_mode_ || error_pause_ || is_breakpoint(current_line_) || script_paused_))
        run_program(); // releases the pause; the next line callback ends the run
}

void ScriptHost::ac_new_program()
{
    if (script_running_ || !confirm_program_discard())
        return;
    program_file_name_.clear();
    if (view_.set_editor_text)
        view_.set_editor_text(QString());
    watches_.clear();
    watch_live_.clear();
    if (view_.watches_changed)
        view_.watches_changed();
    compile_error_ = false;
    runtime_error_line_ = -1;
    current_line_ = -1;
    set_status(1, QStringLiteral("New Program"));
    set_status(2, QString());
    if (view_.redraw)
        view_.redraw();
}

bool ScriptHost::ac_save_program()
{
    if (!program_file_name_.isEmpty())
        return save_program_file(program_file_name_);
    return view_.save_as && view_.save_as();
}

void ScriptHost::add_watch(const QString &name)
{
    if (name.isEmpty())
        return;
    if (watches_.size() >= program_files::max_watch_entries) {
        set_status(0, QStringLiteral("The watch list holds %1 entries at most").arg(program_files::max_watch_entries));
        return;
    }
    watches_ << name;
    watch_live_.resize(std::size_t(watches_.size()), 0);
    if (view_.watches_changed)
        view_.watches_changed();
    mark_modified();
}

void ScriptHost::delete_watches(std::vector<int> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        if (*it >= 0 && *it < watches_.size()) {
            watches_.removeAt(*it);
            if (std::size_t(*it) < watch_live_.size())
                watch_live_.erase(watch_live_.begin() + *it);
        }
    if (view_.watches_changed)
        view_.watches_changed();
    mark_modified();
}

void ScriptHost::clear_watches()
{
    watches_.clear();
    watch_live_.clear();
    if (view_.watches_changed)
        view_.watches_changed();
    mark_modified();
}

int ScriptHost::move_watch_up(int i)
{
    if (i <= 0 || i >= watches_.size())
        return i;
    watches_.move(i, i - 1);
    watch_live_.resize(std::size_t(watches_.size()), 0);
    std::swap(watch_live_[std::size_t(i)], watch_live_[std::size_t(i - 1)]);
    if (view_.watches_changed)
        view_.watches_changed();
    return i - 1;
}

int ScriptHost::move_watch_down(int i)
{
    if (i < 0 || i >= watches_.size() - 1)
        return i;
    watches_.move(i, i + 1);
    watch_live_.resize(std::size_t(watches_.size()), 0);
    std::swap(watch_live_[std::size_t(i)], watch_live_[std::size_t(i + 1)]);
    if (view_.watches_changed)
        view_.watches_changed();
    return i + 1;
}

// ---- Run controller ----

QStringList ScriptHost::strip_comments(QStringList lines)
{
    for (QString &line : lines) {
        const qsizetype quote = line.indexOf(QLatin1Char('\''));
        if (quote >= 2)
            line.truncate(quote);
    }
    return lines;
}

void ScriptHost::prepare_engine()
{
    if (script_running_)
        return; // the running program keeps its engine
    engine_.clear();
    compile_warnings_.clear();
    if (view_.engine_prepared)
        view_.engine_prepared();
    QStringList lines = view_.editor_lines ? view_.editor_lines() : QStringList();
    lines = strip_comments(lines);
    lines << place_holder_line;
    engine_.setLines(lines);
    engine_.setSyntax(QStringLiteral("BasicScript"));
    // Imports name files beside the program (the current folder for a new program); programs
    // written on Windows separate folders with '\'.
    const QString folder = program_file_name_.isEmpty() ? QDir::currentPath() : QFileInfo(program_file_name_).absolutePath();
    engine_.setImportResolver([folder](const QString &file) -> std::optional<QString> {
        QString name = file;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return program_files::read_program(QDir(folder).filePath(name)).text;
    });
    QString error;
    if (!functions_.register_into(engine_, &error))
        set_status(0, QStringLiteral("Registration Error: ") + error);
    focus_editor_if_visible();
    if (view_.set_top_line)
        view_.set_top_line(0);
    current_line_ = -1;
    if (view_.redraw)
        view_.redraw();
}

bool ScriptHost::compile_program()
{
    engine_.setLines(strip_comments(engine_.lines()));
    compile_error_ = false;
    compile_warnings_.clear();
    if (engine_.compile()) {
        // Warnings in the program's own text go to the editor beside their line.
        const std::vector<px::basic::SourcePos> positions = engine_.warningPositions();
        const QStringList texts = engine_.warnings();
        const int lines = int((view_.editor_lines ? view_.editor_lines() : QStringList()).size());
        for (std::size_t i = 0; i < positions.size() && i < std::size_t(texts.size()); ++i)
            if (positions[i].unit == 0 && positions[i].row >= 1 && positions[i].row <= lines)
                compile_warnings_.push_back({positions[i].row - 1, QStringLiteral("Warning: ") + texts[qsizetype(i)]});
        set_status(0, QStringLiteral(" Program Compiled Successfully"));
        if (view_.redraw)
            view_.redraw();
        return true;
    }
    focus_editor_if_visible();
    const QString unit = engine_.errorUnit();
    set_status(0, unit.isEmpty() ? QStringLiteral("Compile Error: ") + engine_.errorMessage()
                                 : QStringLiteral("Compile Error: ") + unit + QStringLiteral(": ") + engine_.errorMessage());
    const int row = engine_.errorRow();
    const int last_line = std::max(0, int((view_.editor_lines ? view_.editor_lines() : QStringList()).size()) - 1);
    compile_error_ = true;
    current_line_ = std::clamp(row - 1, 0, last_line);
    show_line(row - 10 < 0 ? 1 : row - 10);
    engine_.terminate();
    script_paused_ = false;
    script_running_ = false;
    return false;
}

void ScriptHost::run_program()
{
    error_pause_ = false;
    if (script_running_) {
        script_paused_ = false; // continue a paused program
        hook_next_statement();  // Step pressed while running pauses at the next line
        return;
    }
    if (view_.lock_meters)
        view_.lock_meters();
    runtime_error_line_ = -1;
    last_run_end_ = ScriptRunEnd::none;
    stop_on_error_ = false;
    stop_error_row_ = 0;
    stop_error_text_.clear();
    if (view_.run_starting)
        view_.run_starting();
    prepare_engine();
    if (!compile_program()) {
        run_requested_ = false;
        if (view_.release_meters)
            view_.release_meters();
        if (view_.redraw)
            view_.redraw();
        finish(ScriptRunEnd::compile_error);
        return;
    }
    if (view_.process_events)
        view_.process_events();

    editor_line_count_ = int((view_.editor_lines ? view_.editor_lines() : QStringList()).size());
    script_running_ = true;
    current_line_ = 0;
    stop_requested_ = false;
    lines_base_ = 0;
    hook_reset_ = hook_countdown_ = 1; // the first statement calls back
    hook_position_ = 0;
    rebuild_armed_lines();
    engine_.setLineFilter(&hook_countdown_, &hook_position_, &armed_);
    event_pumps_ = 0;
    longest_gap_ms_ = 0;
    pump_ms_ = 0;
    lines_per_check_ = 1;
    last_pump_ = last_check_ = Clock::now();
    last_status_ = last_pump_ - std::chrono::milliseconds(running_text_interval_ms); // shown at the first pump
    if (view_.running_changed)
        view_.running_changed(true);

    in_execute_ = true;
    const bool completed = engine_.execute();
    in_execute_ = false;
    end_run_cleanup(completed);
}

void ScriptHost::end_run_cleanup(bool completed)
{
    engine_.terminate();
    set_hook_count(0); // the count of statements stays as the run left it
    running_text_ = false;
    ScriptRunEnd how = ScriptRunEnd::completed;
    if (stop_on_error_)
        how = ScriptRunEnd::error_stopped;
    else if (stop_requested_)
        how = ScriptRunEnd::halted;
    else if (!completed)
        how = ScriptRunEnd::runtime_error;
    if (!completed && !stop_requested_) {
        // A run-time error inside the interpreter: its text and line, with the error mark.
        // The added last line is not the user's: an error there belongs to the last line of
        // the text (the statement that line completes).
        int row = engine_.errorRow();
        if (engine_.errorUnit().isEmpty() && row > editor_line_count_)
            row = std::max(1, editor_line_count_);
        QString where = engine_.errorUnit().isEmpty() ? QString() : engine_.errorUnit() + QStringLiteral(": ");
        set_status(0, QStringLiteral(" Run-time Error At Line %1: %2%3").arg(row).arg(where, engine_.errorMessage()));
        if (engine_.errorUnit().isEmpty() && row > 0 && row <= editor_line_count_) {
            runtime_error_line_ = row - 1;
            show_line(row - 2);
        }
    } else {
        set_status(0, stop_requested_ ? QStringLiteral(" Program Halted") : QStringLiteral(" Program Complete"));
    }
    script_running_ = false;
    script_paused_ = false;
    run_requested_ = false;
    current_line_ = -1;
    refresh_watch_values(); // the values the run left, no longer live
    if (view_.redraw)
        view_.redraw();
    if (view_.run_ended)
        view_.run_ended();
    if (view_.release_meters)
        view_.release_meters();
    if (view_.running_changed)
        view_.running_changed(false);
    finish(how);
}

void ScriptHost::finish(ScriptRunEnd how)
{
    last_run_end_ = how;
    if (view_.run_finished)
        view_.run_finished(how);
}

void ScriptHost::set_hook_count(int statements)
{
    lines_base_ += hook_reset_ - hook_countdown_;
    hook_reset_ = hook_countdown_ = statements;
}

int ScriptHost::current_line() const
{
    // While the program runs between two callbacks the engine's stored position is the truth.
    if (script_running_ && !script_paused_) {
        const std::vector<px::basic::SourcePos> &positions = engine_.statementPositions();
        if (std::size_t(hook_position_) < positions.size() && positions[std::size_t(hook_position_)].unit == 0)
            return positions[std::size_t(hook_position_)].row - 1;
    }
    return current_line_;
}

int ScriptHost::running_dots() const
{
    const long long lines = lines_run();
    return lines <= 0 ? 0 : int((lines - 1) % max_running_dots) + 1;
}

void ScriptHost::rebuild_armed_lines()
{
    const std::vector<px::basic::SourcePos> &positions = engine_.statementPositions();
    // Resized only between runs: the engine holds on to the entries while a program runs.
    if (!script_running_ || armed_.size() < positions.size())
        armed_.assign(std::max<std::size_t>(positions.size(), 1), 0);
    for (std::size_t p = 0; p < positions.size(); ++p)
        armed_[p] = positions[p].unit == 0 && is_breakpoint(positions[p].row - 1) ? 1 : 0;
}

void ScriptHost::on_run_line(const px::basic::LinePosition &position)
{
    set_hook_count(0);
    if (!position.unit.isEmpty()) {
        // A statement of an imported unit: its rows are not the editor's, so it neither moves
        // the marks nor pauses; Stop still ends the run here.
        if (stop_requested_) {
            engine_.terminate();
            script_paused_ = false;
            script_running_ = false;
        } else {
            maybe_pump_events();
        }
        set_hook_count(step_mode_ || error_pause_ || stop_requested_ ? 1 : lines_per_check_);
        return;
    }
    const int row = position.row;
    previous_line_ = current_line_;
    current_line_ = row - 1;
    if (!(step_mode_ || is_breakpoint(current_line_) || error_pause_ || stop_requested_)) {
        running_text_ = true; // "Program Running" and the dots, made when shown
        maybe_pump_events();
    } else {
        pause_at(row);
    }
    set_hook_count(step_mode_ || error_pause_ || stop_requested_ ? 1 : lines_per_check_);
}

void ScriptHost::pause_at(int row)
{
    focus_editor_if_visible();
    script_paused_ = true;
    show_line(error_pause_ ? previous_line_ : row - 2);
    if (editor_line_count_ < row || stop_requested_) {
        // The added last line or a Stop: the statement does not run and the run ends.
        engine_.terminate();
        script_paused_ = false;
        script_running_ = false;
        return;
    }
    if (!error_pause_)
        set_status(0, QStringLiteral(" Program Paused At Line ") + QString::number(row));
    refresh_watch_values();
    if (view_.redraw)
        view_.redraw();
    if (unattended())
        script_paused_ = false; // nobody could release the pause
    while (script_paused_) {
        if (view_.wait_for_events)
            view_.wait_for_events();
        else if (view_.process_events)
            view_.process_events();
        else
            script_paused_ = false; // nobody can release the pause: go on
    }
    last_pump_ = last_check_ = Clock::now(); // the pause is not run time
    if (stop_requested_) {
        // Stop pressed while paused: ends the run before this statement runs.
        engine_.terminate();
        script_running_ = false;
    }
}

void ScriptHost::maybe_pump_events()
{
    const Clock::time_point now = Clock::now();
    const double since_check = ms_between(last_check_, now);
    last_check_ = now;
    if (since_check < check_every_ms / 2 && lines_per_check_ < max_lines_per_check)
        lines_per_check_ *= 2;
    else if (since_check > check_every_ms * 2 && lines_per_check_ > 1)
        lines_per_check_ = std::max(1, int(lines_per_check_ * check_every_ms / since_check));
    const double gap = ms_between(last_pump_, now);
    if (gap < pump_interval_ms)
        return;
    longest_gap_ms_ = std::max(longest_gap_ms_, gap);
    ++event_pumps_;
    if (view_.status_changed && ms_between(last_status_, now) >= running_text_interval_ms) {
        last_status_ = now;
        view_.status_changed();
    }
    if (view_.process_events)
        view_.process_events();
    last_pump_ = last_check_ = Clock::now(); // handling the events is not run time
    pump_ms_ += ms_between(now, last_pump_);
}

void ScriptHost::pause_with_message(const QString &text)
{
    focus_editor_if_visible();
    if (script_running_) {
        current_line_ = current_line(); // the calling statement, marked at the next pause
        hook_next_statement();
    }
    error_pause_ = true;
    if (unattended() && script_running_) {
        // Nobody can press Run: the run ends before the next line, and the last message
        // given (as on the status bar) is what stopped it.
        if (!stop_on_error_)
            stop_error_row_ = current_line_ + 1;
        stop_on_error_ = true;
        stop_requested_ = true;
        stop_error_text_ = text;
    }
    set_status(0, text);
    script_paused_ = false;
    script_running_ = true;
}

QString ScriptHost::watch_value_text(const Value &value)
{
    if (value.isNull())
        return QStringLiteral("----");
    QString text;
    try {
        text = value.toText();
    } catch (const px::basic::RuntimeError &) {
        return QStringLiteral("----");
    }
    bool number = false;
    const double d = text.toDouble(&number);
    if (number)
        text = QString::number(d, 'g', 4);
    return text;
}

void ScriptHost::refresh_watch_values()
{
    // Only the rows the list shows are evaluated, so a long list costs no more than a short one;
    // rows not evaluated now are not live until they are shown again.
    watch_live_.assign(std::size_t(watches_.size()), 0);
    int first = 0, last = int(watches_.size()) - 1;
    if (view_.shown_watch_rows) {
        const auto [shown_first, shown_last] = view_.shown_watch_rows();
        first = std::max(first, shown_first);
        last = std::min(last, shown_last);
    }
    for (int i = first; i <= last; ++i) {
        QString &entry = watches_[i];
        const qsizetype tab = entry.indexOf(QLatin1Char('\t'));
        const QString name = tab >= 0 ? entry.left(tab) : entry;
        if (!engine_.hasVariable(name)) {
            entry = name + QStringLiteral("\t----"); // not a variable of this program
            continue;
        }
        QString value;
        try {
            value = watch_value_text(engine_.variable(name));
        } catch (const std::exception &) {
            value = QStringLiteral("----");
        }
        entry = name + QLatin1Char('\t') + value;
        watch_live_[std::size_t(i)] = script_running_ ? 1 : 0;
    }
    if (view_.watches_changed)
        view_.watches_changed();
}

void ScriptHost::rebuild_breakpoint_map()
{
    breakpoint_map_.clear();
    for (int line : breakpoints_) {
        if (line < 0)
            continue;
        if (std::size_t(line) >= breakpoint_map_.size())
            breakpoint_map_.resize(std::size_t(line) + 1, 0);
        breakpoint_map_[std::size_t(line)] = 1;
    }
}

void ScriptHost::toggle_breakpoint(int line)
{
    auto it = std::find(breakpoints_.begin(), breakpoints_.end(), line);
    if (it != breakpoints_.end())
        breakpoints_.erase(it);
    else
        breakpoints_.push_back(line);
    rebuild_breakpoint_map();
    rebuild_armed_lines();
    if (view_.redraw)
        view_.redraw();
}

bool ScriptHost::is_breakpoint(int line) const
{
    return line >= 0 && std::size_t(line) < breakpoint_map_.size() && breakpoint_map_[std::size_t(line)];
}

void ScriptHost::show_line(int line)
{
    line = std::max(line, 0);
    if (view_.top_line && view_.visible_lines && view_.set_top_line) {
        const int t = view_.top_line();
        const int v = view_.visible_lines();
        if (t + v - 2 < line || t >= line)
            view_.set_top_line(line);
    }
    if (view_.redraw)
        view_.redraw();
}

bool ScriptHost::shows_step_line(int i) const
{
    return step_mode_ && i == current_line_ && !is_breakpoint(i) && !compile_error_;
}

bool ScriptHost::shows_break_point(int i) const { return is_breakpoint(i) && i != current_line_; }

bool ScriptHost::shows_break_step(int i) const { return is_breakpoint(i) && i == current_line_; }

bool ScriptHost::shows_error(int i) const
{
    if (i == runtime_error_line_ && !script_running_)
        return true;
    if (!script_running_ && !compile_error_)
        return false;
    return (compile_error_ && i == current_line_) || (error_pause_ && i == previous_line_);
}

// ---- Files ----

bool ScriptHost::save_program_file(const QString &path)
{
    QString error;
    const QString text = view_.editor_text ? view_.editor_text() : QString();
    if (!program_files::write_program(path, text, &error)
        || (!watches_.isEmpty() && !program_files::write_watch_file(program_files::watch_file_path(path), watches_, &error))) {
        set_status(0, error);
        if (view_.show_error)
            view_.show_error(error);
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    if (view_.set_window_caption)
        view_.set_window_caption(name);
    program_file_name_ = path;
    if (view_.set_editor_modified)
        view_.set_editor_modified(false);
    set_status(0, QStringLiteral("Program Saved: ") + name);
    set_status(1, name);
    set_status(2, QString());
    return true;
}

bool ScriptHost::load_program_file(const QString &path)
{
    if (script_running_)
        return false;
    // Everything is read and checked before anything changes, so a refused file loses nothing.
    const program_files::ReadResult read = program_files::read_program(path);
    QString error = read.error;
    std::optional<QStringList> watch_entries;
    QString watch_note; // a watch file cut to the list's size
    if (read.text)
        watch_entries = program_files::read_watch_file(program_files::watch_file_path(path), &error, &watch_note);
    if (!read.text || !error.isEmpty()) {
        set_status(0, error);
        if (view_.show_error)
            view_.show_error(error);
        return false;
    }
    program_file_name_ = path;
    if (view_.set_editor_text)
        view_.set_editor_text(*read.text);
    compile_error_ = false;
    runtime_error_line_ = -1;
    if (view_.run_starting)
        view_.run_starting();
    prepare_engine();
    if (watch_entries) {
        watches_ = *watch_entries;
        watch_live_.assign(std::size_t(watches_.size()), 0);
        if (view_.watches_changed)
            view_.watches_changed();
    }
    const QString name = QFileInfo(path).fileName();
    set_status(0, QStringLiteral("Program Loaded: ") + name);
    set_status(1, name);
    set_status(2, QString());
    if (view_.set_editor_modified)
        view_.set_editor_modified(false);
    if (view_.set_window_caption)
        view_.set_window_caption(name);
    if (!watch_note.isEmpty()) {
        set_status(0, watch_note);
        if (view_.show_error)
            view_.show_error(watch_note);
    }
    return true;
}

bool ScriptHost::confirm_program_discard()
{
    if (!view_.editor_modified || !view_.editor_modified())
        return true;
    const QString text = program_file_name_.isEmpty()
                             ? QStringLiteral("The program has been modified. Save File?")
                             : QFileInfo(program_file_name_).fileName() + QStringLiteral(" has been modified. Save File?");
    const int answer = view_.ask_save ? view_.ask_save(text) : -1;
    if (answer > 0)
        return ac_save_program(); // a failed or cancelled save keeps the program
    return answer == 0;
}
