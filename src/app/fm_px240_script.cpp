// The Script page of the main window: the script panel with its host, wired to the window's
// state machine (a Run or Step outside the script state becomes the script request), the
// meter panels (locked while a program runs) and the request messages (17 docks the panel).
#include "app/fm_px240.h"

#include "panels/EfficiencyMeterFrame.h"
#include "panels/request_event.h"
#include "script/program_editor.h"
#include "script/program_memo.h"
#include "script/script_panel.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

void Tfm_px240::build_script_page()
{
    new QVBoxLayout(ts_script);
    pn_script = new ScriptPanel(ts_script);
    fm_program_memo = new Tfm_program_memo(this);
    ScriptHost &host = pn_script->host();
    // The meter and bus calls of a program exchange bytes with the meters and adapters and
    // pump events while they wait for replies; the limit guard must not start an exchange of
    // its own in the middle of theirs, so each call is counted while it runs.
    const auto add_counted = [this, &host](const std::function<void(ScriptFunctionRegistry &)> &register_group) {
        ScriptFunctionRegistry group;
        register_group(group);
        for (const ScriptFunctionRegistry::Entry &e : group.entries()) {
            const ScriptFunctionRegistry::Callback call = e.callback;
            host.functions().add(
                e.declaration,
                [this, call](const QString &name, std::vector<px::basic::Value> &args) {
                    ++script_exchanges_;
                    const px::basic::Value result = call(name, args);
                    --script_exchanges_;
                    guard_program_limits();
                    return result;
                },
                e.hint);
        }
    };
    add_counted([this](ScriptFunctionRegistry &r) { register_meter_script_functions(r); });
    register_general_script_functions(host.functions());
    add_counted([this](ScriptFunctionRegistry &r) { register_bus_script_functions(r); });
    program_guard_ = new QTimer(this);
    program_guard_->setInterval(program_guard_interval_ms);
    connect(program_guard_, &QTimer::timeout, this, [this] { guard_program_limits(); });
    pn_script->editor()->functions_changed();

    ScriptHostView &view = pn_script->host_view();
    view.in_script_state = [this] { return state_ == BenchState::running_script && in_tick_; };
    view.request_run = [this] { script_request_ = true; };
    auto set_sweep_running = [this](bool running) {
        for (int i = 0; i < panel_count_; ++i) {
            panels_[i]->setup().sweep_running = running;
            panels_[i]->update_panel_states();
        }
    };
    // While a program runs the meters' load, range, regulator and servo controls and the
    // graph's axis selectors are locked.
    view.lock_meters = [this, set_sweep_running] {
        set_sweep_running(true);
        set_axis_selectors_enabled(false);
    };
    view.release_meters = [this, set_sweep_running] {
        refresh_script_pwm_panels();
        set_axis_selectors_enabled(true);
        set_sweep_running(false);
    };

    const int script_page = pc_main->indexOf(ts_script);
    ScriptPanelWindow window;
    window.script_page_active = [this] { return pc_main->currentWidget() == ts_script; };
    window.hide_script_page = [this, script_page] {
        pc_main->setTabVisible(script_page, false);
        pc_main->setCurrentWidget(ts_sweep);
    };
    window.show_script_page = [this, script_page] {
        pc_main->setTabVisible(script_page, true);
        pc_main->setCurrentIndex(script_page);
    };
    window.script_window_closed = [] { send_request(request_dock_script); };
    pn_script->set_window(window);

    // The File menu holds New, Load, Save and Save As above Exit.
    QMenu *file = menuBar()->actions().value(0) ? menuBar()->actions().value(0)->menu() : nullptr;
    if (file) {
        file->insertActions(ac_exit, pn_script->file_actions());
        file->insertSeparator(ac_exit);
    }
}

void Tfm_px240::run_script()
{
    if (!pn_script)
        return;
    program_guard_->start();
    pn_script->host().run_program();
    program_guard_->stop();
}

void Tfm_px240::guard_program_limits()
{
    if (script_exchanges_ > 0 || !pn_script || !pn_script->host().script_running())
        return;
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->channel().guard();
}

bool Tfm_px240::script_allows_close()
{
    if (!pn_script)
        return true;
    ScriptHost &host = pn_script->host();
    if (!host.confirm_program_discard())
        return false;
    // A running program ends first; the shutdown of the next tick then finds the meters free.
    if (host.script_running())
        host.ac_stop_program();
    return true;
}

bool Tfm_px240::open_script_program(const QString &path, bool run)
{
    ScriptHost &host = pn_script->host();
    if (!host.load_program_file(path))
        return false;
    pc_main->setCurrentWidget(ts_script);
    if (run)
        host.ac_run_program();
    return true;
}

QString Tfm_px240::script_status() const { return pn_script->host().status_text(0); }

void Tfm_px240::set_script_run_enabled(bool enabled)
{
    if (!pn_script)
        return;
    for (QAction *action : {pn_script->ac_run_program, pn_script->ac_step_program, pn_script->ac_stop_program})
        action->setEnabled(enabled);
}
