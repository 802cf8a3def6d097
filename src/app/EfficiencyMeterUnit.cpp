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
#include <QLabel>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>

void Tfm_px240::apply_meter_settings()
{
    // The shutdown sends the safe settings to every panel it has, even when a rebuild
    // stopped at a meter that failed: each panel's meter number comes from the discovery
    // that built it, so the panels that exist still address their own meters.
    if (!cycle_guard() && !(shutting_down_ && panel_count_ > 0))
        return;
    finish_meter_exchange();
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
    // When the tick goes on to measure, each meter's settings, temperature poll and
    // measurement leave together in one USB write and their replies are read afterwards
    // (measure_all_meters); otherwise the settings leave now.
    meter_->hold_writes();
    for (int i = 0; i < panel_count_; ++i) {
        panels_[i]->send_settings();
        if (panels_[i]->settling_in_progress())
            set_status(0, state_ == BenchState::measuring ? dotted_status(QStringLiteral(" Settling"), measure_counter_)
                                                          : QStringLiteral(" Settling"));
    }
    if (!shutting_down_ && tick_measures()) {
        exchange_open_ = true;
        return;
    }
    meter_->release_writes();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->collect_settings_replies();
}

bool Tfm_px240::tick_measures() const
{
    switch (state_) {
    case BenchState::measuring:
    case BenchState::sweep_ending: return true;
    case BenchState::sweep_starting:
    case BenchState::sweeping: return !stop_pressed();
    default: return false;
    }
}

void Tfm_px240::finish_meter_exchange()
{
    if (!exchange_open_)
        return;
    exchange_open_ = false;
    meter_->release_writes();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->collect_settings_replies();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->read_temperatures();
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
    if (!exchange_open_) // else read with the tick's other replies
        for (int i = 0; i < panel_count_; ++i)
            panels_[i]->read_temperatures();
    last_heatsink_poll_ms_ = app_clock().now_ms();
}

void Tfm_px240::measure_all_meters()
{
    lost_reading_meter_.clear();
    if (!cycle_guard()) {
        finish_meter_exchange();
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    meter_->hold_writes();
    for (int i = 0; i < panel_count_; ++i) {
        panels_[i]->clear_link_error();
        panels_[i]->request_measurement();
    }
    // One write per meter, to every meter, then every reply in the order asked.
    if (exchange_open_) {
        finish_meter_exchange();
    } else {
        meter_->release_writes();
    }
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->update_readings();
    if (state_ == BenchState::sweep_starting || state_ == BenchState::sweeping)
        retry_failed_readings();
    measure_stats_.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
}

void Tfm_px240::retry_failed_readings()
{
    // A sweep point is recorded only from readings every meter gave in full and believably:
    // a meter whose reading failed or was doubted is measured again (its link resynchronised
    // first); if that fails too, the point is lost and the sweep says so.
    constexpr int retries = 2;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        QList<int> failed;
        for (int i = 0; i < panel_count_; ++i)
            if (!meter_->measurement_ok(panels_[i]->meter_number()))
                failed << i;
        if (failed.isEmpty())
            return;
        if (attempt == retries) {
            lost_reading_meter_ = panels_[failed.first()]->serial_number();
            return;
        }
        meter_->hold_writes();
        for (int i : failed) {
            panels_[i]->clear_link_error();
            panels_[i]->request_measurement();
        }
        meter_->release_writes();
        for (int i : failed)
            panels_[i]->update_readings();
    }
}

QString Tfm_px240::lost_reading_failure() const
{
    if (lost_reading_meter_.isEmpty())
        return {};
    return QStringLiteral("Sweep ended: no valid reading from meter %1; the point was not recorded").arg(lost_reading_meter_);
}

void Tfm_px240::show_discovery_notes()
{
    // Each note once per session: access problems and shared serial numbers stay until the
    // user acts, and discovery runs every half second while searching.
    for (const std::string &text : meter_->discovery_notes()) {
        const QString note = QString::fromStdString(text);
        if (shown_discovery_notes_.contains(note))
            continue;
        shown_discovery_notes_ << note;
        std::fprintf(stderr, "meterbench: %s\n", qPrintable(note));
        std::fflush(stderr);
        warn(note);
    }
}

void Tfm_px240::meter_found(int panel)
{
    // A meter seen before in this session was lost and found again (a rebuild follows a
    // device that failed or changed): what it drives now is unknown, so it is brought to its
    // safe state, and its panel's settings with it, before anything else reaches it.
    const QString serial = panels_[panel]->serial_number();
    if (!seen_meters_.contains(serial)) {
        seen_meters_ << serial;
        return;
    }
    // A meter whose connection just failed is not answering; its error flag stops the
    // building of later panels, and the next presence check tries again.
    if (meter_->error())
        return;
    meter_->select_meter(panels_[panel]->meter_number());
    const t_efficiency_meter::SafeStateReport report = meter_->make_safe();
    panels_[panel]->safe_outputs();
    std::fprintf(stderr, "meterbench: meter %s found again; %s\n", qPrintable(serial),
                 report.confirmed ? "outputs brought to their safe state" : "its safe state was not acknowledged");
    std::fflush(stderr);
}

void Tfm_px240::confirm_safe_states()
{
    finish_meter_exchange();
    safe_problems_.clear();
    QList<int> unconfirmed;
    for (int i = 0; i < panel_count_; ++i) {
        meter_->select_meter(panels_[i]->meter_number());
        meter_->clear_error();
        const t_efficiency_meter::SafeStateReport report = meter_->make_safe();
        safe_problems_[panels_[i]->serial_number()] = QString::fromStdString(report.problem);
        if (!report.confirmed)
            unconfirmed << i;
    }
    if (unconfirmed.isEmpty())
        return;
    // A meter that unplugged and came back sits elsewhere on the bus now: look again.
    meter_->discover();
    for (int i : unconfirmed) {
        const QString serial = panels_[i]->serial_number();
        for (int j = 0; j < meter_->meter_count(); ++j) {
            meter_->select_meter(j);
            if (QString::fromStdString(meter_->serial_number()) != serial)
                continue;
            panels_[i]->set_meter_number(j);
            meter_->clear_error();
            const t_efficiency_meter::SafeStateReport report = meter_->make_safe();
            safe_problems_[serial] = QString::fromStdString(report.problem);
            break;
        }
        if (!safe_problems_.value(serial).isEmpty() && panels_[i]->meter_number() >= meter_->meter_count())
            safe_problems_[serial] = QStringLiteral("unplugged");
    }
}

QStringList Tfm_px240::safe_state_lines() const
{
    QStringList lines;
    int safe = 0;
    for (const QString &serial : seen_meters_) {
        const auto it = safe_problems_.find(serial);
        if (it != safe_problems_.end() && it->isEmpty()) {
            ++safe;
            continue;
        }
        // A meter without a panel at shutdown had left the bus.
        const QString why = it == safe_problems_.end() ? QStringLiteral("unplugged") : *it;
        lines << QStringLiteral("meter %1: not confirmed safe (%2)").arg(serial, why);
    }
    lines << QStringLiteral("shutdown complete: %1 meter(s) safe").arg(safe);
    return lines;
}

bool Tfm_px240::all_meters_confirmed_safe() const
{
    for (const QString &serial : seen_meters_)
        if (safe_problems_.value(serial, QStringLiteral("unplugged")) != QString())
            return false;
    return true;
}

void Tfm_px240::run_servo()
{
    finish_meter_exchange();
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
