// The main window's routines of the meter update cycle: each loops over the meter panels in
// panel order, and each does nothing unless every usable meter has its panel.
#include "app/fm_px240.h"

#include "controls/display_track_bar.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "panels/EfficiencyMeterFrame.h"
#include "panels/current_control_form_unit.h"
#include "panels/panel_widgets.h"

#include <QComboBox>
#include <QCoreApplication>

#include <chrono>

void Tfm_px240::apply_meter_settings()
{
    // The shutdown sends the safe settings to every panel it has, even when a rebuild
    // stopped at a meter that failed: each panel's meter number comes from the discovery
    // that built it, so the panels that exist still address their own meters.
    if (!cycle_guard() && !(shutting_down_ && panel_count_ > 0))
        return;
    if (!shutting_down_) {
        if (state_ == BenchState::measuring)
            sweep_current_ = fm_current_control_->setup.load_current;
        if (state_ == BenchState::measuring || state_ == BenchState::sweep_starting) {
            update_current_group();
            distribute_master_current(sweep_current_);
            fm_current_control_->setup.load_changed = false;
        }
        if (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping)
            show_sweep_status();
        if (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping ||
            state_ == BenchState::sweep_ending)
            distribute_sweep_currents();
    }
    for (int i = 0; i < panel_count_; ++i) {
        panels_[i]->send_settings();
        if (panels_[i]->settling_in_progress())
            set_status(0, state_ == BenchState::measuring ? dotted_status(QStringLiteral(" Settling"), measure_counter_)
                                                          : QStringLiteral(" Settling"));
    }
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->collect_settings_replies();
}

void Tfm_px240::poll_heatsink_temperatures()
{
    if (!cycle_guard() || meter_->error())
        return;
    const long long now = app_clock().now_ms();
    if (!heatsink_poll_due(now - last_heatsink_poll_ms_))
        return;
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->request_temperatures();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->read_temperatures();
    last_heatsink_poll_ms_ = app_clock().now_ms();
}

void Tfm_px240::measure_all_meters()
{
    if (!cycle_guard())
        return;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < panel_count_; ++i) {
        panels_[i]->clear_link_error();
        panels_[i]->request_measurement();
    }
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->update_readings();
    measure_stats_.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
}

void Tfm_px240::run_servo()
{
    if (!cycle_guard() || meter_->error())
        return;
    const int followed = cb_sweep_meter_serial_number->currentIndex(); // the panel the status bar follows
    bool stop = false;
    bool any_busy = false;
    do {
        QCoreApplication::processEvents();
        for (int i = 0; i < panel_count_; ++i) {
            panels_[i]->clear_link_error();
            panels_[i]->servo_step();
        }
        any_busy = false;
        for (int i = 0; i < panel_count_; ++i) {
            Tefficiency_meter_frame *p = panels_[i];
            p->servo_read();
            const auto servo_text = [p] {
                return format_engineering_signed(p->servo_value(), 1000, p->servo_units(), 4, -6, -6);
            };
            const bool followed_panel = i == followed;
            if (p->gpib_error() && p->servo_overange()) {
                if (followed_panel)
                    set_status(3, QStringLiteral("Servo : ") + p->gpib_error_description());
                stop = true;
            } else if (p->servo_overange()) {
                if (followed_panel)
                    set_status(3, QStringLiteral("Servo: Over Range"));
                stop = true;
            } else if (p->servo_count_error()) {
                if (followed_panel)
                    set_status(3, QStringLiteral("Servo Error: ") + servo_text());
                stop = true;
            } else if (followed_panel) {
                if (p->servo_enabled())
                    set_status(3, p->servo_calculating_slope() ? QStringLiteral("Servo: Finding Slope")
                                                               : QStringLiteral("Servo: ") + servo_text());
                else
                    set_status(3, QStringLiteral("Servo: ----"));
            }
            if (p->busy())
                any_busy = true;
            if (p->error())
                stop = true;
        }
    } while (any_busy && !stop && !stop_pressed() && !shutdown_requested_);
    if (!stop && followed == panel_count_)
        set_status(3, QStringLiteral("Servo: ----"));
}

void Tfm_px240::compute_totals()
{
    if (panel_count_ < 1 || meter_->error())
        return;
    std::vector<ChannelPowers> meters;
    meters.reserve(panel_count_);
    for (int i = 0; i < panel_count_; ++i) {
        const t_efficiency_meter_setup &s = panels_[i]->setup();
        meters.push_back({s.p1, s.p2, s.efficiency_calculation_1, s.efficiency_calculation_2});
    }
    totals_ = compute_bench_totals(meters);
    totals_shown_ = {totals_.input_power, totals_.output_power, totals_.efficiency};
}
