/*
 * Follows one script run for the command line. The constructor chains its own handlers after the
 * hooks the script panel's host view already had, so the panel keeps working as before. Between
 * start() and the end of the run, the program's text lines and changed status lines go to out_.
 * run_ended reads the closing status, maps how the run ended to an exit code, writes the failure's
 * location to err_ and emits run_finished. The started_ and finished_ flags confine the report to
 * a single run.
 */
#include "app/script_run_report.h"

#include "app/fm_px240.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

namespace {
const QString running_text = QStringLiteral("Program Running");
} // namespace

// halted, none and any value outside the listed cases all fall through to exit_halted (1).
int ScriptRunReport::exit_code_for(ScriptRunEnd how)
{
    switch (how) {
    case ScriptRunEnd::completed:
        return exit_completed;
    case ScriptRunEnd::compile_error:
        return exit_compile_error;
    case ScriptRunEnd::error_stopped:
    case ScriptRunEnd::runtime_error:
        return exit_error;
    case ScriptRunEnd::halted:
    case ScriptRunEnd::none:
        break;
    }
    return exit_halted;
}

QString ScriptRunReport::status_line(const QString &panel_text)
{
    const QString text = panel_text.trimmed();
    // Example: "  Program Running . . ." is trimmed and then reported as plain "Program Running",
    // so the growing dots never count as a new status.
    return text.startsWith(running_text) ? running_text : text;
}

ScriptRunReport::ScriptRunReport(Tfm_px240 &window, QString program_path, Print out, Print err, bool unattended,
                                 QObject *parent)
    : QObject(parent), window_(window), program_path_(std::move(program_path)), out_(std::move(out)),
      err_(std::move(err))
{
    // The panel keeps its own status and run hooks; the report follows them.
    ScriptHostView &view = window_.pn_script->host_view();
    // The earlier hook is captured by value and runs first, so the panel's own handling still
    // happens.
    view.status_changed = [this, previous = view.status_changed] {
        if (previous)
            previous();
        status_changed();
    };
    // The running text first shows at the first event handling of the run, which a short
    // program may never reach; the report says it at the start.
    view.running_changed = [this, previous = view.running_changed](bool running) {
        if (previous)
            previous(running);
        // Setting last_status_ here keeps status_changed from printing the same running line a
        // second time.
        if (running && started_ && !finished_ && last_status_ != running_text) {
            last_status_ = running_text;
            out_(QStringLiteral("status: ") + running_text);
        }
    };
    view.run_finished = [this, previous = view.run_finished](ScriptRunEnd how) {
        if (previous)
            previous(how);
        run_ended(how);
    };
    if (unattended)
        view.unattended = [] { return true; };
    // Lines the program writes outside the active run are not forwarded.
    connect(window_.fm_program_memo, &Tfm_program_memo::line_added, this, [this](const QString &line) {
        if (started_ && !finished_)
            out_(line);
    });
}

void ScriptRunReport::start()
{
    // A second call does nothing, so Run is pressed at most once.
    if (started_)
        return;
    started_ = true;
    window_.pn_script->host().ac_run_program();
}

void ScriptRunReport::status_changed()
{
    if (!started_ || finished_)
        return;
    const QString line = status_line(window_.pn_script->host().status_text(0));
    // Repeats of the same line and empty status texts are skipped.
    if (line.isEmpty() || line == last_status_)
        return;
    last_status_ = line;
    out_(QStringLiteral("status: ") + line);
}

void ScriptRunReport::run_ended(ScriptRunEnd how)
{
    if (!started_ || finished_)
        return;
    status_changed(); // the closing status, in case the panel showed it before we looked
    // Set only after the status_changed call above, because status_changed returns at once when
    // finished_ is already true.
    finished_ = true;
    exit_code_ = exit_code_for(how);

    ScriptHost &host = window_.pn_script->host();
    const px::basic::BasicEngine &engine = host.engine();
    // Where it failed: an imported unit is named by itself, the program by its path.
    const QString file = engine.errorUnit().isEmpty() ? program_path_ : engine.errorUnit();
    switch (how) {
    case ScriptRunEnd::compile_error:
        err_(QStringLiteral("%1:%2:%3: Compile Error: %4")
                 .arg(file)
                 .arg(engine.errorRow())
                 .arg(engine.errorColumn())
                 .arg(engine.errorMessage()));
        break;
    case ScriptRunEnd::runtime_error:
        err_(QStringLiteral("%1:%2:%3: Run-time Error: %4")
                 .arg(file)
                 .arg(engine.errorRow())
                 .arg(engine.errorColumn())
                 .arg(engine.errorMessage()));
        break;
    case ScriptRunEnd::error_stopped:
        // This message carries the program path and a row only, with no column.
        err_(QStringLiteral("%1:%2: %3").arg(program_path_).arg(host.stop_error_row()).arg(host.stop_error_text()));
        break;
    case ScriptRunEnd::halted:
        err_(program_path_ + QStringLiteral(": stopped before its end"));
        break;
    case ScriptRunEnd::completed:
    case ScriptRunEnd::none:
        break;
    }
    emit run_finished(exit_code_);
}
