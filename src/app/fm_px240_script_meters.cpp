// The meter functions of the script library wired to the window: meter k is the k-th meter
// panel, which holds the shared driver, meter k's setup record and its sub-panels.
#include "app/fm_px240.h"

#include "panels/EfficiencyMeterFrame.h"
#include "panels/PWMFrame.h"
#include "panels/SetupFrame.h"
#include "panels/control_frame_unit.h"
#include "panels/panel_widgets.h"
#include "script/meter_functions.h"
#include "script/script_panel.h"

#include <QCoreApplication>

// Fills a MeterScriptView with hooks over the window's panels and hands it to
// register_meter_functions. Meters are numbered from 1, and every per-meter hook does nothing for
// a number outside 1..panel_count_.
void Tfm_px240::register_meter_script_functions(ScriptFunctionRegistry &registry)
{
    MeterScriptView view;
    // The panel of meter n, or nullptr when there is none (the count is checked first).
    auto panel = [this](int n) { return n >= 1 && n <= panel_count_ ? panels_[n - 1] : nullptr; };
    view.meter_count = [this] { return panel_count_; };
    view.driver = [this] { return meter_.get(); };
    view.channel = [panel](int n) -> MeterChannel * {
        Tefficiency_meter_frame *p = panel(n);
        return p ? &p->channel() : nullptr;
    };
    view.refresh_load = [panel](int n) {
        if (Tefficiency_meter_frame *p = panel(n)) {
            p->control_frame->refresh_load();
            display_set_red(p->ds_current_2, p->setup().load_limited);
            display_set_red(p->ds_power_2, p->setup().load_limited);
        }
    };
    view.refresh_regulator = [panel](int n) {
        if (Tefficiency_meter_frame *p = panel(n))
            p->control_frame->refresh_regulator();
    };
    view.refresh_setup = [panel](int n) {
        if (Tefficiency_meter_frame *p = panel(n))
            p->setup_frame->refresh_setup_panel();
    };
    // Checked against max_panels rather than panel_count_, so a flag may be set for a meter with
    // no panel; refresh_script_pwm_panels skips such flags and clears them.
    view.pwm_changed = [this](int n) {
        if (n >= 1 && n <= max_panels)
            script_pwm_set_[std::size_t(n - 1)] = true;
    };
    view.show_readings = [panel](int n, const MeterReadings &r) {
        if (Tefficiency_meter_frame *p = panel(n)) {
            display_show(p->ds_voltage_1, r.voltage1);
            display_show(p->ds_voltage_2, r.voltage2);
            display_show(p->ds_current_1, r.current1);
            display_show(p->ds_current_2, r.current2);
            // Power is computed here from the readings, not read from the meter: for example, 12 V
            // at 2 A shows 24.
            display_show(p->ds_power_1, r.voltage1 * r.current1);
            display_show(p->ds_power_2, r.voltage2 * r.current2);
        }
    };
    // A process_events hook installed on the host takes precedence; without one, Qt's event loop
    // is pumped directly.
    view.process_events = [this] {
        const ScriptHostView &v = pn_script->host().view();
        if (v.process_events)
            v.process_events();
        else
            QCoreApplication::processEvents();
    };
    view.pause_with_message = [this](const QString &text) { pn_script->host().pause_with_message(text); };
    register_meter_functions(registry, std::move(view));
}

// Called from release_meters when a program ends. Only the panels whose PWM the program changed
// are refreshed.
void Tfm_px240::refresh_script_pwm_panels()
{
    for (int i = 0; i < max_panels; ++i) {
        if (script_pwm_set_[std::size_t(i)] && i < panel_count_)
            panels_[i]->pwm_frame->refresh_pwm_panel();
        // Every flag is cleared, even for an index with no panel, so the next run starts with none
        // set.
        script_pwm_set_[std::size_t(i)] = false;
    }
}
